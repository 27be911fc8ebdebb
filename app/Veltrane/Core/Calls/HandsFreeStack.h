#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

// One of the computer's paired Bluetooth devices.
struct BluetoothDevice {
    QString name; // empty when the device has none
    QString address;
    int majorClass = 0; // (Class >> 8) & 0x1F
    bool connected = false;
    bool paired = false;
};

// What a hands-free connection reports; statuses and numbers are missing
// when the stack has none to give.
class HandsFreeDelegate {
public:
    virtual ~HandsFreeDelegate() = default;
    virtual void handsFreeConnected(std::optional<int> status) = 0;
    virtual void handsFreeDisconnected(std::optional<int> status) = 0;
    virtual void handsFreeAudioOpened(std::optional<int> status) = 0;
    virtual void handsFreeAudioClosed() = 0;
    virtual void handsFreeCallActive(std::optional<int> active) = 0;
    virtual void handsFreeCallSetupMode(std::optional<int> mode) = 0;
    virtual void handsFreeIncomingCallFrom(const std::optional<QString>& number) = 0;
    virtual void handsFreeCurrentCall(const std::optional<QVariantMap>& call) = 0;
    virtual void handsFreeRing() = 0;
};

// A hands-free connection to one phone, the computer being the hands-free unit.
class HandsFreeDevice {
public:
    static inline const QString callNumberKey = QStringLiteral("number");
    static inline const QString callNameKey = QStringLiteral("name");

    virtual ~HandsFreeDevice() = default;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual void dialNumber(const QString& number) = 0;
    virtual void acceptCall() = 0;
    virtual void endCall() = 0;
    virtual void sendDTMF(QChar digit) = 0;
    virtual void setInputMuted(bool muted) = 0;
};

// The computer's Bluetooth: its paired devices, connect notifications and
// hands-free connections. Main thread only.
class HandsFreeStack {
public:
    virtual ~HandsFreeStack() = default;
    // Why the stack cannot work here (its services are missing), else nothing.
    virtual std::optional<QString> unavailable() = 0;
    virtual std::vector<BluetoothDevice> pairedDevices() = 0;
    // Asks the device for its baseband connection.
    virtual void openConnection(const BluetoothDevice& device) = 0;
    // `onConnect` gets the address of every device that connects.
    virtual void registerForConnectNotifications(std::function<void(const QString& address)> onConnect) = 0;
    // Called when the stack's services appear or go.
    virtual void watchServices(std::function<void()> onChange) = 0;
    virtual std::unique_ptr<HandsFreeDevice> makeHandsFree(const BluetoothDevice& device, HandsFreeDelegate* delegate) = 0;
};

} // namespace veltrane
