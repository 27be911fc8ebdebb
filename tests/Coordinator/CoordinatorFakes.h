#pragma once

#include "Veltrane/Core/Coordinator/AppWindowLauncher.h"
#include "Veltrane/Core/Coordinator/ConnectionStatusTracker.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PhoneWindows.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/CancellationError.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/KeptAlive.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"

#include <QCoroTimer>
#include <QFile>
#include <QTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrane {

// Reaches into the coordinator's parts for the tables that only later features fill.
class SessionCoordinatorTestAccess {
public:
    // Puts the window straight into the coordinator's registry under the files kind, keyed by
    // serial, without going through any opening path.
    static void addFilesWindow(SessionCoordinator& c, const QString& serial, std::shared_ptr<WindowHandle> w) {
        c.windows_->insert(WindowKind::files, serial, std::move(w));
    }
    // Stored under the appWindow kind with a key the caller chooses, which need not be a serial.
    static void addFusionWindow(SessionCoordinator& c, const QString& key, std::shared_ptr<FusionAppWindow> w) {
        c.windows_->insert(WindowKind::appWindow, key, std::move(w));
    }
    // Activators and tokens go into the app-window part's freeform tables, one per serial; a
    // second insert for the same serial goes to the same table under that key.
    static void addActivator(SessionCoordinator& c, const QString& serial, std::shared_ptr<FreeformActivation> a) {
        c.appWindows_->freeformActivators_.insert(serial, std::move(a));
    }
    static void addToken(SessionCoordinator& c, const QString& serial, ActivationToken token) {
        c.appWindows_->freeformTokens_.insert(serial, std::move(token));
    }
    // Sets one target's reconnect status; clearReconnectStatus below empties all of them at once.
    static void setReconnectStatus(SessionCoordinator& c, const ReconnectSupervisor::Target& target,
                                   ReconnectSupervisor::Status status) {
        c.status_->setReconnect(target, status);
    }
    static void markAutoMirrored(SessionCoordinator& c, const QString& serial) {
        c.context_->autoMirroredSerials.insert(serial);
    }
    static void clearReconnectStatus(SessionCoordinator& c) { c.status_->clearReconnects(); }
    // Pair each mark with unmarkLaunching: drain() keeps processing events until the coordinator's
    // launchingSerials() is empty.
    static void markLaunching(SessionCoordinator& c, const QString& serial) {
        c.launcher_->launchingSerials_.insert(serial);
    }
    static void unmarkLaunching(SessionCoordinator& c, const QString& serial) {
        c.launcher_->launchingSerials_.remove(serial);
    }
};

namespace test {

// One launch's scripted outcome: nothing (it starts) or the error it throws.
using Outcome = std::function<void()>;
// An empty function means the launch succeeds: startSession runs an outcome only when it is
// non-empty.
inline Outcome starts() { return {}; }
template <typename E>
Outcome throws(E error) {
    // The error is captured by value, so each call throws a fresh copy and one Outcome can be
    // queued more than once.
    return [error] { throw error; };
}

// A shared journal of what the stand-in windows were asked, in order.
struct Journal {
    QStringList events;
    // Stops currently suspended in their loop turn; maxStopsAtOnce keeps the highest this ever
    // reached, so two overlapping stops leave it at 2 and stops run one after another leave it at
    // 1.
    int stopsRunning = 0;
    int maxStopsAtOnce = 0;
    void add(const QString& e) { events << e; }
};

// A mirror window that logs each request to the journal as "w<number> ..." and scripts its start
// from the shared launch queue. Its widget is never shown by these methods, so visibility and key
// state follow what the test does to the widget.
class FakeMirrorWindow : public MirrorWindow {
public:
    FakeMirrorWindow(QString name, int number, std::shared_ptr<Journal> journal,
                     std::shared_ptr<std::deque<Outcome>> launches)
        : name_(std::move(name)), number_(number), journal_(std::move(journal)), launches_(std::move(launches)),
          session_([](const PixelBuffer&, MediaTime) {}) {}

    // Window 3 gives "w3"; name() is the device name it was made with.
    QString label() const { return QStringLiteral("w%1").arg(number_); }
    const QString& name() const { return name_; }

    std::optional<QString> deviceSerial() const override { return serial_; }
    void setDeviceSerial(const QString& serial) override { serial_ = serial; }
    // Clearing hasWidget makes window() null, and with it isWindowVisible and isKeyWindow both
    // false.
    QWidget* window() const override { return hasWidget ? widget_.get() : nullptr; }
    bool isWindowVisible() const override { return window() && window()->isVisible(); }
    bool isKeyWindow() const override { return window() && window()->isActiveWindow(); }
    void showWindow() override { journal_->add(label() + QStringLiteral(" showWindow")); }
    void makeKeyAndOrderFront() override { journal_->add(label() + QStringLiteral(" makeKeyAndOrderFront")); }
    void orderFront() override { journal_->add(label() + QStringLiteral(" orderFront")); }
    // As the mirror window does: a closed window has let its session go.
    MirrorSession* session() override { return closed ? nullptr : &session_; }
    // A closed window logs the attempt and throws CancellationError before touching options or the
    // queue. Otherwise the outcome is popped before suspending, so two starts in flight take
    // outcomes in call order; an empty queue means success.
    QCoro::Task<void> startSession(std::shared_ptr<ScrcpyServerLauncher>, ScrcpyOptions options) override {
        if (closed) {
            journal_->add(label() + QStringLiteral(" start after close"));
            throw CancellationError();
        }
        started.push_back(options);
        journal_->add(QStringLiteral("%1 start display=%2 audio=%3")
                          .arg(label())
                          .arg(options.displayId)
                          .arg(options.audioEnabled ? QStringLiteral("on") : QStringLiteral("off")));
        Outcome outcome;
        if (!launches_->empty()) {
            outcome = launches_->front();
            launches_->pop_front();
        }
        // A real start suspends; so does this one, for one turn of the loop.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        // The scripted outcome runs only after the loop turn, so a throw reaches the awaiting
        // caller as a late failure, not at the call.
        if (outcome) outcome();
    }
    QCoro::Task<void> stopSession() override {
        journal_->add(label() + QStringLiteral(" stop"));
        // A real stop waits for the phone; this one for a turn of the loop.
        journal_->maxStopsAtOnce = std::max(journal_->maxStopsAtOnce, ++journal_->stopsRunning);
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        // Decremented before the hook runs, so work done by duringNextStop is not counted as
        // overlapping this stop; std::exchange clears the hook, so it fires for one stop only.
        --journal_->stopsRunning;
        // What happens while the stop waits on the phone.
        if (auto during = std::exchange(duringNextStop, nullptr)) during();
    }
    QString sessionDeviceName() override { return streamName; }
    // Binding ends a restart, so the restarting flag drops back to false here.
    QCoro::Task<void> bindControl() override {
        journal_->add(label() + QStringLiteral(" bind"));
        restarting_ = false;
        co_return;
    }
    bool isRestarting() const override { return restarting_; }
    void setIsRestarting(bool r) override { restarting_ = r; }
    // Only logs and marks closed; afterwards session() returns null and startSession throws.
    void close() override {
        journal_->add(label() + QStringLiteral(" close"));
        closed = true;
    }
    void showToast(const QString& text) override { journal_->add(label() + QStringLiteral(" toast ") + text); }
    QCoro::Task<void> wakeAndUnlockAsync(bool) override { co_return; }
    void presentPanel(const QString&, const QString&, QSize, QWidget*) override {}

    // The user closes the window from its title bar.
    void closeFromTitleBar() {
        // Does nothing when no onClosedByUser handler has been set.
        if (onClosedByUser) onClosedByUser();
    }

    // Set false to make window() return null.
    bool hasWidget = true;
    bool closed = false;
    // Run once, at the end of the next stopSession, to act while that stop is waiting.
    std::function<void()> duringNextStop;
    // Returned as sessionDeviceName(); empty unless the test sets it.
    QString streamName;
    // Options of each start that got past the closed check, in order, including starts whose
    // outcome later throws.
    std::vector<ScrcpyOptions> started;

private:
    QString name_;
    int number_;
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<std::deque<Outcome>> launches_;
    // Built with a frame handler that drops every frame.
    MirrorSession session_;
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
    std::optional<QString> serial_;
    bool restarting_ = false;
};

// Logs every call under the fixed label "waiting", with no number, so several waiting windows
// cannot be told apart in the journal.
class FakeWaitingWindow : public WindowHandle {
public:
    explicit FakeWaitingWindow(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    QWidget* window() const override { return widget_.get(); }
    void showWindow() override { journal_->add(QStringLiteral("waiting showWindow")); }
    void makeKeyAndOrderFront() override { journal_->add(QStringLiteral("waiting makeKeyAndOrderFront")); }
    void orderOut() override { journal_->add(QStringLiteral("waiting orderOut")); }
    void close() override { journal_->add(QStringLiteral("waiting close")); }

private:
    std::shared_ptr<Journal> journal_;
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
};

// A plain window (files) that notes its close.
class FakeWindow : public FusionAppWindow {
public:
    FakeWindow(QString label, std::shared_ptr<Journal> journal) : label_(std::move(label)), journal_(std::move(journal)) {}
    QWidget* window() const override { return widget_.get(); }
    void showWindow() override {}
    void makeKeyAndOrderFront() override {}
    void orderOut() override {}
    void close() override { journal_->add(label_ + QStringLiteral(" close")); }
    // Null unless the test assigns the public session pointer.
    MirrorSession* fusionMirrorSession() const override { return session; }
    // Fixed key for every instance.
    QString zoomKey() const override { return QStringLiteral("desktop"); }
    bool isVisible() const override { return widget_->isVisible(); }
    void render(const PixelBuffer&) override {}
    QCoro::Task<void> attach(std::shared_ptr<FusionSession>) override { co_return; }
    MirrorSession* session = nullptr;

private:
    QString label_;
    std::shared_ptr<Journal> journal_;
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
};

// A window registry whose mirror and waiting windows are recording
// stand-ins.
class FakeWindows : public WindowRegistry {
public:
    // Mirror requests use the request's title as the device name; waiting requests ignore the
    // request entirely.
    FakeWindows() {
        setMaker(WindowKind::mirror, [this](const WindowRequest& r) { return makeMirrorWindow(r.title); });
        setMaker(WindowKind::waiting, [this](const WindowRequest&) { return makeWaitingWindow(); });
    }
    // The name is logged before any scripted failure, so names also lists failed attempts. A
    // failure throws before made is bumped: after one failed creation the next window is still w1.
    std::shared_ptr<MirrorWindow> makeMirrorWindow(const QString& deviceName) {
        names << deviceName;
        if (!creationFailures.empty()) {
            Outcome failure = creationFailures.front();
            creationFailures.pop_front();
            if (failure) failure();
        }
        // Every window shares the journal and the launch queue, so queued outcomes go to whichever
        // window starts next, across windows.
        auto window = std::make_shared<FakeMirrorWindow>(deviceName, ++made, journal, launches);
        windows.push_back(window);
        journal->add(QStringLiteral("make w%1 %2").arg(made).arg(deviceName));
        return window;
    }
    std::shared_ptr<WindowHandle> makeWaitingWindow() {
        journal->add(QStringLiteral("waiting make"));
        return std::make_shared<FakeWaitingWindow>(journal);
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<std::deque<Outcome>> launches = std::make_shared<std::deque<Outcome>>();
    // Consumed one per creation; an empty Outcome lets that creation succeed while still using its
    // slot.
    std::deque<Outcome> creationFailures;
    QStringList names;
    std::vector<std::shared_ptr<FakeMirrorWindow>> windows;
    int made = 0;
};

class FakeServices : public CoordinatorServices {
public:
    // Devices "a" and "b" give "[a,b]"; no devices give "[]".
    static QString ids(const QList<Device>& devices) {
        QStringList list;
        for (const Device& d : devices) list << d.id;
        return QStringLiteral("[") + list.join(QLatin1Char(',')) + QStringLiteral("]");
    }
    void notificationBridgeSync(const QList<Device>& devices) override { calls << QStringLiteral("bridge ") + ids(devices); }
    void batteryMonitorSync(const QList<Device>& devices) override { calls << QStringLiteral("battery ") + ids(devices); }
    void provisionCheckOnConnect(const QString& serial) override { calls << QStringLiteral("provision check ") + serial; }
    void provisionDeviceDidDisconnect(const QString& serial) override {
        calls << QStringLiteral("provision gone ") + serial;
    }
    // A missing name is logged as "-".
    void privacySetTargetPhone(const std::optional<QString>& name) override {
        calls << QStringLiteral("privacy ") + name.value_or(QStringLiteral("-"));
    }
    QStringList calls;
};

// A coordinator over stand-ins: a settings file, a hand-driven clock that
// runs its timers at once, a ledger with a scripted shell, an adb server
// that is not there (fold reset and display pick fail, so display 0), the
// server archive in a resources folder, and the alerts kept.
template <typename Factory = FakeWindows, typename Services = FakeServices>
class BasicCoordinatorHarness {
public:
    // The default port has no server behind it, so the coordinator's adb requests fail.
    // resourcesDir_ and resources_ are declared ahead of the public members, so the folder exists
    // before defaults and ledger take paths inside it; moving those members below them would break
    // this.
    explicit BasicCoordinatorHarness(int adbPort = FakeAdbServer::unusedPort())
        : resources_("VELTRANE_RESOURCES", resourcesDir_.path().toUtf8()),
          defaults(resourcesDir_.filePath(QStringLiteral("defaults.json"))),
          ledger(resourcesDir_.filePath(QStringLiteral("phone-state.json")),
                 [this](QString serial, QString command) { return ledgerShell(serial, command); }, clock) {
        clock.setAutoAdvance(true);
        // Only when the Services type has a windows member that takes a pointer to the factory;
        // FakeServices has none, so nothing is assigned.
        if constexpr (requires { services.windows = &factory; }) services.windows = &factory;
        // A small archive file so the coordinator finds one in the resources folder.
        QFile archive(resourcesDir_.filePath(QStringLiteral("scrcpy-server.jar")));
        archive.open(QIODevice::WriteOnly);
        archive.write("PK");
        archive.close();
        // The program's own adb beside it, which pushes nothing: a start
        // sends the archive ahead of its launch, and no adb executable of
        // the machine may start a server of its own for the missing one.
        QFile adb(resourcesDir_.filePath(QStringLiteral("adb")));
        adb.open(QIODevice::WriteOnly);
        adb.write("#!/bin/sh\nexit 0\n");
        adb.close();
        // Made executable so it runs as a shell script that exits with success.
        adb.setPermissions(adb.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        // Built last, once the archive and adb script are in place.
        coordinator = std::make_unique<SessionCoordinator>(
            ADBClient(ADBClient::Config{QStringLiteral("127.0.0.1"), adbPort}, clock), defaults,
            clock, ledger, copies, factory, services);
        // Each alert is logged as "text | informativeText" and its button titles joined by commas.
        coordinator->setAlertSink([this](Alert alert) {
            alerts << QStringLiteral("%1 | %2").arg(alert.text, alert.informativeText);
            QStringList buttons;
            for (const Alert::Button& b : alert.buttons) buttons << b.title;
            // An alert without buttons shows the one "OK".
            if (buttons.isEmpty()) buttons << QStringLiteral("OK");
            alertButtons << buttons.join(QLatin1Char(','));
            // Without keepAlertAnswers the completion is dropped here and never called.
            if (!keepAlertAnswers) return;
            // alertAnswers and alertsTakenAway grow together, so index addresses both; with no
            // earlier kept alerts, the third kept alert gets index 2.
            const std::size_t index = alertAnswers.size();
            alertAnswers.push_back(std::move(alert.completion));
            alertsTakenAway.push_back(false);
            // Taken away as the presenter does: closed unanswered.
            if (alert.onPresented)
                alert.onPresented([this, index] {
                    // A second take-away is ignored. std::exchange empties the slot, so the
                    // completion gets -1 at most once and a later answer by the test finds it
                    // null.
                    if (alertsTakenAway.at(index)) return;
                    alertsTakenAway.at(index) = true;
                    if (auto answer = std::exchange(alertAnswers.at(index), nullptr)) answer(-1);
                });
        });
    }
    // Draining first lets pending coroutines finish while the coordinator and the fakes they use
    // still exist.
    ~BasicCoordinatorHarness() { drain(); }

    // Lets every coroutine the coordinator started run to its end.
    void drain() {
        processEventsUntil([this] { return coordinator->launchingSerials().isEmpty(); });
        // One more pass for events posted after the last launch ended.
        QCoreApplication::processEvents();
    }

    // Sorted serials stored under the trusted-devices key; empty when the key is absent.
    QStringList trusted() const {
        QStringList list;
        for (const QVariant& v : defaults.array(MirrorPreferences::trustedDeviceSerials.key).value_or(QVariantList()))
            list << v.toString();
        list.sort();
        return list;
    }
    QStringList journal() const { return factory.journal->events; }
    // Throws std::out_of_range for an index past the windows made.
    FakeMirrorWindow& window(int i) { return *factory.windows.at(i); }

    // Logs each ledger command as "serial command" and answers every one with empty output and
    // exit code 0.
    QCoro::Task<std::optional<ADBClient::ShellResult>> ledgerShell(QString serial, QString command) {
        ledgerCommands << serial + QStringLiteral(" ") + command;
        co_return ADBClient::ShellResult{QString(), QString(), 0};
    }

private:
    QTemporaryDir resourcesDir_;
    ScopedEnvironmentVariable resources_;

public:
    // Requests the coordinator let run on (the leftover restore's phone
    // queries) may still wait on the clock when the harness goes: it stays.
    ManualClock& clock = veltrane::test::keptAlive<ManualClock>();
    UserDefaults defaults;
    PhoneStateLedger ledger;
    // The program's copies on phones, in memory.
    PhoneCopyJournal copies{QString()};
    Factory factory;
    Services services;
    std::unique_ptr<SessionCoordinator> coordinator;
    QStringList alerts;
    QStringList alertButtons;
    // With keepAlertAnswers each alert's completion is kept, to answer it
    // as the user would (OK is 0); without, an alert is dropped unanswered
    // once shown, as a presenter that has gone would drop it.
    bool keepAlertAnswers = false;
    // Holds only alerts raised while keepAlertAnswers was true, so its indexes match alerts only
    // if it was set before the first alert.
    std::vector<std::function<void(int)>> alertAnswers;
    // With keepAlertAnswers: which alerts the coordinator took away itself.
    std::vector<bool> alertsTakenAway;
    QStringList ledgerCommands;
};

using CoordinatorHarness = BasicCoordinatorHarness<>;

// Sorted copy, for comparing lists whose order does not matter.
inline QStringList sorted(QStringList list) {
    list.sort();
    return list;
}
// Sets have no stable order, so they are turned into a sorted list before comparison.
inline QStringList sorted(const QSet<QString>& set) { return sorted(QStringList(set.begin(), set.end())); }

// Builds an online USB device with fixed vendor and level values; model, transport and state can
// be overridden.
inline Device phone(const QString& serial, const QString& model = QStringLiteral("SM-F946B"),
                    Device::Transport transport = Device::Transport::usb, Device::State state = Device::State::online) {
    return Device{serial, model, QStringLiteral("samsung"), 34, transport, state};
}
// Same defaults, over Wi-Fi.
inline Device wifiPhone(const QString& serial, const QString& model = QStringLiteral("SM-F946B")) {
    return phone(serial, model, Device::Transport::wifi);
}

} // namespace test
} // namespace veltrane
