// The window's phone-state actions against the emulated phone behind the real
// adb server: the keyboard-language switch on the control channel, keep-awake
// in the phone's settings and the ledger, popping the app in front out into
// its own window (the coordinator's app windows are stand-ins), and a new
// frame rate restarting a session the coordinator runs.
#include "Coordinator/ActionFakes.h"
#include "EndMirrorWork.h"
#include "MirrorWindowPhoneFixture.h"
#include "RealMirrorWindows.h"
#include "ServerLedgerShell.h"

#include "ADBKit/PhoneLedger.h"
#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "MirrorEngine/MirrorSession.h"
#include "ScrcpyClient/MirrorOptions.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Mirror/MirrorPhoneState.h"
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"
#include "Veltrane/Gui/Mirror/MirrorPhoneKeys.h"
#include "Veltrane/Gui/Mirror/MirrorWakeUnlock.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"
#include "phone/MirrorServer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Hands out a bare ActivityToken for every activity the window begins, so the window can start its
// activities without anything else being involved.
class NoActivities final : public ActivityInhibitor {
public:
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return std::make_unique<ActivityToken>(); }
};

// The exact four control lines of one language switch: both keys down, then both keys up in
// reverse order. The last line marks that a whole switch has arrived, and only it carries meta=0.
const QStringList ctrlSpace{
    QStringLiteral("key action=down keycode=113 repeat=0 meta=12288"),
    QStringLiteral("key action=down keycode=62 repeat=0 meta=12288"),
    QStringLiteral("key action=up keycode=62 repeat=0 meta=12288"),
    QStringLiteral("key action=up keycode=113 repeat=0 meta=0"),
};
// The down and up a single home press produces on the control channel.
const QStringList home{QStringLiteral("key action=down keycode=3 repeat=0 meta=0"),
                       QStringLiteral("key action=up keycode=3 repeat=0 meta=0")};

// The test plays the coordinator for the window (window, serial, session,
// binding); a coordinator of the program with stand-in app windows answers
// the window's requests for other windows.
class PhoneStateEndToEnd : public MirrorWindowPhoneFixture {
protected:
    void SetUp() override {
        MirrorWindowPhoneFixture::SetUp();
        // Includes the Caps Lock and frame-rate preferences, which tests here change in the
        // window's standard defaults.
        for (const char* key : {"mirror.autoScreenOff", "mirror.keepAwake", "mirror.clipboardSync", "mirror.audioOutput",
                                "mirror.capsSwitchesKeyboard", "mirror.maxFps"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        // Points the program's resources at the fixture's folder for as long as this object lives.
        resourcesFolder = std::make_unique<ScopedEnvironmentVariable>("VELTRANE_RESOURCES", folder.path().toUtf8());
        // The coordinator gets its own defaults and ledger files in the fixture's folder; the
        // window still reads and writes UserDefaults::standard().
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("coordinator.json")));
        ledger = std::make_unique<PhoneStateLedger>(folder.filePath(QStringLiteral("coordinator-ledger.json")),
                                                    serverShell());
        // The coordinator is given fake window factories (ActionWindows), so its app, files,
        // camera and desktop windows are only entries in factory.journal; alerts are collected as
        // text.
        coordinator = std::make_unique<SessionCoordinator>(ADBClient(ADBClient::Config::local()), *defaults, clock,
                                                           *ledger, copies, factory, services);
        coordinator->setAlertSink([this](Alert alert) {
            alerts << alert.text;
        });
    }
    // The window goes first, then the coordinator, then the ledger the coordinator was given.
    void TearDown() override {
        closeWindow();
        coordinator.reset();
        ledger.reset();
        MirrorWindowPhoneFixture::TearDown();
    }

    void open() {
        window = std::make_unique<MirrorWindowController>(QStringLiteral("Galaxy Z Fold5"), clock, activities);
        // No adb-path callback is passed here, unlike the key tests; other windows are requested
        // through the coordinator.
        controls = new MirrorWindowControls(*window, privacy, keymaps, clock);
        controls->phoneState().setPhoneSessions(coordinator.get());
        // The window itself is the connection's context, so the lambda is disconnected once the
        // window is destroyed.
        QObject::connect(window.get(), &MirrorWindowController::toastRequested, window.get(),
                         [this](const QString& text) { toasts << text; });
        window->setDeviceSerial(serial);
        startSession();
        runTask(window->bindControl());
        // The shell log and the toasts are emptied after binding, so tests see only what their own
        // actions cause; the control log is kept.
        phone->clearLog();
        toasts.clear();
    }
    // The control lines from the first of `first` on (empty until it came).
    QStringList controlFrom(const QString& first) const {
        const QStringList lines = control();
        const qsizetype at = lines.indexOf(first);
        return at < 0 ? QStringList() : lines.mid(at);
    }
    qsizetype countOf(const QString& line) const { return control().count(line); }
    // The phone's shell commands, less the ledger's look-up of the phone's
    // own serial and the physical-input watcher.
    QStringList shell() const {
        QStringList commands;
        for (const QString& command : phone->shellCommands())
            if (command != QLatin1String("getprop ro.serialno") && command != QLatin1String("getevent -l"))
                commands << command;
        return commands;
    }
    // The restore commands of this phone's pending stay_awake ledger entries; empty once
    // keep-awake has been given back.
    QStringList stayAwakeEntries() const {
        QStringList keys;
        for (const auto& entry : PhoneLedger::shared().allPending())
            if (entry.serial == serial && entry.key == QLatin1String("stay_awake")) keys << entry.restoreCommand;
        return keys;
    }

    NoActivities activities;
    std::unique_ptr<ScopedEnvironmentVariable> resourcesFolder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<PhoneStateLedger> ledger;
    PhoneCopyJournal copies{QString()};
    ActionWindows factory;
    ActionServices services{&factory};
    std::unique_ptr<SessionCoordinator> coordinator;
    MirrorWindowControls* controls = nullptr;
    QStringList toasts;
    QStringList alerts;
};

TEST_F(PhoneStateEndToEnd, LanguageSwitchSendsCtrlSpaceOnceWithinTheDebounce) {
    open();
    const QString notice = QStringLiteral("🌐 Phone keyboard language switched");
    // Caps Lock asks (unforced); 0.2 s later again: one switch.
    emit window->languageSwitchRequested(false);
    ASSERT_TRUE(processEventsUntil([&] { return controlFrom(ctrlSpace[0]).size() >= 4; }))
        << control().join('\n').toStdString();
    EXPECT_EQ(controlFrom(ctrlSpace[0]).mid(0, 4), ctrlSpace);
    // 200 ms later a second unforced request falls within the debounce: it is dropped, and the
    // toast list is checked without waiting.
    clock.advance(200ms);
    emit window->languageSwitchRequested(false);
    EXPECT_EQ(toasts, QStringList{notice});

    // 0.4 s after the first (0.2 s after the dropped one): a second switch.
    clock.advance(200ms);
    // A forced request 400 ms after the first goes through; the second occurrence of the last
    // control line shows the whole switch arrived.
    controls->phoneState().switchPhoneKeyboardLanguage(true);
    ASSERT_TRUE(processEventsUntil([&] { return countOf(ctrlSpace[3]) == 2; }));
    EXPECT_EQ(toasts, (QStringList{notice, notice}));
    for (const QString& line : ctrlSpace) EXPECT_EQ(countOf(line), 2) << line.toStdString();

    // Caps Lock switching off: Caps Lock does nothing, the Quick Bar's
    // (forced) switch still works.
    UserDefaults::standard().set(QStringLiteral("mirror.capsSwitchesKeyboard"), false);
    // The clock is moved a full second on either side, so the Caps Lock request is outside any
    // debounce and only the preference stops it.
    clock.advance(1s);
    emit window->languageSwitchRequested(false);
    clock.advance(1s);
    EXPECT_EQ(toasts.size(), 2);
    // The forced switch ignores that preference: a third switch arrives and a third toast is
    // shown.
    controls->phoneState().switchPhoneKeyboardLanguage(true);
    ASSERT_TRUE(processEventsUntil([&] { return countOf(ctrlSpace[3]) == 3; }));
    EXPECT_EQ(toasts.size(), 3);
    // Nothing of it went through the phone's shell.
    EXPECT_TRUE(shell().isEmpty()) << shell().join('\n').toStdString();
    // The standard defaults are shared with later tests, so the preference is removed here as
    // well.
    UserDefaults::standard().remove(QStringLiteral("mirror.capsSwitchesKeyboard"));
}

TEST_F(PhoneStateEndToEnd, KeepAwakeOffRestoresThePhoneAndOnHoldsItAgain) {
    // These values exist before binding, so keep-awake has something to save and later give back.
    phone->shell().setSetting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"), QStringLiteral("0"));
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("screen_off_timeout"), QStringLiteral("30000"));
    open();
    // Bound with keep-awake on (the default): held, and in the ledger.
    ASSERT_TRUE(window->isStayOn());
    ASSERT_EQ(stayAwakeEntries().size(), 1);
    EXPECT_EQ(phone->shell().setting(QStringLiteral("system"), QStringLiteral("screen_off_timeout")),
              QStringLiteral("2147483647"));

    // Turning it off stores false, sends one shell command that stops stay-on and writes back the
    // saved values, and clears the ledger entry.
    runTask(controls->phoneState().toggleStayOnAsync());
    EXPECT_FALSE(window->isStayOn());
    EXPECT_EQ(UserDefaults::standard().boolValue(QStringLiteral("mirror.keepAwake")), std::optional<bool>(false));
    EXPECT_EQ(shell(), QStringList{QStringLiteral("svc power stayon false; settings put global stay_on_while_plugged_in "
                                                  "0; settings put system screen_off_timeout 30000")});
    EXPECT_EQ(phone->shell().setting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in")),
              QStringLiteral("0"));
    EXPECT_EQ(phone->shell().setting(QStringLiteral("system"), QStringLiteral("screen_off_timeout")),
              QStringLiteral("30000"));
    EXPECT_TRUE(stayAwakeEntries().isEmpty());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🌙 Keep Awake: OFF — normal sleep timeout")});

    phone->clearLog();
    // The control log was not cleared, so a baseline count is taken to detect one new power-mode
    // line.
    const qsizetype powerBefore = countOf(QStringLiteral("set-screen-power-mode mode=2"));
    runTask(controls->phoneState().toggleStayOnAsync());
    EXPECT_TRUE(window->isStayOn());
    EXPECT_EQ(UserDefaults::standard().boolValue(QStringLiteral("mirror.keepAwake")), std::optional<bool>(true));
    // Turning it on reads both settings first, then sends one combined command to set and hold
    // them.
    EXPECT_EQ(shell(), (QStringList{QStringLiteral("settings get global stay_on_while_plugged_in"),
                                    QStringLiteral("settings get system screen_off_timeout"),
                                    QStringLiteral("settings put global stay_on_while_plugged_in 7; settings put system "
                                                   "screen_off_timeout 2147483647; svc power stayon true; input "
                                                   "keyevent 224")}));
    // The new ledger entry restores the values just read.
    EXPECT_EQ(stayAwakeEntries(),
              QStringList{QStringLiteral("svc power stayon false; settings put global stay_on_while_plugged_in 0; "
                                         "settings put system screen_off_timeout 30000")});
    // The panel is put back to normal, then the notice.
    ASSERT_TRUE(processEventsUntil(
        [&] { return countOf(QStringLiteral("set-screen-power-mode mode=2")) == powerBefore + 1; }));
    EXPECT_EQ(toasts.last(), QStringLiteral("☀️ Keep Awake: ON — phone will stay awake"));
    UserDefaults::standard().remove(QStringLiteral("mirror.keepAwake"));
}

TEST_F(PhoneStateEndToEnd, PopOutMovesTheChatAppIntoAWindowAndThenGoesHome) {
    phone->shell().setForegroundActivity(QStringLiteral("org.telegram.messenger/.DefaultIcon"));
    open();
    // The foreground app is found with the dumpsys query, named in the toast, made as an app
    // window and launched through the fake factory; the phone then goes home.
    runTask(controls->phoneState().popOutCurrentAppAsync());
    ASSERT_FALSE(shell().isEmpty());
    EXPECT_EQ(shell().first(), QStringLiteral("dumpsys activity activities | grep -m1 topResumedActivity"));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🪟 Popping out Messenger…")});
    const QStringList journal = factory.journal->events;
    EXPECT_TRUE(journal.contains(QStringLiteral("app make Messenger %1 org.telegram.messenger dpi=320").arg(serial)))
        << journal.join('\n').toStdString();
    EXPECT_TRUE(journal.contains(
        QStringLiteral("launch org.telegram.messenger %1 2560x1440 dpi=320 desktop=0 audio=1").arg(serial)))
        << journal.join('\n').toStdString();
    // Home is pressed over the control channel, so the wait goes on the control log.
    ASSERT_TRUE(processEventsUntil([&] { return controlFrom(home[0]).size() >= 2; })) << control().join('\n').toStdString();
    EXPECT_EQ(controlFrom(home[0]), home);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

TEST_F(PhoneStateEndToEnd, PopOutLeavesTheLauncherAnUnknownScreenAndAFailedLaunchAlone) {
    open();
    struct Case {
        QString foreground;
        QString toast;
    };
    const Case cases[] = {
        {QStringLiteral("com.sec.android.app.launcher/.activities.LauncherActivity"),
         QStringLiteral("Open an app first, then pop it out")},
        {QStringLiteral("com.android.launcher3/.uioverrides.QuickstepLauncher"),
         QStringLiteral("Open an app first, then pop it out")},
        {QString(), QStringLiteral("Couldn't tell which app is open")},
    };
    // Each case gives its own toast and makes no app window: two launchers and an empty
    // foreground.
    for (const Case& c : cases) {
        phone->shell().setForegroundActivity(c.foreground);
        toasts.clear();
        runTask(controls->phoneState().popOutCurrentAppAsync());
        EXPECT_EQ(toasts, QStringList{c.toast}) << c.foreground.toStdString();
    }
    EXPECT_TRUE(factory.apps.empty());

    // The app's window does not open: the phone's screen stays where it is.
    factory.launchFailure = [] { throw SarnoltError::unimplemented(QStringLiteral("no virtual display")); };
    phone->shell().setForegroundActivity(QStringLiteral("com.example.notes/.NoteList"));
    toasts.clear();
    runTask(controls->phoneState().popOutCurrentAppAsync());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🪟 Popping out Notes…")});
    EXPECT_EQ(factory.apps.size(), 1u);
    EXPECT_EQ(alerts.size(), 1);
    // A later control message shows everything before it has arrived.
    controls->phoneState().switchPhoneKeyboardLanguage(true);
    ASSERT_TRUE(processEventsUntil([&] { return countOf(ctrlSpace[3]) == 1; }));
    EXPECT_EQ(countOf(home[0]), 0) << control().join('\n').toStdString();
}

TEST_F(PhoneStateEndToEnd, TheOtherWindowsComeFromTheCoordinatorAndDisconnectingDropsThePhone) {
    phone->shell().setForegroundActivity(QStringLiteral("org.telegram.messenger/.DefaultIcon"));
    open();
    // Waits for a journal line, since the coordinator makes these windows asynchronously.
    const auto journalHas = [&](const QString& line) {
        return processEventsUntil([&] { return factory.journal->events.contains(line); });
    };
    controls->phoneState().openFiles();
    EXPECT_TRUE(journalHas(QStringLiteral("files %1 show").arg(serial))) << factory.journal->events.join('\n').toStdString();
    controls->phoneState().openCamera();
    EXPECT_TRUE(journalHas(QStringLiteral("camera restart")));
    controls->phoneState().openDesktop();
    EXPECT_TRUE(journalHas(QStringLiteral("desktop %1 1920x1080 dpi=400 audio=1").arg(serial)))
        << factory.journal->events.join('\n').toStdString();
    // Asked again, the files window is brought forward, not made twice.
    ASSERT_TRUE(controls->more().perform(WindowCommand::openFiles));
    EXPECT_EQ(factory.files.size(), 1u);
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join('\n').toStdString();

    // The pop-up says so at once; the coordinator finds the app in front.
    controls->phoneState().popUpCurrentApp();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🪟 Popping out app into a computer window…")});
    EXPECT_TRUE(journalHas(QStringLiteral("launch org.telegram.messenger %1 2560x1440 dpi=320 desktop=0 audio=0").arg(serial)))
        << factory.journal->events.join('\n').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();

    // Disconnecting drops the phone's (network) link to the adb server.
    controls->phoneState().disconnectPhone();
    // The adb server can take a while to drop the device, so the wait allows 20 s; the server's
    // device list is printed on failure.
    EXPECT_TRUE(processEventsUntil([&] { return !server->deviceState(serial); }, 20s))
        << server->devicesText().toStdString();
}

TEST_F(PhoneStateEndToEnd, TheScreenStateComesFromThePhonesWakefulness) {
    open();
    // Only "Awake" counts as screen on; the other three wakefulness values count as off.
    const std::pair<const char*, bool> cases[] = {{"Awake", false}, {"Asleep", true}, {"Dozing", true}, {"Dreaming", true}};
    for (const auto& [wakefulness, off] : cases) {
        phone->shell().setWakefulness(QString::fromLatin1(wakefulness));
        EXPECT_EQ(runTask(controls->wakeUnlock().queryDeviceScreenOff(serial)), off) << wakefulness;
    }
    // The screen state comes from dumpsys power, the first command after binding.
    EXPECT_EQ(shell().first(), QStringLiteral("dumpsys power"));
}

// The frame rate: the coordinator runs the session; a new rate restarts it
// once at that rate, and says nothing.
class FrameRateEndToEnd : public MirrorPhoneFixture {
protected:
    void SetUp() override {
        MirrorPhoneFixture::SetUp();
        resourcesFolder = std::make_unique<ScopedEnvironmentVariable>("VELTRANE_RESOURCES", folder.path().toUtf8());
        // The coordinator here shares UserDefaults::standard() with the window, which is where
        // changeFps stores the rate.
        UserDefaults::standard().set(QStringLiteral("mirror.codec"), QStringLiteral("h264"));
        UserDefaults::standard().remove(QStringLiteral("mirror.maxFps"));
        // A single small display for the session to mirror.
        phone->shell().setDisplays({{0, QStringLiteral("ON"), 320, 720, 0}});
        ledger = std::make_unique<PhoneStateLedger>(folder.filePath(QStringLiteral("phone-state.json")), serverShell());
        coordinator = std::make_unique<SessionCoordinator>(ADBClient(ADBClient::Config::local()),
                                                           UserDefaults::standard(), clock, *ledger, copies, windows,
                                                           services);
        coordinator->setAlertSink([this](Alert alert) {
            alerts << alert.informativeText;
        });
    }
    void TearDown() override {
        // A start or restart still on its way ends first: it may still make
        // or restart a window.
        if (coordinator) endMirrorWork(*coordinator);
        // Every window the coordinator made is closed and awaited, each wait allowed 30 s, before
        // the coordinator is destroyed.
        for (const auto& window : windows.made) {
            window->close();
            runTask(window->closed(), 30s);
        }
        coordinator.reset();
        windows.made.clear();
        ledger.reset();
        UserDefaults::standard().remove(QStringLiteral("mirror.codec"));
        UserDefaults::standard().remove(QStringLiteral("mirror.maxFps"));
        MirrorPhoneFixture::TearDown();
    }

    ManualClock clock;
    std::unique_ptr<ScopedEnvironmentVariable> resourcesFolder;
    std::unique_ptr<PhoneStateLedger> ledger;
    PhoneCopyJournal copies{QString()};
    RealWindows windows;
    CoordinatorServices services;
    std::unique_ptr<SessionCoordinator> coordinator;
    QStringList alerts;
};

TEST_F(FrameRateEndToEnd, ANewRateRestartsTheSessionOnceAtThatRate) {
    const QList<Device> devices = runTask(client().listDevices());
    ASSERT_EQ(devices.size(), 1);
    // Starting the session through the coordinator can take time, hence the 30 s limit; any alerts
    // are printed if no window was made.
    runTask(coordinator->startMirror(devices.first(), true), 30s);
    ASSERT_EQ(windows.made.size(), 1u) << alerts.join('\n').toStdString();
    MirrorWindowController& window = *windows.made[0];
    // The window's keyboard has to exist before the test goes on; the wait allows 30 s.
    ASSERT_TRUE(processEventsUntil([&] { return window.uhidKeyboard() != nullptr; }, 30s));
    ASSERT_EQ(mirror->runs().size(), 1);
    // The window's controls are one of its Qt children and are found by type.
    auto* controls = window.findChild<MirrorWindowControls*>();
    ASSERT_NE(controls, nullptr);
    // Restarts are routed through the coordinator that made the window.
    controls->phoneState().setPhoneSessions(coordinator.get());
    QStringList toasts;
    // Heard only while this function runs: the window outlives it.
    QObject listening;
    QObject::connect(&window, &MirrorWindowController::toastRequested, &listening,
                     [&toasts](const QString& text) { toasts << text; });

    // A spy, not a flag of this function's: a restart that outlives a failed
    // wait ends after the function has returned.
    QSignalSpy finished(coordinator.get(), &SessionCoordinator::relaunchFinished);
    // The restarting flag and the stored rate are both set by the time changeFps returns.
    controls->phoneState().changeFps(24);
    EXPECT_TRUE(window.isRestarting());
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("mirror.maxFps")), std::optional<qint64>(24));
    // The wait ends only when the coordinator has reported the relaunch and the window has cleared
    // its restarting flag.
    ASSERT_TRUE(processEventsUntil([&] { return !finished.isEmpty() && !window.isRestarting(); }, 30s));
    const auto runs = mirror->runs();
    ASSERT_EQ(runs.size(), 2) << alerts.join('\n').toStdString();
    // The first run is stopped and the second was started with max_fps 24; any failure prints the
    // second run's option keys.
    EXPECT_FALSE(runs[0].running);
    EXPECT_EQ(runs[1].options.value(QStringLiteral("max_fps")), QStringLiteral("24"))
        << QStringList(runs[1].options.keys()).join(' ').toStdString();
    // The restart shows no toast, leaves the window open and raises no alert.
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join('\n').toStdString();
    EXPECT_FALSE(window.isClosed());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

} // namespace
} // namespace veltrane::test
