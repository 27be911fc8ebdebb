#pragma once

#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Notifications/BridgeNeighbours.h"
#include "Veltrane/Core/Calls/CallModel.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QSize;
class QWidget;

namespace veltrane {

class CallPresenter;
class Clock;

// What the call manager asks of the Bluetooth hands-free link.
class CallHandsFree {
public:
    virtual ~CallHandsFree() = default;
    // The link's state is connected.
    virtual bool isConnected() const = 0;
    // The connected link has its hands-free device object.
    virtual bool hasDevice() const = 0;
    virtual void acceptCall() = 0;
    virtual void endCall() = 0;
    virtual void sendDTMF(QChar digit) = 0;
    virtual void setInputMuted(bool muted) = 0;
    virtual void dial(const QString& number) = 0;
    virtual void audioToMac() = 0;
};

// The one phone call in progress: takes call information from the phone's
// call notifications, the companion app, the hands-free link and local
// dialling, says when the call panel shows and how tall it is, and sends the
// user's actions to the phone on every route it has. Main thread only.
class CallManager : public QObject, public CompanionCallHandler {
    Q_OBJECT
public:
    using AdbRunner = std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)>;

    struct Environment {
        Clock* clock = nullptr;
        // A companion command to the phone; dropped when it has no link.
        std::function<void(const QJsonObject& command, const QString& serial)> send;
        // Whether the companion app of that phone has a link now (mute and key
        // tones then go to it alone); none means never.
        std::function<bool(const QString& serial)> companionConnected;
        // Presses an action button of a phone notification.
        std::function<void(const QString& serial, const QString& key, int index)> triggerAction;
        AdbRunner adb;
        // The first phone the session coordinator knows online, if any.
        std::function<std::optional<QString>()> firstOnlinePhone;
        // The session coordinator's incomingCall(serial).
        std::function<void(const QString& serial)> incomingCall;
        // Plays a named system sound once ("Ping", "Glass", "Pop", "Tink").
        std::function<void(const QString& name)> playSound;
        // The call audio tunnel: start answers whether the audio plays here.
        std::function<QCoro::Task<bool>(QString serial)> startAudio;
        std::function<QCoro::Task<void>()> stopAudio;
        // The hands-free link; none means never connected.
        std::function<CallHandsFree*()> handsFree;
    };

    static inline const QString simulatedKey = QStringLiteral("simulated");
    static constexpr int panelWidth = 380;
    static constexpr int panelHeight = 96;
    static constexpr int panelKeypadHeight = 292;
    // How long an answer route is given before the phone is asked whether
    // the call still rings.
    static constexpr std::chrono::milliseconds answerSettleTime{1000};
    // The phone's call state from `dumpsys telephony.registry` ("mCallState=1"
    // is ringing); none when the text tells none.
    static std::optional<int> callState(const QString& registryDump);

    // The system clock, adb, sounds and the phones the coordinator lists; the
    // links to the bridge, the call audio and the hands-free link are the
    // program's to fill in.
    static Environment defaultEnvironment();

    explicit CallManager(Environment environment, QObject* parent = nullptr);
    ~CallManager() override;

    CallModel& model() { return model_; }

    // The windows that show the call panel and the quick dialer; without
    // them (or until given) nothing shows. Not owned: they outlive the manager.
    void setPresenter(CallPresenter* presenter) { presenter_ = presenter; }

    // The quick dialer: a popup at the anchor (a second call closes it), or
    // without an anchor a small window that is only raised while it shows.
    void showDialer(QWidget* anchor = nullptr);

    // Plays a named sound ("Ping", "Glass", "Pop", "Tink") once.
    void playSystemSound(const QString& name) { sound(name); }

    // ---- sources
    void simulate(const QString& name, const QString& detail, bool active);
    void dial(const QString& number, bool speakerphone);
    void handlePosted(const QJsonObject& message, const QString& serial) override;
    void handleCompanionCallEvent(const QJsonObject& message, const QString& serial) override;
    void handleCompanionCallAudio(const QJsonObject& message, const QString& serial) override;
    // The number when the hands-free link gave one; none (or empty) shows
    // the placeholder until a number or name arrives.
    void handleBluetoothIncomingCall(const std::optional<QString>& number);
    void handleBluetoothOutgoingCall(const std::optional<QString>& number);
    void handleCallIdentified(const QString& name, const QString& number);
    void handleBluetoothRing();
    void endCall() override;

    // ---- the current call's notification keys (the companion bridge)
    bool removeCurrentCallKey(const QString& key) override;
    bool hasCurrentCallKeys() const override { return !callKeys_.isEmpty(); }
    QSet<QString> callKeys() const { return callKeys_; }

    // ---- the panel
    void setPhase(CallModel::Phase phase);
    void setPhaseEnded();
    void showPanel();
    void hidePanel();
    // The keypad button: toggles the keypad and resizes the panel.
    void toggleKeypad();

    // What the notifications told about the call, for the views and tests.
    std::optional<QString> serial() const { return serial_; }
    std::optional<QString> activeNotificationKey() const { return activeNotificationKey_; }
    std::optional<int> answerActionIndex() const { return answerActionIndex_; }
    std::optional<int> declineActionIndex() const { return declineActionIndex_; }
    bool isSimulated() const { return simulated_; }

    // Only the characters a phone number may hold, in order.
    static QString dialableNumber(const QString& typed);
    // The Android key code of a key tone's text.
    static int keyCodeForDigit(const QString& text);

private:
    void accept();
    void decline();
    void end();
    void hangUp(std::optional<int> notificationButton);
    void mute();
    void toggleSpeakerphone();
    void keyTone(const QString& text);

    std::optional<QString> callPhone() const;
    bool handsFreeConnected() const;
    bool companionConnected() const;
    CallHandsFree* handsFreeDevice() const;
    void sendCommand(QJsonObject command);
    void runAdb(QStringList shellWords);
    void runAdbPair(QStringList first, QStringList second, bool onlyOnFailure = false);
    // Answers on one route at a time: the companion, the notification's
    // button, the hands-free link or the telecom command, then the call key;
    // the next only when the last could not be taken or the call still rings
    // after it (a call key after the answer would dial back).
    QCoro::Task<void> answerInTurn(std::optional<QString> phone, quint64 answer);
    QCoro::Task<bool> stillRings(const QString& phone, quint64 answer);
    void telecomEnd();
    void press(int keyCode);
    void setSpeakerphone(bool on);
    void startCallAudio(const std::optional<QString>& serial);
    void stopCallAudio();
    bool hasPanel() const;
    QSize panelSize() const;
    void applyPanelHeight();
    void stopTimers();
    void scheduleRing();
    void scheduleTick();
    void sound(const QString& name);

    Environment env_;
    CallModel model_;
    CallPresenter* presenter_ = nullptr;
    std::optional<QString> activeNotificationKey_;
    std::optional<int> answerActionIndex_;
    std::optional<int> declineActionIndex_;
    std::optional<QString> serial_;
    QSet<QString> callKeys_;
    std::optional<std::chrono::system_clock::time_point> startedAt_;
    // Timers on the Clock: a generation number stands for each timer, and a
    // callback whose generation is no longer current does nothing.
    quint64 ringGeneration_ = 0;
    quint64 tickGeneration_ = 0;
    quint64 hideGeneration_ = 0;
    // Each accept, and each end of a call, starts a new one: an answer still
    // trying its routes stops when it is no longer current.
    quint64 answerGeneration_ = 0;
    bool ringing_ = false;
    bool ticking_ = false;
    bool simulated_ = false;
};

} // namespace veltrane
