/*
 * Drives AppDelegate through a FakeServices that logs each call as a short string, so every test
 * checks the order and content of that log. A ManualClock controls time: the tests advance it to
 * reach the sweep delay and the quit bound. drain() runs queued Qt events, because device lists
 * and server health reach the services only after the event loop turns. Most tests build a fresh
 * FakeServices and AppDelegate inside their loop so no call log carries over. The last test checks
 * hasShownWindows against real widgets.
 */
#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/App/AppDelegate.h"
#include "Veltrane/App/ProgramWindows.h"

#include <QCoreApplication>
#include <QMenu>
#include <QWidget>
#include <QStringList>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

// Builds a test phone that is online over USB with SDK 34 unless told otherwise; the lists the
// delegate compares differ only in the fields set here.
Device phone(const QString& id, Device::State state = Device::State::online, qint64 sdk = 34,
             const QString& maker = QStringLiteral("Google")) {
    Device d;
    d.id = id;
    d.model = QStringLiteral("Pixel");
    d.manufacturer = maker;
    d.androidSDK = sdk;
    d.transport = Device::Transport::usb;
    d.state = state;
    return d;
}

// Records every call in order; the shutdown can be held open.
class FakeServices final : public AppDelegate::Services {
public:
    // Each entry names one service call; startMirror and syncWaitingWindow also carry their
    // arguments, with booleans printed as 1 or 0 through arg.
    QStringList calls;
    bool installed = false;
    bool sessionWindows = false;
    bool mirrorWindow = false;
    bool holdShutdown = false;
    // A list handed to the sessions opens a mirror window.
    bool autoMirrorOpensAWindow = false;
    QList<Device> list;
    // Every list handed to autoMirrorIfNeeded, in order, so tests can count deliveries and inspect
    // the fields that got through.
    QList<QList<Device>> autoMirrored;
    QList<DeviceMonitor::ServerHealth> healths;

    bool runsInstalled() const override { return installed; }
    void requestNotificationPermission() override { calls << QStringLiteral("permission"); }
    void startMonitor() override { calls << QStringLiteral("monitor"); }
    void startMediaBridge() override { calls << QStringLiteral("media"); }
    void refreshHandsFree() override { calls << QStringLiteral("handsFree"); }
    void startWirelessDiscovery() override { calls << QStringLiteral("wireless"); }
    void startGameControllers() override { calls << QStringLiteral("gameControllers"); }
    void startPrivacyMonitoring() override { calls << QStringLiteral("privacy"); }
    bool hasSessionWindows() const override { return sessionWindows; }
    // Records the sweep and completes without suspending.
    QCoro::Task<void> sweepStaleScrcpyServers() override {
        calls << QStringLiteral("sweep");
        co_return;
    }
    void setServerHealth(const DeviceMonitor::ServerHealth& health) override {
        calls << QStringLiteral("health");
        healths << health;
    }
    void autoMirrorIfNeeded(const QList<Device>& devices) override {
        calls << QStringLiteral("autoMirror");
        autoMirrored << devices;
        // Opens a session window in response to the list, which lets the sweep test see a window
        // that appears only after the first list arrives.
        if (autoMirrorOpensAWindow) sessionWindows = true;
    }
    void updatePhotoDrop(const QList<Device>&) override { calls << QStringLiteral("photoDrop"); }
    QCoro::Task<void> shutdownEverything() override {
        // While holdShutdown is set, the loop below keeps sleeping one second on the injected
        // clock, so the shutdown finishes only after a test clears the flag and advances time;
        // clock must be set before a held shutdown runs.
        calls << QStringLiteral("shutdown");
        while (holdShutdown) co_await clock->sleep(1000ms);
        calls << QStringLiteral("shutdownDone");
    }
    bool bringFirstMirrorWindowForward() override {
        if (mirrorWindow) calls << QStringLiteral("front");
        return mirrorWindow;
    }
    QCoro::Task<void> startMirror(Device device, bool userInitiated) override {
        calls << QStringLiteral("start:%1:%2").arg(device.id).arg(userInitiated);
        co_return;
    }
    void syncWaitingWindow(bool hasOnline) override { calls << QStringLiteral("waiting:%1").arg(hasOnline); }
    void activateApplication() override { calls << QStringLiteral("activate"); }
    QList<Device> devices() const override { return list; }

    // Dereferenced only by a held shutdown; fakes built inside a test leave it null unless they
    // also set holdShutdown.
    ManualClock* clock = nullptr;
};

class AppDelegateTest : public ::testing::Test {
protected:
    // The fixture's own fake gets the clock so a held shutdown could sleep on it.
    void SetUp() override { services.clock = &clock; }
    // Runs queued events once: device lists and server health reach the services only from the
    // event loop, so assertions on them come after this.
    void drain() { QCoreApplication::processEvents(); }

    ManualClock clock;
    FakeServices services;
    // Built after clock and services because members initialize in declaration order and the
    // delegate is given both.
    AppDelegate delegate{services, clock};
};

} // namespace

TEST_F(AppDelegateTest, StartsTheServicesInOrderAndPermissionOnlyWhenInstalled) {
    // One run as a plain launch and one installed; only the installed run asks for notification
    // permission, and it asks before the monitor starts.
    for (const bool installed : {false, true}) {
        FakeServices fake;
        fake.installed = installed;
        AppDelegate starting(fake, clock);
        starting.applicationDidFinishLaunching();
        starting.applicationDidFinishLaunching(); // once only
        QStringList expected{QStringLiteral("monitor"), QStringLiteral("media"), QStringLiteral("handsFree"),
                             QStringLiteral("wireless"), QStringLiteral("gameControllers"), QStringLiteral("privacy")};
        if (installed) expected.prepend(QStringLiteral("permission"));
        EXPECT_EQ(fake.calls, expected) << "installed " << installed;
    }
}

// The sweep falls due 1500 ms after launch and the first list, both at time zero: at 1499 ms
// nothing has run, and at 1500 ms the delegate checks hasSessionWindows, sweeps only when it is
// false, and reports the outcome through sweepFinished.
TEST_F(AppDelegateTest, SweepsAfterTheDelayUnlessAWindowOpened) {
    for (const bool windowOpened : {false, true}) {
        FakeServices fake;
        AppDelegate starting(fake, clock);
        std::optional<bool> swept;
        QObject::connect(&starting, &AppDelegate::sweepFinished, [&](bool s) { swept = s; });
        starting.applicationDidFinishLaunching();
        // The first list is published before the delay runs out, so the sweep has no list to wait
        // for when it falls due.
        starting.devicesPublished({phone(QStringLiteral("A"))});
        drain();
        clock.advance(1499ms);
        EXPECT_FALSE(fake.calls.contains(QStringLiteral("sweep")));
        EXPECT_FALSE(swept.has_value());
        // Set just before the due moment, which proves the window check happens when the sweep
        // runs and not when it was scheduled.
        fake.sessionWindows = windowOpened;
        clock.advance(1ms);
        drain();
        ASSERT_TRUE(swept.has_value());
        EXPECT_EQ(*swept, !windowOpened);
        EXPECT_EQ(fake.calls.contains(QStringLiteral("sweep")), !windowOpened);
    }
}

// A machine slow to list the phones: the sweep waits for the first list, and
// a mirror that list opens keeps its server.
TEST_F(AppDelegateTest, ASweepDueBeforeTheFirstListWaitsForItAndItsSessions) {
    for (const bool listOpensAWindow : {false, true}) {
        SCOPED_TRACE(listOpensAWindow ? "the list opens a mirror" : "the list opens nothing");
        FakeServices fake;
        AppDelegate starting(fake, clock);
        std::optional<bool> swept;
        QObject::connect(&starting, &AppDelegate::sweepFinished, [&](bool s) { swept = s; });
        starting.applicationDidFinishLaunching();
        // Well past the 1500 ms delay with no list yet: the sweep stays pending instead of
        // running.
        clock.advance(5000ms);
        drain();
        EXPECT_FALSE(swept.has_value());
        EXPECT_FALSE(fake.calls.contains(QStringLiteral("sweep")));
        // Cleared so the index check below counts the list's calls from zero.
        fake.calls.clear();
        // The sessions see the list before the sweep looks for their windows.
        fake.autoMirrorOpensAWindow = listOpensAWindow;
        starting.devicesPublished({phone(QStringLiteral("A"))});
        drain();
        ASSERT_TRUE(swept.has_value());
        EXPECT_EQ(*swept, !listOpensAWindow);
        // autoMirror at index 0 shows the sessions got the list before the sweep ran, so a window
        // they open spares the servers.
        EXPECT_EQ(fake.calls.indexOf(QStringLiteral("autoMirror")), 0);
        EXPECT_EQ(fake.calls.contains(QStringLiteral("sweep")), !listOpensAWindow);
        // Later lists sweep nothing more.
        swept.reset();
        // A later list, even an empty one, must not start another sweep.
        starting.devicesPublished({});
        drain();
        EXPECT_FALSE(swept.has_value());
    }
}

TEST_F(AppDelegateTest, HealthIsHandedOnLaterAndOnlyWhenItChanged) {
    // The first value is not handed on inside the publishing call; it arrives only on drain.
    delegate.serverHealthPublished(DeviceMonitor::ServerHealth::ok());
    EXPECT_TRUE(services.healths.isEmpty()) << "never inside the monitor's own notification";
    drain();
    // Each value is compared with the last one handed on, even across the earlier drain: this ok
    // matches and is dropped, as is the repeated failed a, while failed b differs by its message.
    delegate.serverHealthPublished(DeviceMonitor::ServerHealth::ok());
    delegate.serverHealthPublished(DeviceMonitor::ServerHealth::failed(QStringLiteral("a")));
    delegate.serverHealthPublished(DeviceMonitor::ServerHealth::failed(QStringLiteral("a")));
    delegate.serverHealthPublished(DeviceMonitor::ServerHealth::failed(QStringLiteral("b")));
    delegate.serverHealthPublished(DeviceMonitor::ServerHealth::restarting());
    drain();
    const QList<DeviceMonitor::ServerHealth> expected{
        DeviceMonitor::ServerHealth::ok(), DeviceMonitor::ServerHealth::failed(QStringLiteral("a")),
        DeviceMonitor::ServerHealth::failed(QStringLiteral("b")), DeviceMonitor::ServerHealth::restarting()};
    // Four of the six publications survive, in publishing order.
    EXPECT_EQ(services.healths, expected);
}

TEST_F(AppDelegateTest, DeviceListsAreHandedOnWhenAnyFieldChanged) {
    // SDK 0 and an empty maker, so the next lists can change one field at a time.
    const QList<Device> first{phone(QStringLiteral("A"), Device::State::online, 0, {})};
    delegate.devicesPublished(first);
    delegate.devicesPublished(first);
    delegate.devicesPublished({phone(QStringLiteral("A"), Device::State::online, 34, {})}); // SDK filled in
    delegate.devicesPublished({phone(QStringLiteral("A"), Device::State::online, 34, QStringLiteral("Google"))});
    delegate.devicesPublished({phone(QStringLiteral("A"), Device::State::online, 34, QStringLiteral("Google"))});
    delegate.devicesPublished({phone(QStringLiteral("A"), Device::State::offline, 34, QStringLiteral("Google"))});
    // Nothing reaches the services until the event loop runs.
    EXPECT_TRUE(services.autoMirrored.isEmpty());
    drain();
    // Six publications with two repeats leave four: the first, the SDK change, the maker change
    // and the state change.
    ASSERT_EQ(services.autoMirrored.size(), 4);
    EXPECT_EQ(services.autoMirrored[1].first().androidSDK, 34);
    EXPECT_EQ(services.autoMirrored[3].first().state, Device::State::offline) << "phones in every state are handed on";
    // Each list goes to the coordinator, then to the photo drop.
    EXPECT_EQ(services.calls.mid(0, 4), (QStringList{QStringLiteral("autoMirror"), QStringLiteral("photoDrop"),
                                                     QStringLiteral("autoMirror"), QStringLiteral("photoDrop")}));
}

TEST_F(AppDelegateTest, ReopenTable) {
    struct Case {
        const char* name;
        bool visible;
        bool mirrorWindow;
        QList<Device> devices;
        QStringList expected;
    };
    // Cases follow the delegate's order of preference: visible windows end it, then an existing
    // mirror window, then starting the first online phone (the unauthorized X is skipped for A,
    // and B is never reached), then activating and showing the waiting window with no online
    // phone.
    const QList<Case> cases{
        {"visible windows: nothing", true, true, {phone(QStringLiteral("A"))}, {}},
        {"a mirror window comes front", false, true, {phone(QStringLiteral("A"))}, {QStringLiteral("front")}},
        {"the first online phone starts, user-initiated",
         false,
         false,
         {phone(QStringLiteral("X"), Device::State::unauthorized), phone(QStringLiteral("A")), phone(QStringLiteral("B"))},
         {QStringLiteral("start:A:1")}},
        {"no online phone: the waiting window",
         false,
         false,
         {phone(QStringLiteral("X"), Device::State::offline), phone(QStringLiteral("Y"), Device::State::unauthorized)},
         {QStringLiteral("activate"), QStringLiteral("waiting:0")}},
    };
    // Each case uses its own fake and delegate so calls from one case cannot leak into the next.
    for (const Case& c : cases) {
        FakeServices fake;
        fake.mirrorWindow = c.mirrorWindow;
        fake.list = c.devices;
        AppDelegate reopening(fake, clock);
        reopening.reopen(c.visible);
        drain();
        EXPECT_EQ(fake.calls, c.expected) << c.name;
    }
}

TEST_F(AppDelegateTest, QuitAnswersAfterTheShutdownOrAtTheBound) {
    int answered = 0;
    // The fixture's fake does not hold, so the shutdown runs through and the callback has fired
    // once by the drain.
    delegate.applicationShouldTerminate([&] { ++answered; });
    drain();
    EXPECT_EQ(answered, 1) << "an empty shutdown answers at once";
    EXPECT_TRUE(services.calls.contains(QStringLiteral("shutdownDone")));

    FakeServices hung;
    // This fake needs the clock because its held shutdown sleeps on it.
    hung.clock = &clock;
    hung.holdShutdown = true;
    AppDelegate stuck(hung, clock);
    int stuckAnswers = 0;
    stuck.applicationShouldTerminate([&] { ++stuckAnswers; });
    stuck.applicationShouldTerminate([&] { ++stuckAnswers; }); // a second request is ignored
    // The bound is 5000 ms: one millisecond short, no answer yet.
    clock.advance(4999ms);
    EXPECT_EQ(stuckAnswers, 0);
    clock.advance(1ms);
    EXPECT_EQ(stuckAnswers, 1) << "the quit ends at the bound";
    // Releasing the hold and advancing past the next one-second sleep lets the shutdown finish,
    // yet the answer count stays at one.
    hung.holdShutdown = false;
    clock.advance(2000ms);
    drain();
    EXPECT_EQ(stuckAnswers, 1) << "a late shutdown does not answer twice";
}

// A second launch asks whether a window of the program is up: the panel
// window (no tray) is, and then nothing else is brought forward; a menu or a
// popup is not a window a person went back to.
TEST(ProgramWindows, AReopenCountsTheWindowsOnScreenOnly) {
    // The menu and the popup are shown first and must not count; only the plain top-level widget
    // does.
    QWidget panel;
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    QWidget popup(nullptr, Qt::Popup);
    // Guards against windows left up by earlier tests in the same process, which would make the
    // checks below meaningless.
    ASSERT_FALSE(hasShownWindows()) << "no window is up before the test";
    menu.popup(QPoint(10, 10));
    popup.show();
    EXPECT_FALSE(hasShownWindows());
    panel.show();
    EXPECT_TRUE(hasShownWindows());
    // Asking many times gives the same answer, so the query does not change its own result.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(hasShownWindows()) << "asked again: " << i;
    panel.hide();
    // Hiding the panel leaves only the menu and popup, which again count as no window.
    EXPECT_FALSE(hasShownWindows());
}
