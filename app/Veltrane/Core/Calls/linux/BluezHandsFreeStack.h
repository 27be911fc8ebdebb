#pragma once

#include "Veltrane/Core/Calls/HandsFreeStack.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>

namespace veltrane {

// The hands-free stack of a Linux desktop: BlueZ's Device1 objects for the
// paired devices and oFono's hands-free modems for the calls, both on the
// system bus (or the bus given, for tests).
class BluezHandsFreeStack : public QObject, public HandsFreeStack {
    Q_OBJECT
public:
    static inline const QString bluezService = QStringLiteral("org.bluez");
    static inline const QString ofonoService = QStringLiteral("org.ofono");

    BluezHandsFreeStack();
    explicit BluezHandsFreeStack(QDBusConnection bus);
    ~BluezHandsFreeStack() override;

    std::optional<QString> unavailable() override;
    std::vector<BluetoothDevice> pairedDevices() override;
    void openConnection(const BluetoothDevice& device) override;
    void registerForConnectNotifications(std::function<void(const QString& address)> onConnect) override;
    void watchServices(std::function<void()> onChange) override;
    std::unique_ptr<HandsFreeDevice> makeHandsFree(const BluetoothDevice& device, HandsFreeDelegate* delegate) override;

private slots:
    void devicePropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated,
                                 const QDBusMessage& message);

private:
    QDBusConnection bus_;
    QHash<QString, QString> addressByPath_;
    std::function<void(const QString&)> onConnect_;
    std::function<void()> onServicesChanged_;
};

} // namespace veltrane
