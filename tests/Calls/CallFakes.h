#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Gui/Calls/CallPillView.h"
#include "Veltrane/Gui/Calls/CallWindows.h"
#include "Veltrane/Core/Calls/CallManager.h"

#include <QJsonDocument>
#include <QWidget>

#include <memory>

namespace veltrane::test {

// A hands-free link that records what it was asked.
class FakeHandsFree : public CallHandsFree {
public:
    bool connected = false;
    bool device = true;
    QStringList calls;
    bool isConnected() const override { return connected; }
    bool hasDevice() const override { return device; }
    void acceptCall() override { calls << QStringLiteral("accept"); }
    void endCall() override { calls << QStringLiteral("end"); }
    void sendDTMF(QChar digit) override { calls << QStringLiteral("dtmf ") + digit; }
    void setInputMuted(bool muted) override { calls << QStringLiteral("inputMuted %1").arg(muted); }
    void dial(const QString& number) override { calls << QStringLiteral("dial ") + number; }
    void audioToMac() override { calls << QStringLiteral("audioToMac"); }
};

// Everything the call manager reaches, recorded in one ordered list of
// events so that tests can check the routes and their order.
struct CallRig {
    ManualClock clock;
    FakeHandsFree handsFree;
    std::optional<QString> onlinePhone = QStringLiteral("phone-1");
    bool audioStarts = true;
    bool companion = true; // the phone's companion app has a link
    QStringList failingShell; // shell commands that end with status 1
    // What each `dumpsys telephony.registry` prints, one entry per query in
    // order ("mCallState=1" rings); nothing once they are used up.
    QStringList callStates;
    QStringList events;   // "send <serial> <json>", "action <serial> <key> <index>", "adb <args>", …
    QStringList sounds;
    QStringList incomingCalls;
    int audioStartsAsked = 0;
    int audioStopsAsked = 0;
    // The panel's windows outlive the manager that drives them.
    std::unique_ptr<CallWindows> windows;
    std::unique_ptr<CallManager> manager;

    CallRig() {
        CallManager::Environment env;
        env.clock = &clock;
        env.send = [this](const QJsonObject& command, const QString& serial) {
            events << QStringLiteral("send %1 %2").arg(serial, QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
        };
        env.triggerAction = [this](const QString& serial, const QString& key, int index) {
            events << QStringLiteral("action %1 %2 %3").arg(serial, key).arg(index);
        };
        env.companionConnected = [this](const QString&) { return companion; };
        env.adb = [this](QStringList args, double timeout) -> QCoro::Task<AdbProcess::Result> {
            events << QStringLiteral("adb ") + args.join(QLatin1Char(' ')) + (timeout == 30 ? QString() : QStringLiteral(" (timeout?)"));
            const QString shell = args.mid(3).join(QLatin1Char(' '));
            const bool fails = args.size() > 3 && failingShell.contains(shell);
            QString out;
            if (shell == QLatin1String("dumpsys telephony.registry") && !callStates.isEmpty()) out = callStates.takeFirst();
            co_return AdbProcess::Result{fails ? 1 : 0, out, {}, false};
        };
        env.firstOnlinePhone = [this] { return onlinePhone; };
        env.incomingCall = [this](const QString& serial) { incomingCalls << serial; };
        env.playSound = [this](const QString& name) { sounds << name; };
        env.startAudio = [this](QString serial) -> QCoro::Task<bool> {
            ++audioStartsAsked;
            events << QStringLiteral("audio start ") + serial;
            co_return audioStarts;
        };
        env.stopAudio = [this]() -> QCoro::Task<void> {
            ++audioStopsAsked;
            events << QStringLiteral("audio stop");
            co_return;
        };
        env.handsFree = [this] { return &handsFree; };
        CallWindows::Makers makers;
        makers.makePanel = [](CallModel& model) { return CallPillView::makePanel(model); };
        makers.placementArea = [] { return QRect(0, 30, 1920, 1050); };
        windows = std::make_unique<CallWindows>(std::move(makers));
        manager = std::make_unique<CallManager>(std::move(env));
        manager->setPresenter(windows.get());
    }

    // Answers still waiting on the clock finish before the manager goes.
    ~CallRig() { clock.advance(std::chrono::minutes(1)); }

    CallModel& model() { return manager->model(); }
    QWidget* panel() const { return windows->panel(); }
    QStringList take() {
        QStringList taken = events;
        events.clear();
        return taken;
    }
};

} // namespace veltrane::test
