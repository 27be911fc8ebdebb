// Phone notifications end to end: the program's companion bridge, battery
// monitor and provisioning against the companion app on the emulated phone,
// through the real adb server, with desktop notifications on a private bus.
#include "PhoneFixture.h"

#include "Notifications/CompanionFakes.h"
#include "Notifications/FakeNotificationServer.h"
#include "phone/CompanionApp.h"
#include "phone/MirrorServer.h"

#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Notifications/linux/FreedesktopNotifications.h"
#include "Veltrane/Core/Calls/CallAudioTunnel.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Gui/Calls/CallPillView.h"
#include "Veltrane/Gui/Calls/CallWindows.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"
#include "Veltrane/Core/Common/NotificationCenter.h"

#include "TestSupport/KeptAlive.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QBuffer>
#include <QJsonArray>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

namespace veltrane::test {
namespace {

using Kind = NotificationBridge::Status::Kind;

// Fixture for each test: on top of PhoneFixture's emulated phone and adb server, it runs a private
// D-Bus with a fake notification server, a desktop notifier, defaults, a presenter, the companion
// app and a bridge. Tests drive the companion app and then watch the fake server's notifications
// and the app's received commands.
class CompanionEndToEnd : public PhoneFixture {
protected:
    void SetUp() override {
        // Runs first because the phone, its serial and the adb server used below come from the
        // base fixture.
        PhoneFixture::SetUp();
        ASSERT_TRUE(dbus.isRunning()) << dbus.error().toStdString();
        // The fake server and the program's notifier get separate bus connections, so the
        // notifications go over the bus between two clients.
        server_ = std::make_unique<FakeNotificationServer>(dbus.connect("notifications"));
        ASSERT_TRUE(server_->start());
        desktop = std::make_unique<FreedesktopNotifications>(dbus.connect("program"));
        // The defaults file lives in the temporary folder, so no test reads or leaves settings
        // elsewhere.
        defaults = std::make_unique<UserDefaults>(folder.filePath("defaults.json"));
        presenter = std::make_unique<NotificationManager>(*desktop, clock);
        app = std::make_unique<CompanionApp>(*phone, true);
        // With access granted the bridge can reach connected; the install test withdraws it to see
        // needsAccess.
        app->grantNotificationAccess(true);
        // Last, because the bridge's environment points at the defaults and presenter built above.
        makeBridge();
    }

    void TearDown() override {
        // An empty device list ends the phone's link and its adb forward, as the first test
        // checks; it runs while the bridge and companion app exist and before the base fixture's
        // teardown.
        if (bridge) bridge->sync({});
        // The bridge goes before the companion app it talks to.
        bridge.reset();
        app.reset();
        PhoneFixture::TearDown();
    }

    void makeBridge() {
        // Only the shared pieces are replaced, so the bridge keeps its other defaults but runs on
        // the fixture's manual clock, defaults and presenter.
        NotificationBridge::Environment env = NotificationBridge::defaultEnvironment();
        env.defaults = defaults.get();
        env.clock = &clock;
        env.presenter = presenter.get();
        env.iconFolder = folder.filePath("vlt-icons");
        // installCompanion looks for resources/companion.apk under this folder; the install tests
        // create or leave out that file to choose the outcome.
        env.resourcesFolder = folder.filePath("resources");
        bridge = std::make_unique<NotificationBridge>(env);
        // The back-link lets desktop actions such as a reply or "Clear on Phone" reach the bridge
        // and go to the phone as commands.
        presenter->setBridge(bridge.get());
    }

    // A call manager's ways out through the bridge to this phone, the only one
    // online; no sounds. Its windows (below) have a 1280 × 800 screen.
    CallManager::Environment callEnvironment() {
        CallManager::Environment env = CallManager::defaultEnvironment();
        env.clock = &clock;
        // Commands go out through the bridge's link to the given phone serial.
        env.send = [this](const QJsonObject& command, const QString& to) { bridge->send(command, to); };
        env.companionConnected = [this](const QString& to) { return bridge->isConnected(to); };
        env.triggerAction = [this](const QString& to, const QString& key, int index) { bridge->triggerAction(to, key, index); };
        // Always the fixture's serial, whatever the bridge's statuses say.
        env.firstOnlinePhone = [this]() -> std::optional<QString> { return serial; };
        env.playSound = [](const QString&) {};
        return env;
    }
    static CallWindows::Makers callWindowMakers() {
        CallWindows::Makers makers;
        // Panels are built by CallPillView, so tests can check that a panel appears and goes.
        makers.makePanel = [](CallModel& model) -> QWidget* { return CallPillView::makePanel(model); };
        makers.placementArea = [] { return QRect(0, 0, 1280, 800); };
        return makers;
    }

    Device device() const {
        Device d;
        d.id = serial;
        d.model = "SM-F946B";
        // Online is what makes sync and the battery monitor treat it as a reachable phone.
        d.state = Device::State::online;
        return d;
    }

    // value() on a missing serial gives a default Status, so this yields its text rather than
    // failing.
    QString status() const { return bridge->statuses().value(serial).text(); }
    bool waitForStatus(Kind kind, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // The contains check is needed because a missing serial yields a default Status whose kind
        // could already equal the one awaited.
        return processEventsUntil([&] { return bridge->statuses().value(serial).kind == kind && bridge->statuses().contains(serial); },
                                  limit);
    }
    bool waitForNotifications(int n) {
        // Exact equality: if more notifications arrive than n, the wait runs out and fails.
        return processEventsUntil([&] { return server_->notifications.size() == n; }, std::chrono::seconds(20));
    }
    bool waitForCommands(int n) {
        // Exact count, as above; commands accumulate over the test, so n is the running total.
        return processEventsUntil([&] { return app->commands().size() == n; }, std::chrono::seconds(20));
    }
    static QJsonObject posted(const QString& key, const QString& title, const QString& text, bool canReply = false) {
        // The key is what the bridge sends back in reply and dismiss commands; canReply decides
        // whether the desktop notification can take a reply.
        return {{"type", "posted"}, {"key", key}, {"pkg", "com.whatsapp"}, {"app", "WhatsApp"}, {"title", title},
                {"text", text}, {"canReply", canReply}, {"category", "msg"}};
    }
    // The bridge's forwards the adb server holds.
    QStringList bridgeForwards() {
        // Lists every forward the adb server holds; only those naming the bridge's socket are
        // kept, so forwards of other clients don't count.
        const auto listed = server->adb({"forward", "--list"});
        QStringList lines;
        for (const QString& line : QString::fromUtf8(listed.out).split('\n', Qt::SkipEmptyParts))
            if (line.contains("veltrane-bridge")) lines << line;
        return lines;
    }

    QTemporaryDir folder;
    ManualClock& clock = veltrane::test::keptAlive<ManualClock>(); // waits of stopped loops may still hold it
    PrivateDbus dbus;
    // Trailing underscore keeps it apart from the base fixture's adb server, used in
    // bridgeForwards.
    std::unique_ptr<FakeNotificationServer> server_;
    std::unique_ptr<FreedesktopNotifications> desktop;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<NotificationManager> presenter;
    std::unique_ptr<CompanionApp> app;
    std::unique_ptr<NotificationBridge> bridge;
    // Outlives the call managers of the tests.
    CallWindows callWindows{callWindowMakers()};
};

TEST_F(CompanionEndToEnd, NotificationsRepliesClearingAndCodes) {
    bridge->sync({device()});
    // Waits on the event loop until the link's hello has been handled.
    ASSERT_TRUE(waitForStatus(Kind::connected)) << status().toStdString();
    EXPECT_EQ(status(), "Connected");
    // One phone, one forward.
    EXPECT_EQ(bridgeForwards().size(), 1);

    // Posted on the phone → a desktop notification; a reply goes back as a command.
    app->send(posted("0|com.whatsapp|1", "Ann", "Dinner at 8?", true));
    // Summary is the title; the body is the app name, a newline, then the text.
    ASSERT_TRUE(waitForNotifications(1));
    const auto first = server_->notifications[0];
    EXPECT_EQ(first.summary, "Ann");
    EXPECT_EQ(first.body, "WhatsApp\nDinner at 8?");
    // A reply typed on the desktop; the bridge turns it into a reply command carrying the
    // notification's key.
    server_->reply(first.id, "Sounds good");
    ASSERT_TRUE(waitForCommands(1));
    EXPECT_EQ(app->commands()[0], (QJsonObject{{"cmd", "reply"}, {"key", "0|com.whatsapp|1"}, {"text", "Sounds good"}}));
    // Once replied, the desktop notification is closed.
    ASSERT_TRUE(processEventsUntil([&] { return server_->closed.contains(first.id); }));

    // "Clear on Phone": the phone removes it and says so; the notification closes.
    app->send(posted("0|com.whatsapp|2", "Bob", "Running late"));
    ASSERT_TRUE(waitForNotifications(2));
    const uint second = server_->notifications[1].id;
    // Cleared so only closes that follow the dismiss action are seen.
    server_->closed.clear();
    // The action key of the "Clear on Phone" button.
    server_->invokeAction(second, "phone.dismiss.action");
    ASSERT_TRUE(waitForCommands(2));
    EXPECT_EQ(app->commands()[1], (QJsonObject{{"cmd", "dismiss"}, {"key", "0|com.whatsapp|2"}}));
    ASSERT_TRUE(processEventsUntil([&] { return server_->closed.contains(second); }));

    // A "removed" the phone sends of itself closes its notification too.
    app->send(posted("0|com.whatsapp|3", "Cid", "See you"));
    ASSERT_TRUE(waitForNotifications(3));
    const uint third = server_->notifications[2].id;
    app->send(QJsonObject{{"type", "removed"}, {"key", "0|com.whatsapp|3"}});
    ASSERT_TRUE(processEventsUntil([&] { return server_->closed.contains(third); }));

    // An app's icon comes with its later notifications, as a copy of its own.
    QImage picture(8, 8, QImage::Format_ARGB32);
    // An 8 × 8 PNG encoded in memory, sent base64 because the message is JSON text.
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    app->send(QJsonObject{{"type", "icon"}, {"pkg", "com.whatsapp"}, {"png", QString::fromLatin1(png.toBase64())}});
    app->send(posted("0|com.whatsapp|4", "Dee", "With a face"));
    ASSERT_TRUE(waitForNotifications(4));
    // The image-path hint must name a readable image file, not just be set.
    const QString image = server_->notifications[3].hints.value("image-path").toString();
    ASSERT_FALSE(image.isEmpty());
    EXPECT_FALSE(QImage(image).isNull());
    // The bridge saves the icon as <pkg>.png under its icon folder.
    EXPECT_EQ(bridge->iconFiles().value("com.whatsapp"), folder.filePath("vlt-icons/com.whatsapp.png"));

    // A one-time code lands on the clipboard.
    app->send(QJsonObject{{"type", "posted"}, {"key", "0|com.bank|9"}, {"pkg", "com.bank"}, {"app", "Bank"},
                          {"title", "Bank"}, {"text", "Your verification code is 739201"}});
    // Only the digits of the message land on the clipboard.
    ASSERT_TRUE(processEventsUntil([] { return QGuiApplication::clipboard()->text() == "739201"; }));
    // This one message adds two desktop notifications, bringing the total from four to six; the
    // first of them is the copied-code notice.
    ASSERT_TRUE(waitForNotifications(6));
    EXPECT_EQ(server_->notifications[4].summary, QString::fromUtf8("🔑 2FA Code Copied: 739201"));

    // The phone leaves: its link and forward go.
    bridge->sync({});
    // The status entry goes at once on sync, while the forward's removal is awaited below.
    EXPECT_FALSE(bridge->statuses().contains(serial));
    ASSERT_TRUE(processEventsUntil([&] { return bridgeForwards().isEmpty(); }, std::chrono::seconds(20)))
        << bridgeForwards().join('\n').toStdString();
}

TEST_F(CompanionEndToEnd, InstallGrantAccessThenConnected) {
    app->setInstalled(false);
    app->grantNotificationAccess(false);
    bridge->sync({device()});
    // With the app missing, the status says so before access is considered.
    ASSERT_TRUE(waitForStatus(Kind::notInstalled));
    EXPECT_EQ(status(), "Companion app not installed");

    // runTask yields an error message, or nullopt on success; with no companion.apk in resources
    // the install stops before touching the phone.
    EXPECT_EQ(runTask(bridge->installCompanion(serial)), QString("The companion APK isn't bundled with this build."));
    QDir().mkpath(folder.filePath("resources"));
    QFile apk(folder.filePath("resources/companion.apk"));
    ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
    // Bytes that are no package: adb's install refuses them and its error text is returned.
    apk.write("not a package");
    apk.close();
    const auto refused = runTask(bridge->installCompanion(serial), std::chrono::seconds(60));
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->contains("INSTALL_FAILED_INVALID_APK")) << refused->toStdString();
    EXPECT_FALSE(app->isInstalled());
    // The pushed file is removed even when the install fails.
    EXPECT_FALSE(QFile::exists(phone->filesRoot() + "/data/local/tmp/companion.apk")) << "adb removes what it pushed";

    ASSERT_TRUE(apk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A package the emulated phone accepts.
    apk.write(CompanionApp::testApk());
    apk.close();
    EXPECT_EQ(runTask(bridge->installCompanion(serial), std::chrono::seconds(60)), std::nullopt);
    EXPECT_TRUE(app->isInstalled());
    // A successful install also grants these two permissions.
    EXPECT_TRUE(app->hasPermission("android.permission.WRITE_SECURE_SETTINGS"));
    EXPECT_TRUE(app->hasPermission("android.permission.POST_NOTIFICATIONS"));
    // The cleanup quotes the path and closes stdin for the shell command.
    EXPECT_TRUE(phone->shellCommands().contains("rm '/data/local/tmp/companion.apk' </dev/null"))
        << phone->shellCommands().join('\n').toStdString();
    // No new sync is needed: after the install the bridge rechecks, finds access missing and
    // reports needsAccess.
    ASSERT_TRUE(waitForStatus(Kind::needsAccess)) << status().toStdString();

    // The adb runner the provisioner, guard and monitor take: arguments plus a timeout.
    const auto adb = [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); };
    EXPECT_TRUE(runTask(PhoneProvisioner::allowNotificationAccess(adb, serial)));
    EXPECT_TRUE(app->hasNotificationAccess());
    const auto info = runTask(PhoneProvisioner::info(adb, serial));
    // The emulated phone reports SDK 34.
    EXPECT_EQ(info.sdk, 34);
    EXPECT_TRUE(runTask(PhoneProvisioner::exemptFromBatteryOptimization(adb, serial)));
    // Access was granted outside the bridge, so it is told to look again.
    bridge->recheck(serial);
    ASSERT_TRUE(waitForStatus(Kind::connected)) << status().toStdString();

    // The guard: granted says nothing; a revoked permission is announced once.
    ProvisionGuard guard(adb, clock);
    QStringList announced;
    QObject context;
    NotificationCenter::shared().observe(ProvisionGuard::needsReProvisionNotification, &context,
                                         [&](QObject*, const QVariantMap& i) { announced << i.value("serial").toString(); });
    // checkOnConnect waits on the manual clock: wait until its timer is pending, advance 2 s to
    // fire it, then wait for the check to finish.
    const auto check = [&] {
        guard.checkOnConnect(serial);
        ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }));
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(processEventsUntil([&] { return !guard.isChecking(serial); }, std::chrono::seconds(20)));
    };
    check();
    // With every permission in place the check announces nothing.
    EXPECT_TRUE(announced.isEmpty());
    app->setPermission("android.permission.WRITE_SECURE_SETTINGS", false);
    // Two checks after revoking WRITE_SECURE_SETTINGS must announce the serial just once, not once
    // per check.
    check();
    check();
    EXPECT_EQ(announced, QStringList{serial});
}

TEST_F(CompanionEndToEnd, RefusedSecureSettingsGrantFailsTheInstall) {
    app->setInstalled(false);
    CompanionApp::Switches switches;
    switches.refuseSecureSettingsGrant = true;
    // The app installs, but the permission grant that follows is refused.
    app->setSwitches(switches);
    QDir().mkpath(folder.filePath("resources"));
    QFile apk(folder.filePath("resources/companion.apk"));
    ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
    apk.write(CompanionApp::testApk());
    apk.close();
    const auto result = runTask(bridge->installCompanion(serial), std::chrono::seconds(60));
    ASSERT_TRUE(result.has_value());
    // A refused grant counts as a failed install, not a success.
    EXPECT_TRUE(result->startsWith("Couldn't grant WRITE_SECURE_SETTINGS")) << result->toStdString();
}

TEST_F(CompanionEndToEnd, GarbageAndHugeLinesKeepTheLink) {
    CompanionApp::Switches switches;
    switches.garbageLines = true;
    switches.hugeLine = true;
    // The companion app sends garbage lines and a very long line before normal traffic, with
    // "Still here" among what it sends.
    app->setSwitches(switches);
    bridge->sync({device()});
    ASSERT_TRUE(waitForStatus(Kind::connected));
    ASSERT_TRUE(processEventsUntil([&] {
        for (const auto& n : server_->notifications)
            if (n.summary == "Still here") return true;
        return false;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(status(), "Connected");
    // One accepted connection: the bad lines never made the bridge reconnect.
    EXPECT_EQ(app->connectionsAccepted(), 1);
    QStringList summaries;
    for (const auto& n : server_->notifications) summaries << n.summary;
    // An entry with wrong-typed fields is still shown, its summary falling back to its package.
    EXPECT_TRUE(summaries.contains("com.garbage")) << "wrong-typed fields take their defaults: "
                                                   << summaries.join('|').toStdString();
    // No notification titled "T" is shown.
    EXPECT_FALSE(summaries.contains("T"));
    app->send(posted("k", "Still", "linked"));
    // A message sent afterwards still arrives on the same link.
    ASSERT_TRUE(processEventsUntil([&] { return server_->notifications.last().summary == "Still"; }));
}

TEST_F(CompanionEndToEnd, ACutLineFallsBackToConnectingThenANewHello) {
    CompanionApp::Switches switches;
    // The app cuts its line after saying hello.
    switches.cutLine = true;
    app->setSwitches(switches);
    QList<Kind> seen;
    QObject watching; // the watch ends with the test body
    QObject::connect(bridge.get(), &NotificationBridge::statusesChanged, &watching,
                     [&] { seen << bridge->statuses().value(serial).kind; });
    bridge->sync({device()});
    // Both conditions: the link was connected once and has since fallen back to connecting.
    ASSERT_TRUE(processEventsUntil([&] { return seen.contains(Kind::connected) && seen.last() == Kind::connecting; },
                                   std::chrono::seconds(20)));
    EXPECT_EQ(status(), QString::fromUtf8("Connecting…"));
    EXPECT_TRUE(server_->notifications.isEmpty()) << "the cut line never becomes a message";
    // Cleared so the next connection is not cut.
    app->setSwitches({});
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }));
    // The reconnect waits 3 s on the manual clock, so advancing exactly that much fires it.
    EXPECT_EQ(clock.requestedDelays().back(), std::chrono::seconds(3));
    clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(waitForStatus(Kind::connected));
    // The retry made a second connection.
    EXPECT_EQ(app->connectionsAccepted(), 2);
}

TEST_F(CompanionEndToEnd, ConnectionsRefusedAndNoHello) {
    CompanionApp::Switches switches;
    // The app's side refuses each connection.
    switches.refuseConnections = true;
    app->setSwitches(switches);
    bridge->sync({device()});
    // adb accepts the local connection and closes it when the phone refuses:
    // the link ends at once without a word.
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }, std::chrono::seconds(20)));
    EXPECT_NE(status(), "Connected");
    switches.refuseConnections = false;
    switches.noHello = true;
    app->setSwitches(switches);
    // Fires the pending retry timer; the app now accepts but sends no hello.
    clock.advance(std::chrono::seconds(10));
    // The first connection the app accepted; refused ones do not count.
    ASSERT_TRUE(processEventsUntil([&] { return app->connectionsAccepted() == 1; }, std::chrono::seconds(20)));
    app->send(posted("k", "Quiet", "no hello yet"));
    // Messages are forwarded even before hello.
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(status(), QString::fromUtf8("Connecting…")) << "only hello makes it connected";
    app->send(QJsonObject{{"type", "hello"}});
    ASSERT_TRUE(waitForStatus(Kind::connected));
}

TEST_F(CompanionEndToEnd, LowBatteryWithoutChargingAlertsOnce) {
    CompanionApp::Battery battery;
    battery.level = 12;
    // 12% and, as set here, not charging.
    app->setBattery(battery);
    const auto adb = [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); };
    // Reads the battery through adb and alerts through the presenter.
    PhoneBatteryMonitor monitor(adb, clock, presenter.get(), bridge.get());
    monitor.sync({device()});
    // The first low reading raises the alert at once.
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(server_->notifications[0].summary, QString::fromUtf8("⚠️ Phone Battery Low (12%)"));
    EXPECT_TRUE(server_->notifications[0].body.contains("SM-F946B"));
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }));
    // Advances the polling interval; the next poll schedules another timer and keeps the one
    // reading.
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0 && monitor.batteries().size() == 1; }));
    const auto info = runTask(monitor.refresh(serial));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->level, 12);
    EXPECT_FALSE(info->isCharging);
    // Lets any second alert be delivered before the count is checked: a low reading while not
    // charging alerts only once.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server_->notifications.size(), 1);

    battery.usbPowered = true;
    battery.status = 2;
    // USB power and this status value together make the next reading charging.
    app->setBattery(battery);
    const auto charging = runTask(monitor.refresh(serial));
    ASSERT_TRUE(charging.has_value());
    EXPECT_TRUE(charging->isCharging);
    EXPECT_EQ(charging->powerSource, PhoneBatteryMonitor::BatteryInfo::PowerSource::usb);
    // Empty battery output from the phone.
    app->setBatteryOutput(QByteArray());
    EXPECT_EQ(runTask(monitor.refresh(serial)), std::nullopt) << "an empty report is no reading";
    // A failed refresh keeps the previous reading.
    EXPECT_TRUE(monitor.batteries().value(serial).isCharging);
    // An empty list ends monitoring before the monitor is destroyed.
    monitor.sync({});
}

// A call from the companion app through the bridge to the call manager and
// back: ringing, answer, mute, the speakerphone fallback, end; the phone's
// shell gets the telecom commands and keys as well.
TEST_F(CompanionEndToEnd, ACallRingsIsAnsweredMutedAndEndedOnEveryRoute) {
    CallManager::Environment env = callEnvironment();
    QStringList incoming;
    // Records the serial of each incoming call.
    env.incomingCall = [&incoming](const QString& from) { incoming << from; };
    // Call audio that cannot start: the manager falls back to the speakerphone.
    env.startAudio = [](QString) -> QCoro::Task<bool> { co_return false; };
    env.stopAudio = []() -> QCoro::Task<void> { co_return; };
    CallManager calls(std::move(env));
    calls.setPresenter(&callWindows);
    bridge->setCallHandler(&calls);

    bridge->sync({device()});
    ASSERT_TRUE(waitForStatus(Kind::connected)) << status().toStdString();

    // A call event straight from the companion app, without a notification.
    app->send(QJsonObject{{"type", "call_event"}, {"state", "ringing"}, {"number", "+15550100"}, {"name", "Test Caller"}});
    ASSERT_TRUE(processEventsUntil([&] { return calls.model().name() == "Test Caller"; }));
    EXPECT_EQ(calls.model().phase(), CallModel::Phase::ringing);
    EXPECT_EQ(incoming, QStringList{serial});
    // Ringing opens the call panel.
    ASSERT_NE(callWindows.panel(), nullptr);

    // Set before the accept, so the state the manager later reads from the phone's shell is
    // already in place.
    phone->shell().setCallState(1);
    calls.model().onAccept();
    // The accept changes the phase at once; commands follow asynchronously.
    EXPECT_EQ(calls.model().phase(), CallModel::Phase::active);
    // call_answer, then the fallback's speaker on (again when the phone reports the call active)
    ASSERT_TRUE(processEventsUntil([&] {
        return app->commands().contains(QJsonObject{{"cmd", "speaker"}, {"on", true}});
    }));
    // call_answer is the first command sent.
    EXPECT_EQ(app->commands()[0], (QJsonObject{{"cmd", "call_answer"}}));
    ASSERT_TRUE(processEventsUntil([&] {
        return app->telephony().contains("cmd audio set-preferred-output-device BUILTIN_SPEAKER");
    }, std::chrono::seconds(20))) << app->telephony().join('\n').toStdString();
    // Failed audio leaves the route on the speaker.
    EXPECT_EQ(calls.model().audioRoute(), "speaker");
    // The companion answered: a second later the phone says the call no
    // longer rings, and no other route follows.
    clock.advance(CallManager::answerSettleTime);
    ASSERT_TRUE(processEventsUntil([&] { return phone->shellCommands().contains("dumpsys telephony.registry"); },
                                   std::chrono::seconds(20)));
    // A one-second wait gives an unwanted accept-call time to show up before the negative checks.
    processEventsUntil([&] { return app->telephony().contains("cmd telecom accept-call"); }, std::chrono::seconds(1));
    EXPECT_FALSE(app->telephony().contains("cmd telecom accept-call")) << app->telephony().join('\n').toStdString();
    // Nor was the call notification's Answer action used.
    EXPECT_FALSE(app->commands().contains(QJsonObject{{"cmd", "action"}, {"key", "call-1"}, {"index", 1}}));

    calls.model().onMute();
    ASSERT_TRUE(processEventsUntil([&] {
        return app->commands().contains(QJsonObject{{"cmd", "call_mute"}, {"muted", true}});
    }));
    // The model turns muted only once the phone's report agrees.
    ASSERT_TRUE(processEventsUntil([&] { return calls.model().muted(); })); // and the phone's call_audio agrees

    // The phone refuses "end-call": the call still ends here, and the other routes went out.
    CompanionApp::Switches refusing;
    refusing.failEndCall = true;
    app->setSwitches(refusing);
    // The model ends at once, whatever the phone answers.
    calls.model().onEnd();
    EXPECT_EQ(calls.model().phase(), CallModel::Phase::ended);
    ASSERT_TRUE(processEventsUntil([&] {
        return app->commands().contains(QJsonObject{{"cmd", "call_end"}}) &&
               app->telephony().contains("cmd telecom end-call");
    }, std::chrono::seconds(20))) << app->telephony().join('\n').toStdString();
    // The refused end-call is followed by the end-call key.
    ASSERT_TRUE(processEventsUntil([&] { return phone->shellCommands().contains("input keyevent 6"); },
                                   std::chrono::seconds(20)));
    // The panel is gone two seconds after the end.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(callWindows.panel(), nullptr);

    // Dialling: the CALL intent with "#" escaped, quoted for the phone's shell.
    calls.dial("+1 (555) 0100#", true);
    ASSERT_TRUE(processEventsUntil([&] {
        return app->telephony().contains("am start -a android.intent.action.CALL -d 'tel:+15550100%23'");
    }, std::chrono::seconds(20))) << app->telephony().join('\n').toStdString();
    // Detached while the local manager still exists.
    bridge->setCallHandler(nullptr);
}

// A call notification rings the panel; Accept answers through the companion
// and the notification's own Answer button; the call is heard here: "active"
// starts the audio-only mirror server on the phone and its sound plays; the
// end of the call stops it and the panel goes. A second call is declined
// through its Decline button.
TEST_F(CompanionEndToEnd, AnAnsweredCallPlaysThePhonesCallAudioHere) {
    MirrorServer mirror(*phone);
    // This local folder hides the fixture's folder; the archive lives here only.
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("scrcpy-server.jar"));
    {
        // The file is closed at the end of this block, so its bytes are written before the tunnel
        // is built.
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK\x03\x04 a stand-in server archive");
    }
    CallAudioTunnel::Environment audio = CallAudioTunnel::defaultEnvironment();
    audio.clock = &clock;
    // The tunnel takes its server archive from this path.
    audio.serverJar = [archive] { return archive; };
    CallAudioTunnel tunnel(std::move(audio));

    CallManager::Environment env = callEnvironment();
    env.incomingCall = [](const QString&) {};
    // Here audio starts for real through the tunnel, so no speaker fallback is expected.
    env.startAudio = [&tunnel](QString phone) { return tunnel.start(std::move(phone)); };
    env.stopAudio = [&tunnel] { return tunnel.stop(); };
    CallManager calls(std::move(env));
    calls.setPresenter(&callWindows);
    bridge->setCallHandler(&calls);
    bridge->sync({device()});
    ASSERT_TRUE(waitForStatus(Kind::connected)) << status().toStdString();

    const auto callNotification = [](const QString& key, const QString& caller) {
        // A call notification with Decline at action index 0 and Answer at index 1; its key is
        // what a decline later sends back.
        return QJsonObject{{"type", "posted"}, {"key", key}, {"pkg", "com.samsung.android.incallui"}, {"app", "Phone"},
                           {"title", caller}, {"text", "Incoming call"}, {"category", "call"}, {"callType", 1},
                           {"actions", QJsonArray{QJsonObject{{"index", 0}, {"title", "Decline"}},
                                                  QJsonObject{{"index", 1}, {"title", "Answer"}}}}};
    };
    app->send(callNotification("call-1", "Test Caller"));
    ASSERT_TRUE(processEventsUntil([&] { return calls.model().name() == "Test Caller"; }));
    EXPECT_EQ(calls.model().phase(), CallModel::Phase::ringing);
    ASSERT_NE(callWindows.panel(), nullptr);
    // Nothing runs on the phone before the answer.
    EXPECT_TRUE(mirror.runs().isEmpty()) << "no call audio while it rings";

    phone->shell().setCallState(1);
    calls.model().onAccept();
    // The companion answers; its answer is the only route taken.
    ASSERT_TRUE(processEventsUntil([&] { return app->commands().contains(QJsonObject{{"cmd", "call_answer"}}); }));
    // The companion's answer is the first command sent.
    EXPECT_EQ(app->commands().value(0), (QJsonObject{{"cmd", "call_answer"}}));
    // Five played packets show sound really arrived from the phone.
    ASSERT_TRUE(processEventsUntil([&] { return tunnel.packetsPlayed() >= 5; }, std::chrono::seconds(30)));
    const QList<MirrorServer::Run> runs = mirror.runs();
    ASSERT_EQ(runs.size(), 1) << "the phone's own \"active\" report reuses the running tunnel";
    // An audio-only run, taking the call's downlink.
    EXPECT_EQ(runs[0].options.value("video"), "false");
    EXPECT_EQ(runs[0].options.value("audio_source"), "voice-call-downlink");
    EXPECT_EQ(calls.model().audioRoute(), "mac");
    EXPECT_TRUE(calls.model().onMacAudio());
    // Audio started, so the speakerphone fallback was not used.
    EXPECT_FALSE(app->commands().contains(QJsonObject{{"cmd", "speaker"}, {"on", true}}));

    calls.model().onEnd();
    // The stop ends with the phone told to end the server: until then its
    // adb commands still run, and one run after the test's adb server went
    // would start a server of its own.
    const QString lastCleanup = QStringLiteral("pkill -f scid=") + runs[0].scid;
    ASSERT_TRUE(processEventsUntil([&] {
        const auto run = mirror.run(runs[0].scid);
        // The tunnel has stopped, the run has ended and the phone has been told to kill the
        // server.
        return !tunnel.isActive() && run && !run->running && phone->shellCommands().contains(lastCleanup);
    }, std::chrono::seconds(20))) << phone->shellCommands().join('\n').toStdString();
    EXPECT_TRUE(app->commands().contains(QJsonObject{{"cmd", "call_end"}}));
    EXPECT_EQ(calls.model().statusLine(), "Call ended");
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(callWindows.panel(), nullptr);

    app->send(callNotification("call-2", "Second Caller"));
    ASSERT_TRUE(processEventsUntil([&] { return calls.model().name() == "Second Caller"; }));
    // A decline sends the notification's Decline action (index 0) for key call-2.
    calls.model().onDecline();
    EXPECT_EQ(calls.model().statusLine(), "Call ended");
    ASSERT_TRUE(processEventsUntil([&] {
        return app->commands().contains(QJsonObject{{"cmd", "action"}, {"key", "call-2"}, {"index", 0}});
    }));
    const QList<QJsonObject> sent = app->commands();
    // One call_end per call: the declined call sends one as well.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), QJsonObject{{"cmd", "call_end"}}), 2);
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(callWindows.panel(), nullptr);
    // Still one run: the declined call started no audio.
    EXPECT_EQ(mirror.runs().size(), 1) << "a declined call plays no audio";
    // Detached while the local manager still exists.
    bridge->setCallHandler(nullptr);
}

} // namespace
} // namespace veltrane::test
