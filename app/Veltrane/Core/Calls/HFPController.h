#pragma once

#include "Veltrane/Core/Calls/HandsFreeStack.h"
#include "Veltrane/Core/Calls/CallsBackend.h"
#include "Veltrane/Core/Calls/CallManager.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;

// The Bluetooth hands-free link: picks the paired phone, keeps a hands-free
// connection to it with retries, and turns its call reports into calls of
// the call manager. Main thread only.
class HFPController : public QObject, public CallHandsFree, public HandsFreeDelegate {
    Q_OBJECT
public:
    using State = HandsFreeState;

    struct Environment {
        std::unique_ptr<HandsFreeStack> stack;
        Clock* clock = nullptr;
        // CallPreferences::handsFreeEnabled, read afresh at every use.
        std::function<bool()> enabled;
        std::function<CallManager*()> callManager;
        std::function<std::optional<QString>()> firstOnlinePhone;
        std::function<void(const QString& serial)> incomingCall;
    };

    static constexpr std::chrono::milliseconds connectTimeout{6000};
    static constexpr std::chrono::milliseconds reconnectDelay{3000};
    static constexpr std::chrono::seconds autoConnectPause{20};


    explicit HFPController(Environment environment, QObject* parent = nullptr);
    ~HFPController() override;

    State state() const { return state_; }
    bool callActive() const { return callActive_; }
    int callSetup() const { return callSetup_; }
    bool audioOnMac() const { return audioOnMac_; }
    std::optional<BluetoothDevice> phone() const { return phone_; }
    HandsFreeDevice* hf() const { return hf_.get(); }
    QStringList hintNames() const { return hintNames_; }

    void refresh(const QStringList& phoneNames);
    void connect();
    void disconnect();
    void requestMicrophoneAccess();

    // ---- CallHandsFree (the call manager's routes)
    bool isConnected() const override { return state_.kind == State::Kind::connected; }
    bool hasDevice() const override { return hf_ != nullptr; }
    void acceptCall() override;
    void endCall() override;
    void sendDTMF(QChar digit) override;
    void setInputMuted(bool muted) override;
    void dial(const QString& number) override;
    void audioToMac() override;

    // ---- HandsFreeDelegate: each report is handled a moment later on the main loop
    void handsFreeConnected(std::optional<int> status) override;
    void handsFreeDisconnected(std::optional<int> status) override;
    void handsFreeAudioOpened(std::optional<int> status) override;
    void handsFreeAudioClosed() override;
    void handsFreeCallActive(std::optional<int> active) override;
    void handsFreeCallSetupMode(std::optional<int> mode) override;
    void handsFreeIncomingCallFrom(const std::optional<QString>& number) override;
    void handsFreeCurrentCall(const std::optional<QVariantMap>& call) override;
    void handsFreeRing() override;

    // A device connected to the computer (its address).
    void phoneBluetoothConnected(const QString& address);

    // Why the link cannot be made at all (no system bus, BlueZ or oFono), as
    // the last look at the system found; nothing when all were there.
    const std::optional<QString>& missingPiece() const { return missingPiece_; }

    static QString displayName(const std::optional<BluetoothDevice>& device);
    // The paired phone among the devices for the hints (lower-cased matching).
    static std::optional<BluetoothDevice> choosePhone(const std::vector<BluetoothDevice>& devices,
                                                      const QStringList& hints);

signals:
    void stateChanged();
    void callFlagsChanged();

private:
    bool enabled() const;
    bool stackMissing();
    std::optional<BluetoothDevice> findPhone();
    void setState(State state);
    void scheduleReconnect(std::chrono::milliseconds delay);
    void armConnectTimeout(const QString& name);
    void cancelWork();
    void incomingCallStep();
    void later(std::function<void()> work);
    // A report of the current link, handled a moment later unless the link
    // has been replaced or dropped by then.
    void fromLink(std::function<void()> work);
    // Disconnects and forgets the current link, ignoring what it reports meanwhile.
    void dropLink();
    void clearCallFlags();
    CallManager* manager() const;

    Environment env_;
    State state_{};
    bool callActive_ = false;
    int callSetup_ = 0;
    bool audioOnMac_ = false;
    std::optional<BluetoothDevice> phone_;
    std::unique_ptr<HandsFreeDevice> hf_;
    QStringList hintNames_;
    bool connectNotification_ = false;
    bool watching_ = false;
    std::optional<QString> missingPiece_;
    std::optional<std::chrono::system_clock::time_point> lastAutoConnect_;
    // Generations of the pending delayed work: a bump cancels it.
    quint64 reconnectWork_ = 0;
    quint64 link_ = 0; // which link the reports are about
    bool droppingLink_ = false;
    quint64 timeoutWork_ = 0;
};

} // namespace veltrane
