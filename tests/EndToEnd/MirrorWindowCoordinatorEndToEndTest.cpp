// A person mirrors and drives a phone: the session coordinator, fed by the
// device monitor, opens a real mirror window for the emulated phone; a click
// in it reaches the phone, and unplugging the phone closes it and undoes what
// it changed.
#include "CoordinatorPhoneFixture.h"
#include "RealMirrorWindows.h"

#include "ADBKit/PhoneStateLedger.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "MirrorView/FrameRenderer.h"
#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/AttachTrace.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/PrivateDbus.h"
#include "phone/ShellSession.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorPrivacyCurtain.h"
#include "Veltrane/Gui/Mirror/MirrorWakeUnlock.h"
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorLauncher.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include <QMutex>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace veltrane::test {
namespace {

// The coordinator may start its own wireless browser, which asks Avahi over
// the system bus: this process's is a private one with no Avahi daemon.
[[maybe_unused]] const bool systemBusTaken = test::takePrivateSystemBus();

using namespace std::chrono_literals;

class MirrorWindowWithCoordinator : public CoordinatorPhoneFixture {
protected:
    void SetUp() override {
        CoordinatorPhoneFixture::SetUp();
        defaults->set(QStringLiteral("mirror.codec"), QStringLiteral("h264"));
        phone->shell().setDisplays({{0, QStringLiteral("ON"), 320, 720, 0}});
        makeCoordinator(windows);
    }
    void TearDown() override {
        monitor.reset();
        // A start still on its way ends first: it may still make a window.
        if (coordinator) endMirrorWork(*coordinator);
        for (const auto& window : windows.made) {
            window->close();
            runTask(window->closed(), 30s);
        }
        coordinator.reset();
        windows.made.clear();
        CoordinatorPhoneFixture::TearDown();
    }
    QStringList control() const {
        const auto runs = mirror->runs();
        return runs.isEmpty() ? QStringList() : runs.last().control;
    }
    // Starts the device monitor and waits until the coordinator's first window
    // has its keyboard and its first frame.
    bool startMonitorUntilWindowOpens() {
        monitor->start();
        return processEventsUntil(
            [&] { return !windows.made.empty() && windows.made[0]->uhidKeyboard() && windows.made[0]->hasSetInitialFrame(); },
            30s);
    }

    RealWindows windows;
};

TEST_F(MirrorWindowWithCoordinator, APersonMirrorsAndDrivesThePhone) {
    ASSERT_TRUE(startMonitorUntilWindowOpens()) << alerts.join('\n').toStdString();
    MirrorWindowController& window = *windows.made[0];
    EXPECT_EQ(window.deviceSerial(), std::optional<QString>(serial));
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return !window.renderer().lastPixelBuffer().isNull(); }));

    MirrorEventView& view = window.eventView();
    const QPoint middle(view.width() / 2, view.height() / 2);
    const QPoint at = *view.devicePoint(middle);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, middle);
    const QString up = QStringLiteral("touch action=up pointer=-1 x=%1 y=%2 screen=%3x%4 pressure=0 action-button=1 buttons=1")
                           .arg(at.x())
                           .arg(at.y())
                           .arg(int(view.deviceDimensions.width()))
                           .arg(int(view.deviceDimensions.height()));
    EXPECT_TRUE(processEventsUntil([&] { return control().contains(up); })) << control().join('\n').toStdString();

    // Unplugged: the coordinator closes the window; the panel comes back on
    // and the server's run ends.
    server->detach(serial);
    ASSERT_TRUE(processEventsUntil([&] { return window.isClosed(); }, 20s));
    runTask(window.closed(), 30s);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

// The privacy curtain over a live window: what a person clicks or types and a
// notification clicked on the computer reach the phone only once it is gone.
TEST_F(MirrorWindowWithCoordinator, UnderThePrivacyCurtainNothingReachesThePhone) {
    ASSERT_TRUE(startMonitorUntilWindowOpens()) << alerts.join('\n').toStdString();
    MirrorWindowController& window = *windows.made[0];
    ASSERT_TRUE(processEventsUntil([&] { return !window.renderer().lastPixelBuffer().isNull(); }));
    auto* controls = window.findChild<MirrorWindowControls*>();
    ASSERT_NE(controls, nullptr);
    MirrorEventView& view = window.eventView();
    const QPoint middle(view.width() / 2, view.height() / 2 + view.height() / 3);
    // What a person's click at `point` of the mirror lands on.
    auto clickMirror = [&] {
        const QPoint inWindow = view.mapTo(&window, middle);
        QWidget* target = window.childAt(inWindow);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&window, inWindow));
    };
    const auto touches = [&] {
        return control().filter(QStringLiteral("touch action=up")).size();
    };
    // Typing reaches the phone as key or text messages, or as reports of the
    // virtual keyboard with a key down.
    const auto typed = [&] {
        qsizetype count = 0;
        for (const QString& line : control()) {
            const bool keyDown = line.startsWith(QLatin1String("uhid-input"))
                                 && !line.section(QLatin1String("data="), 1).remove(QLatin1Char('0')).isEmpty();
            if (keyDown || line.startsWith(QLatin1String("key ")) || line.startsWith(QLatin1String("text "))) ++count;
        }
        return count;
    };

    // The click only wakes: nothing is opened on the phone after it.
    defaults->set(QStringLiteral("bridge.openAppOnClick"), false);
    ProximityPrivacyManager& lock = windows.privacy;
    struct LiftedAtTheEnd {
        ProximityPrivacyManager& lock;
        ~LiftedAtTheEnd() { lock.disengagePrivacyLock(); }
    } lifted{lock};
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    ASSERT_NE(controls->curtain().privacyLockOverlay(), nullptr);
    phone->clearLog();
    const auto touchesBefore = touches();
    const auto typedBefore = typed();
    clickMirror();
    QTest::keyClicks(&view, QStringLiteral("1234"));
    runTask(coordinator->handleNotificationAction(serial, std::nullopt, std::nullopt));
    EXPECT_FALSE(controls->wakeUnlock().isWaking()) << "the notification's wake never started";

    lock.disengagePrivacyLock();
    clickMirror();
    ASSERT_TRUE(processEventsUntil([&] { return touches() > touchesBefore; })) << control().join('\n').toStdString();
    // The control stream keeps its order: the click after the curtain is the
    // first touch, and nothing typed came before it.
    EXPECT_EQ(touches(), touchesBefore + 1);
    EXPECT_EQ(typed(), typedBefore) << control().join('\n').toStdString();
    // Typing works again.
    QTest::keyClicks(&view, QStringLiteral("1"));
    EXPECT_TRUE(processEventsUntil([&] { return typed() > typedBefore; })) << control().join('\n').toStdString();
    EXPECT_FALSE(phone->shellCommands().contains(QStringLiteral("input keyevent 224 && wm dismiss-keyguard")))
        << phone->shellCommands().join('\n').toStdString();
}

// Quitting puts back on the phone what the window changed, as closing the
// window does, instead of leaving it awake with its rotation locked until
// the program's next start.
TEST_F(MirrorWindowWithCoordinator, QuitPutsThePhoneBackAsClosingTheWindowDoes) {
    phone->shell().setSetting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"), QStringLiteral("0"));
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("screen_off_timeout"), QStringLiteral("30000"));
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("accelerometer_rotation"), QStringLiteral("1"));
    ASSERT_TRUE(startMonitorUntilWindowOpens()) << alerts.join('\n').toStdString();
    const auto setting = [&](const char* ns, const char* key) {
        return phone->shell().setting(QString::fromLatin1(ns), QString::fromLatin1(key));
    };
    ASSERT_TRUE(processEventsUntil([&] {
        return setting("system", "screen_off_timeout") == std::optional<QString>(QStringLiteral("2147483647"))
               && setting("system", "accelerometer_rotation") == std::optional<QString>(QStringLiteral("0"));
    }));
    monitor.reset();
    runTask(coordinator->shutdownEverything(), 30s);
    EXPECT_EQ(setting("global", "stay_on_while_plugged_in"), std::optional<QString>(QStringLiteral("0")));
    EXPECT_EQ(setting("system", "screen_off_timeout"), std::optional<QString>(QStringLiteral("30000")));
    EXPECT_EQ(setting("system", "accelerometer_rotation"), std::optional<QString>(QStringLiteral("1")));
    EXPECT_TRUE(phone->shellCommands().contains(
        QStringLiteral("svc power stayon false; settings put global stay_on_while_plugged_in 0; settings put system "
                       "screen_off_timeout 30000")))
        << phone->shellCommands().join('\n').toStdString();
    EXPECT_TRUE(coordinator->mirrorWindows().isEmpty());
    EXPECT_TRUE(windows.made[0]->isClosed());
}

// The steps of an attach as they were reached, in order.
class AttachSteps {
public:
    explicit AttachSteps(QString serial) : serial_(std::move(serial)) {
        AttachTrace::setSink([this](const QString& serial, AttachTrace::Step step, AttachTrace::TimePoint) {
            QMutexLocker lock(&mutex_);
            if (serial == serial_ && !steps_.contains(step)) steps_.append(step);
        });
    }
    ~AttachSteps() { AttachTrace::setSink({}); }
    QList<AttachTrace::Step> steps() {
        QMutexLocker lock(&mutex_);
        return steps_;
    }
    bool reached(AttachTrace::Step step) { return steps().contains(step); }
    // Whether `before` was reached, and before `after` if that was reached.
    bool before(AttachTrace::Step before, AttachTrace::Step after) {
        const QList<AttachTrace::Step> taken = steps();
        const auto first = taken.indexOf(before);
        const auto second = taken.indexOf(after);
        return first >= 0 && (second < 0 || first < second);
    }
    QString text() {
        QStringList names;
        for (AttachTrace::Step step : steps()) names << QString::fromLatin1(AttachTrace::name(step));
        return names.join(QStringLiteral(", "));
    }

private:
    QMutex mutex_;
    QString serial_;
    QList<AttachTrace::Step> steps_;
};

// Shell commands the phone holds unanswered until they are let go; later
// ones pass. Taken on the phone's thread.
class HeldCommands {
public:
    bool take(ShellSession& session, bool wanted) {
        QMutexLocker lock(&mutex_);
        if (!holding_ || !wanted) return false;
        held_.append(QPointer<ShellSession>(&session));
        commands_.append(session.command());
        return true;
    }
    QStringList commands() {
        QMutexLocker lock(&mutex_);
        return commands_;
    }
    // Answers the held commands with nothing and lets the next ones pass.
    void letGo() {
        QMutexLocker lock(&mutex_);
        holding_ = false;
        for (const QPointer<ShellSession>& session : std::exchange(held_, {}))
            if (session)
                QMetaObject::invokeMethod(session, [session] { if (session) session->finish(0); },
                                          Qt::QueuedConnection);
    }

private:
    QMutex mutex_;
    bool holding_ = true;
    QList<QPointer<ShellSession>> held_;
    QStringList commands_;
};

// The launch goes through its steps in their order, and the first picture
// reaches the window while what runs beside the launch (the phone's
// properties, the phone-setting changes of the session) still waits for the
// phone.
TEST_F(MirrorWindowWithCoordinator, TheFirstPictureComesThroughTheLaunchStepsWithoutWaitingForWhatRunsBeside) {
    using Step = AttachTrace::Step;
    AttachSteps trace(serial);
    auto held = std::make_shared<HeldCommands>();
    phone->addShellHook([held](ShellSession& session) {
        const QString& command = session.command();
        return held->take(session, command == QLatin1String(DeviceMonitor::propsCommand)
                                       || command.startsWith(QLatin1String("settings "))
                                       || command.startsWith(QLatin1String("svc ")));
    });
    struct LetGoAtTheEnd {
        std::shared_ptr<HeldCommands> held;
        ~LetGoAtTheEnd() { held->letGo(); }
    } letGo{held};

    monitor->start();
    ASSERT_TRUE(processEventsUntil([&] { return trace.reached(Step::firstPicture); }, 30s))
        << trace.text().toStdString() << alerts.join('\n').toStdString();
    ASSERT_TRUE(processEventsUntil(
        [&] { return !windows.made.empty() && !windows.made[0]->renderer().lastPixelBuffer().isNull(); }))
        << trace.text().toStdString();
    // Nothing that waits for the phone's answers was needed for the picture.
    EXPECT_FALSE(trace.reached(Step::enriched)) << trace.text().toStdString();
    EXPECT_TRUE(held->commands().contains(QLatin1String(DeviceMonitor::propsCommand)))
        << held->commands().join('\n').toStdString();

    // The launch's own steps, in their order; the server archive may go to
    // the phone beside the fold reset and the display pick, and the server
    // starts only once both are done.
    const std::vector<std::pair<Step, Step>> order{
        {Step::listed, Step::decided},           {Step::decided, Step::phoneSettings},
        {Step::decided, Step::pushed},           {Step::phoneSettings, Step::serverStarted},
        {Step::pushed, Step::serverStarted},     {Step::serverStarted, Step::socketsConnected},
        {Step::socketsConnected, Step::firstPacket}, {Step::firstPacket, Step::firstPicture},
    };
    for (const auto& [first, then] : order)
        EXPECT_TRUE(trace.before(first, then) && trace.reached(then))
            << AttachTrace::name(first) << " before " << AttachTrace::name(then) << ": " << trace.text().toStdString();

    // Once the phone answers, the properties arrive and the session's
    // settings are changed.
    // A question that ran out of time while held is asked again after at
    // most the monitor's longest retry delay.
    held->letGo();
    EXPECT_TRUE(processEventsUntil([&] { return trace.reached(Step::enriched); }, 20s + DeviceMonitor::unansweredRetry.back()))
        << trace.text().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return windows.made[0]->uhidKeyboard() != nullptr; }, 20s));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

// The phone is unplugged as its mirror starts, at delays from the start's
// first step (the server archive on its way) to its first pictures: each
// start ends without a word and without taking the program down, and the
// phone plugged in again is mirrored again.
TEST_F(MirrorWindowWithCoordinator, APhoneUnpluggedAsItsMirrorStartsIsMirroredAgainWhenBack) {
    std::atomic<int> starts = 0;
    AttachTrace::setSink([this, &starts](const QString& s, AttachTrace::Step step, AttachTrace::TimePoint) {
        if (s == serial && step == AttachTrace::Step::decided) ++starts;
    });
    struct NoSinkAtTheEnd {
        ~NoSinkAtTheEnd() { AttachTrace::setSink({}); }
    } noSink;
    // Unplugged before the monitor starts: each round plugs it in.
    server->detach(serial);
    ASSERT_TRUE(server->waitForState(serial, QString()));
    monitor->start();

    constexpr int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        const auto delay = std::chrono::milliseconds(round * 400 / (rounds - 1));
        SCOPED_TRACE(testing::Message() << "unplugged " << delay.count() << " ms into the start");
        const int before = starts.load();
        server->attach(*phone);
        ASSERT_TRUE(processEventsUntil([&] { return starts.load() > before; }, 30s)) << alerts.join('\n').toStdString();
        QTest::qWait(int(delay.count()));
        server->detach(serial);
        // Gone: its start ends, its window closes. The clock moves on only now,
        // for the start's pause before it tries a phone that seemed away.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                clock.advance(100ms);
                return !coordinator->knownOnlineDevices().contains(serial) && coordinator->launchingSerials().isEmpty()
                    && coordinator->mirrorWindows().isEmpty();
            },
            30s))
            << "launching " << coordinator->launchingSerials().size() << ", windows "
            << coordinator->mirrorWindows().size();
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
        alerts.clear();
    }

    // Back for good: the mirror shows the phone.
    const std::size_t made = windows.made.size();
    server->attach(*phone);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return windows.made.size() > made && windows.made.back()->hasSetInitialFrame()
                && !windows.made.back()->renderer().lastPixelBuffer().isNull();
        },
        30s));
    EXPECT_EQ(coordinator->mirrorWindows().value(serial), windows.made.back());
    EXPECT_TRUE(processEventsUntil([&] { return coordinator->launchingSerials().isEmpty(); }, 30s));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

// The link of a start breaks at one of its requests before the device
// monitor reports the phone gone: the request waits at the adb server, the
// phone is unplugged, and the monitor's lists are held until the start has
// made up its mind. The start asks the server, takes the phone for briefly
// away and says nothing; the report then closes its window, and the phone
// plugged in again is mirrored again.
TEST_F(MirrorWindowWithCoordinator, AStartWhoseLinkBreaksBeforeTheMonitorSaysThePhoneLeftRaisesNoAlert) {
    // The monitor's lists reach the coordinator only while nothing holds
    // them; held ones follow in their order.
    struct Gate {
        bool holding = false;
        QList<QList<Device>> held;
    };
    auto gate = std::make_shared<Gate>();
    QObject::disconnect(monitor.get(), &DeviceMonitor::devicesChanged, coordinator.get(), nullptr);
    QObject::connect(monitor.get(), &DeviceMonitor::devicesChanged, coordinator.get(),
                     [gate, coordinator = coordinator.get()](const QList<Device>& devices) {
                         if (gate->holding)
                             gate->held.append(devices);
                         else
                             coordinator->autoMirrorIfNeeded(devices);
                     });
    const auto pauses = [&] {
        const auto& delays = clock.requestedDelays();
        return std::count(delays.begin(), delays.end(), MirrorLauncher::brieflyAwayPause);
    };
    server->detach(serial);
    ASSERT_TRUE(server->waitForState(serial, QString()));
    monitor->start();

    struct Case {
        const char* name;
        QString request; // the start's request that waits at the server, by its beginning
        bool stops;      // the phone stops, instead of being unplugged from the server
    };
    const Case cases[] = {
        {"the mirror tunnel, unplugged", QStringLiteral("reverse:forward:localabstract:scrcpy_"), false},
        {"the mirror server's command, unplugged", QStringLiteral("shell:CLASSPATH="), false},
        {"the mirror tunnel, the phone stops", QStringLiteral("reverse:forward:localabstract:scrcpy_"), true},
    };
    bool stopped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::exchange(stopped, false)) phone->start();
        phone->clearLog();
        // The phone answers the request with a message the server drops:
        // it waits there.
        phone->setFault(TestPhone::Fault::badMagic, c.request);
        server->attach(*phone);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const QStringList services = phone->services();
                return std::any_of(services.begin(), services.end(),
                                   [&](const QString& service) { return service.startsWith(c.request); });
            },
            30s))
            << phone->services().join('\n').toStdString() << alerts.join('\n').toStdString();
        ASSERT_EQ(coordinator->mirrorWindows().size(), 1);
        const std::shared_ptr<MirrorWindow> first = coordinator->mirrorWindows().value(serial);

        gate->holding = true;
        const auto pausesBefore = pauses();
        if (c.stops) {
            phone->stop();
            stopped = true;
        } else {
            server->detach(serial);
        }
        phone->clearFault();
        ASSERT_TRUE(processEventsUntil(
            [&] { return !alerts.isEmpty() || pauses() > pausesBefore || coordinator->launchingSerials().isEmpty(); },
            30s));
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
        EXPECT_EQ(pauses(), pausesBefore + 1);
        EXPECT_EQ(coordinator->mirrorWindows().value(serial), first) << "the window waits with its start";
        // The server no longer tries to reach the stopped phone: it is
        // attached afresh once it runs again.
        if (c.stops) server->detach(serial);

        // The monitor's report comes: the window goes, and the start, its
        // pause over, ends without a word.
        gate->holding = false;
        for (const QList<Device>& devices : std::exchange(gate->held, {})) coordinator->autoMirrorIfNeeded(devices);
        ASSERT_TRUE(processEventsUntil(
            [&] { return !coordinator->knownOnlineDevices().contains(serial) && coordinator->mirrorWindows().isEmpty(); },
            30s));
        ASSERT_TRUE(processEventsUntil(
            [&] {
                clock.advance(100ms);
                return coordinator->launchingSerials().isEmpty();
            },
            30s));
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
        alerts.clear();
    }

    // Back: the mirror shows the phone, in a window of its own.
    const std::size_t made = windows.made.size();
    if (stopped) phone->start();
    server->attach(*phone);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return windows.made.size() > made && windows.made.back()->hasSetInitialFrame()
                && !windows.made.back()->renderer().lastPixelBuffer().isNull();
        },
        30s));
    EXPECT_EQ(coordinator->mirrorWindows().value(serial), windows.made.back());
    for (std::size_t i = 0; i < made; ++i) EXPECT_TRUE(windows.made[i]->isClosed()) << "window " << i;
    EXPECT_TRUE(windows.made.back()->isVisible());
    EXPECT_TRUE(processEventsUntil([&] { return coordinator->launchingSerials().isEmpty(); }, 30s));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

} // namespace
} // namespace veltrane::test
