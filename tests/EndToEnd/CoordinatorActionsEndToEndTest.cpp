// The coordinator's actions against the real adb server and emulated phones:
// disconnecting, Bonjour auto-connect with its hardware check, the adb upkeep,
// the click wake, and (on a private LAN in a network namespace of its own)
// saved phones coming back and the move from USB to Wi-Fi.
#include "EndMirrorWork.h"
#include "PhoneFixture.h"

#include "Coordinator/ActionFakes.h"
#include "DeviceDiscovery/FakeDnsServiceDiscovery.h"

#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// The coordinator of the program over the private server, with stand-in
// windows, the real adb executable and the system clock.
struct ActionsCoordinator {
    // The clock defaults to the system clock; setUp runs in the body, after every member above has
    // been built in declaration order, because it needs the folder, defaults, ledger and services.
    explicit ActionsCoordinator(Clock& clock = Clock::system()) : clock(clock) { setUp(); }
    // A start or relaunch a test left running ends before the coordinator goes.
    ~ActionsCoordinator() { endMirrorWork(*coordinator); }
    // Copying is deleted because setUp hands the coordinator lambdas that capture this, so a copy
    // would leave them pointing at the original.
    ActionsCoordinator(const ActionsCoordinator&) = delete;
    ActionsCoordinator& operator=(const ActionsCoordinator&) = delete;
    // Held by reference, so a clock passed in must outlive this object; the Bonjour test declares
    // its ManualClock first for that reason.
    Clock& clock;
    // The defaults file, the ledger file and the server archive all live here.
    QTemporaryDir folder;
    // Declared after folder so that the path already exists; it points VELTRANE_RESOURCES at the
    // folder where setUp writes the archive.
    ScopedEnvironmentVariable resources{"VELTRANE_RESOURCES", folder.path().toUtf8()};
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    // Its shell callback answers every command with nothing, so this ledger never reaches a
    // phone's shell.
    PhoneStateLedger ledger{folder.filePath(QStringLiteral("phone-state.json")),
                            [](QString, QString) -> QCoro::Task<std::optional<ADBClient::ShellResult>> {
                                co_return std::nullopt;
                            }};
    PhoneCopyJournal copies{QString()};
    ActionWindows factory;
    ActionServices services{&factory};
    StandInPlatform stand;
    // Shared so that each browser made by makeBrowser and the tests that feed results and replies
    // through a.dnsSd use the same discovery object.
    std::shared_ptr<FakeDnsServiceDiscovery> dnsSd = std::make_shared<FakeDnsServiceDiscovery>();
    // Declared last, so it is destroyed before the defaults, ledger, journal and window factory it
    // was given references to.
    std::unique_ptr<SessionCoordinator> coordinator;

    // The order matters: the archive exists before the coordinator is built, and the wireless
    // platform and alert sink are installed before any test calls into it.
    void setUp() {
        // The mirror server's archive, as an installed program has it.
        QFile archive(folder.filePath(QStringLiteral("scrcpy-server.jar")));
        // Opening for writing and closing at once leaves an empty file; only its presence is
        // needed here.
        archive.open(QIODevice::WriteOnly);
        archive.close();
        // The ADB client gets this object's clock, so in the Bonjour test its timing follows the
        // manual clock.
        coordinator = std::make_unique<SessionCoordinator>(ADBClient(ADBClient::Config::local(), clock), defaults,
                                                           clock, ledger, copies, factory, services);
        // The platform keeps the system clock; only the browser below uses the object's clock.
        SessionCoordinator::WirelessPlatform platform = stand.make(Clock::system());
        // Replacing makeBrowser sends every Bonjour lookup through dnsSd instead of the system's
        // discovery.
        platform.makeBrowser = [this] { return std::make_unique<WirelessBrowser>(dnsSd, clock); };
        coordinator->setWirelessPlatform(platform);
        // Alerts are collected rather than shown, so tests can count them (the pop-up test expects
        // exactly one).
        coordinator->setAlertSink([this](Alert alert) {
            alerts << alert.text;
        });
        // With automatic opening off, a device list fills the coordinator's known devices without
        // opening windows, so each test starts mirrors itself.
        defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    }
    SessionCoordinator& c() { return *coordinator; }
    // The device list as the server has it, handed to the coordinator.
    QCoro::Task<void> takeList() {
        // It uses a client of its own with its default clock, not the object's clock.
        const QList<Device> devices = co_await ADBClient(ADBClient::Config::local()).listDevices();
        // With automatic opening off, this call only makes the listed phones known to the
        // coordinator; the tests then look them up with knownOnlineDevices.
        coordinator->autoMirrorIfNeeded(devices);
    }
    QStringList alerts;
};

using CoordinatorActionsEndToEnd = PhoneFixture;

TEST_F(CoordinatorActionsEndToEnd, DisconnectingClosesThePhonesWindowsAndAPublishedEndpointDoesNotBringItBack) {
    ActionsCoordinator a;
    runTask(a.takeList());
    // One launch is queued before the start that takes it.
    a.factory.launches->push_back(starts());
    runTask(a.c().startMirror(a.c().knownOnlineDevices().value(serial), true));
    ASSERT_TRUE(a.c().mirrorWindows().contains(serial));
    // A files window is opened too, so the disconnect has two kinds of window to close.
    a.c().openFiles(a.c().knownOnlineDevices().value(serial));

    runTask(a.c().disconnectPhone(serial));
    EXPECT_TRUE(a.c().mirrorWindows().isEmpty());
    EXPECT_TRUE(a.c().filesWindows().isEmpty());
    EXPECT_TRUE(a.factory.windows[0]->closed);
    EXPECT_TRUE(server->waitForState(serial, QString())) << server->devicesText().toStdString();

    // The phone is trusted (it was mirrored) and shows up on Bonjour again:
    // the user detached it, so it stays detached.
    EXPECT_TRUE(a.c().detachedHosts().contains(phone->address().toString()));
    // The endpoint is the phone's own address and port, so only the detached mark can stop the
    // connection.
    a.c().wireless().autoConnectKnownWirelessEndpoints({WirelessEndpoint::make(WirelessEndpoint::Kind::adb,
                                                                    QStringLiteral("adb-phone"),
                                                                    phone->address().toString(), phone->port())});
    // An empty attempt list shows that the endpoint was skipped, not tried and failed.
    EXPECT_TRUE(a.c().wireless().lastAttemptedWirelessEndpoints().isEmpty());
    EXPECT_FALSE(server->deviceState(serial));
}

TEST_F(CoordinatorActionsEndToEnd, BonjourBringsBackTheRecordedPhoneAndLetsAnImpostorGo) {
    // A clock of the test's: an endpoint is tried again only 15 s later.
    ManualClock clock;
    ActionsCoordinator a(clock);
    TestPhone::Options realOptions;
    // Each phone listens on its own loopback address, so the same name can resolve first to one
    // and then to the other.
    realOptions.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone real(realOptions);
    real.shell().setProperty(QStringLiteral("ro.serialno"), QStringLiteral("R5CTHW01"));
    real.start();
    TestPhone::Options impostorOptions;
    impostorOptions.address = QHostAddress(QStringLiteral("127.0.0.4"));
    TestPhone impostor(impostorOptions);
    impostor.shell().setProperty(QStringLiteral("ro.serialno"), QStringLiteral("OTHERHW9"));
    impostor.start();
    const QString name = QStringLiteral("adb-R5CTHW01-abc");
    // The record sits at an old host and port and carries the real phone's ro.serialno as its
    // hardware ID; the impostor reports a different one.
    PairedDeviceStore::recordPairing(QStringLiteral("192.168.1.20:40000"), name, QStringLiteral("192.168.1.20"), 40000,
                                     a.defaults);
    PairedDeviceStore::setHardwareID(QStringLiteral("192.168.1.20:40000"), QStringLiteral("R5CTHW01"), a.defaults);

    // Discovery starts before anything is published, so the browser already exists when results
    // arrive.
    a.c().startWirelessDiscovery();
    const QString type = WirelessEndpoint::serviceType(WirelessEndpoint::Kind::tlsConnect);
    // The service lists only the recorded name, which resolves to the given phone's address and
    // port, with the IPv4 address filled in as well.
    auto publish = [&](TestPhone& at) {
        a.dnsSd->results(type, {name});
        FakeDnsServiceDiscovery::ResolveReply reply =
            FakeDnsServiceDiscovery::success(at.address().toString().toUtf8(), at.port());
        reply.ipv4Address = at.address().toString();
        a.dnsSd->reply(name, reply);
    };

    // The impostor advertises the name first: connected, found out, let go.
    publish(impostor);
    const QString impostorSerial = impostor.endpoint();
    // Reading ro.serialno is the hardware check, so waiting for it proves the impostor was
    // connected and checked.
    ASSERT_TRUE(processEventsUntil([&] { return impostor.shellCommands().contains(QStringLiteral("getprop ro.serialno")); }, 20s));
    ASSERT_TRUE(processEventsUntil([&] { return !server->deviceState(impostorSerial); }, 20s));
    // Because the check failed, the record keeps its old host and the impostor is not trusted.
    EXPECT_EQ(PairedDeviceStore::all(a.defaults).value(0).lastHost, QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(a.defaults.array(MirrorPreferences::trustedDeviceSerials.key).value_or(QVariantList()).contains(impostorSerial));

    // The recorded phone at its new address: connected, and its record moves there.
    a.dnsSd->results(type, {});
    clock.advance(15s);
    publish(real);
    // The move of the record's host is the last step, so waiting on it covers the connection as
    // well.
    ASSERT_TRUE(processEventsUntil([&] { return PairedDeviceStore::all(a.defaults).value(0).lastHost == QStringLiteral("127.0.0.3"); }, 20s));
    EXPECT_EQ(server->deviceState(real.endpoint()), std::optional<QString>(QStringLiteral("device")));
    EXPECT_EQ(PairedDeviceStore::all(a.defaults).value(0).lastPort, real.port());
    EXPECT_TRUE(a.defaults.array(MirrorPreferences::trustedDeviceSerials.key).value_or(QVariantList()).contains(real.endpoint()));
    // The real phone is disconnected so it does not stay on the server the fixture shares.
    server->adb({QStringLiteral("disconnect"), real.endpoint()});
}

TEST_F(CoordinatorActionsEndToEnd, CleaningUpRemovesTheOldServerArchivesButKeepsTheCallHelper) {
    ActionsCoordinator a;
    // The phone's files root mirrors its file system, so /data/local/tmp is a local folder here.
    const QString tmp = phone->filesRoot() + QStringLiteral("/data/local/tmp/");
    // Three of these are server archives to remove; lumrick-call.jar must survive the cleanup.
    for (const char* name : {"scrcpy-server.jar", "scrcpy-server-v2.7.jar", "lumrick-server-1a2b.jar", "lumrick-call.jar"}) {
        QFile file(tmp + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    runTask(a.c().cleanupScrcpyServers());
    EXPECT_EQ(QDir(tmp).entryList(QDir::Files), QStringList{QStringLiteral("lumrick-call.jar")});

    // After the phone leaves the server, the cleanup has no device to work on and fails with this
    // description.
    server->detach(serial);
    ASSERT_TRUE(server->waitForState(serial, QString()));
    const SarnoltError error = sarnoltErrorOf(a.c().cleanupScrcpyServers());
    EXPECT_EQ(error.description(), QStringLiteral("Device not found: No online devices found"));
}

TEST_F(CoordinatorActionsEndToEnd, AClickOnANotificationOfAnUnlistedPhoneWakesIt) {
    ActionsCoordinator a;
    // With opening the app turned off, waking the phone is the only effect expected.
    a.defaults.set(QStringLiteral("bridge.openAppOnClick"), false);
    // No device list was taken, so the serial is not among the coordinator's known phones.
    runTask(a.c().handleNotificationAction(serial, QStringLiteral("key"), QStringLiteral("com.chat")));
    EXPECT_TRUE(phone->shellCommands().contains(QStringLiteral("input keyevent 224 && wm dismiss-keyguard")))
        << phone->shellCommands().join('\n').toStdString();
    EXPECT_TRUE(a.factory.windows.empty());
}

TEST_F(CoordinatorActionsEndToEnd, ThePopUpQuotesThePackageAndSendsHomeOnlyWhenItsWindowOpened) {
    ActionsCoordinator a;
    // The canned focus line names the package that enterSeamlessMode picks up and quotes in the pm
    // dump command below.
    phone->onShell(QStringLiteral("dumpsys window | grep -E 'mCurrentFocus|mFocusedApp'"),
                   ShellResponse{"  mCurrentFocus=Window{1 u0 com.example.mediaclient/com.example.mediaclient.Main}\n", {}, 0, {}});
    // The portrait answer here decides the display size in the launch event checked below.
    phone->onShellMatching(QRegularExpression(QStringLiteral("pm dump .*")),
                           ShellResponse{"requestedOrientation=SCREEN_ORIENTATION_PORTRAIT\n", {}, 0, {}});
    runTask(a.c().enterSeamlessMode(Device{serial, QStringLiteral("SM"), QStringLiteral("samsung"), 34, {}, {}}));
    // Portrait: the app got a portrait display; the package was quoted.
    EXPECT_TRUE(a.factory.journal->events.contains(QStringLiteral("launch com.example.mediaclient %1 1080x1920 dpi=320 desktop=0 audio=1").arg(serial)))
        << a.factory.journal->events.join('\n').toStdString();
    EXPECT_TRUE(phone->shellCommands().contains(QStringLiteral(
        "pm dump 'com.example.mediaclient' | grep -iE 'overrideOrientation|requestedOrientation' | head -n 5")));
    EXPECT_TRUE(phone->shellCommands().contains(QStringLiteral("input -d 0 keyevent 3")));

    // The window cannot open: Home stays unsent, the app stays on the phone.
    phone->clearLog();
    // Every launch from now on throws, so the window cannot open.
    a.factory.launchFailure = [] { throw SarnoltError::scrcpyProtocol(QStringLiteral("no virtual display")); };
    // The first window is reported closed before the second attempt.
    runTask(a.c().appWindows().fusionWindowDidClose(serial, QStringLiteral("com.example.mediaclient")));
    runTask(a.c().enterSeamlessMode(Device{serial, QStringLiteral("SM"), QStringLiteral("samsung"), 34, {}, {}}));
    // The failed launch produces exactly one alert.
    EXPECT_EQ(a.alerts.size(), 1);
    EXPECT_FALSE(phone->shellCommands().contains(QStringLiteral("input -d 0 keyevent 3")));
}

// ---- On a private LAN ----
//
// Saved phones are reconnected only on private addresses, so these run in a
// network namespace of their own whose loopback also carries 192.168.77.x:
// the test re-runs itself there.

const char* const insideNamespace = "VELTRANE_TEST_IN_NETNS";

// Runs this test again inside `unshare -rn`; false (with the reason) when the
// machine does not allow it.
bool runInPrivateLan(const std::string& test, QString& why) {
    // The child is this same test binary.
    const QString self = QCoreApplication::applicationFilePath();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The marker makes the child run the test body instead of starting another child.
    env.insert(QString::fromLatin1(insideNamespace), QStringLiteral("1"));
    // The child does not inherit the parent's adb server port.
    env.remove(QStringLiteral("ANDROID_ADB_SERVER_PORT"));
    child.setProcessEnvironment(env);
    // Merged channels let the checks below search the child's error output as well.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Inside a new user and network namespace, the script brings loopback up and adds three
    // private addresses. If any step fails it exits with 77; otherwise it execs the binary (passed
    // as $0) filtered to the test (passed as $1).
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-rn"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("ip link set lo up && ip addr add 192.168.77.1/24 dev lo && "
                                "ip addr add 192.168.77.2/24 dev lo && ip addr add 192.168.77.3/24 dev lo || exit 77; "
                                "exec \"$0\" --gtest_filter=\"$1\""),
                 self, QString::fromStdString(test)});
    if (!child.waitForStarted(10000)) {
        why = QStringLiteral("unshare could not start: ") + child.errorString();
        return false;
    }
    // The wait's result is not checked; the exit code and output below decide the outcome.
    child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    // An exit code of 77 or a permission message means the machine refuses namespaces, which leads
    // to a skip rather than a failure.
    if (child.exitCode() == 77 || output.contains("unshare failed") || output.contains("Operation not permitted")) {
        why = QStringLiteral("network namespaces are refused here: ") + QString::fromUtf8(output.left(300));
        return false;
    }
    // The child must exit cleanly and report exactly one passed test.
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return true;
}

// The suite and test names are joined with a dot, the form --gtest_filter takes.
std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Outside the namespace, the macro runs the child and returns, skipping when it was refused;
// inside, it falls through to the test body. The return keeps the parent from running the body on
// a public address.
#define RUN_ON_PRIVATE_LAN()                                                                                           \
    if (qEnvironmentVariableIsEmpty(insideNamespace)) {                                                                \
        QString why;                                                                                                   \
        if (!runInPrivateLan(currentTestName(), why)) GTEST_SKIP() << why.toStdString();                               \
        return;                                                                                                        \
    }

TEST(CoordinatorOnAPrivateLan, ASavedPhoneThatLeftTheServerComesBackThroughTheSupervisor) {
    RUN_ON_PRIVATE_LAN();
    // The child starts a server of its own inside the namespace.
    AdbTestServer server;
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("192.168.77.2"));
    TestPhone& phone = server.addPhone(options);
    const QString serial = phone.endpoint();
    ActionsCoordinator a;
    PairedDeviceStore::recordPairing(serial, QStringLiteral("adb-saved"), QStringLiteral("192.168.77.2"), phone.port(),
                                     a.defaults);
    // The phone leaves the server while its pairing record stays.
    server.detach(serial);
    ASSERT_TRUE(server.waitForState(serial, QString()));

    // Going through restarting and back to ok is what sets the reconnect supervisor to work on
    // saved phones.
    a.c().setServerHealth(DeviceMonitor::ServerHealth::restarting());
    a.c().setServerHealth(DeviceMonitor::ServerHealth::ok());
    ASSERT_TRUE(processEventsUntil([&] {
        // Turning on the phone's Wi-Fi adb setting marks the supervisor's reconnect.
        return phone.shellCommands().contains(QStringLiteral("settings put global adb_wifi_enabled 1"));
    }, 30s)) << phone.shellCommands().join('\n').toStdString();
    EXPECT_EQ(server.deviceState(serial), std::optional<QString>(QStringLiteral("device")));
    // Reconnect status is keyed by host and port.
    EXPECT_EQ(a.c().reconnectStatus().value({QStringLiteral("192.168.77.2"), phone.port()}),
              ReconnectSupervisor::Status::connected());
    EXPECT_TRUE(a.defaults.array(MirrorPreferences::trustedDeviceSerials.key).value_or(QVariantList()).contains(serial));
}

TEST(CoordinatorOnAPrivateLan, AUsbPhoneMovesToWifi) {
    RUN_ON_PRIVATE_LAN();
    AdbTestServer server;
    TestPhone::Options options;
    options.wifiAddress = QHostAddress(QStringLiteral("192.168.77.3"));
    TestPhone& phone = server.addPhone(options);
    phone.shell().setProperty(QStringLiteral("ro.serialno"), QStringLiteral("R5CTHW01"));
    // The canned wlan0 line is how the coordinator learns the phone's Wi-Fi address.
    phone.onShell(QStringLiteral("ip -o -4 addr show wlan0"),
                  ShellResponse{"30: wlan0    inet 192.168.77.3/24 brd 192.168.77.255 scope global wlan0\n", {}, 0, {}});
    ActionsCoordinator a;

    // Two requests at once: one restart of the phone's daemon, one answer.
    std::optional<SessionCoordinator::WirelessAddress> first;
    std::optional<SessionCoordinator::WirelessAddress> second;
    // Each call stores the address it got into out.
    auto one = [&](std::optional<SessionCoordinator::WirelessAddress>& out) -> QCoro::Task<void> {
        out = co_await a.c().enableWirelessOverUSB(phone.endpoint());
    };
    // The tasks are kept in t1 and t2 so they stay alive until both answers arrive.
    auto t1 = one(first);
    auto t2 = one(second);
    ASSERT_TRUE(processEventsUntil([&] { return first && second; }, 60s));
    const SessionCoordinator::WirelessAddress expected{QStringLiteral("192.168.77.3"), 5555};
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(*second, expected);
    // A single tcpip service on the phone shows that two requests caused only one daemon restart.
    EXPECT_EQ(phone.services().filter(QStringLiteral("tcpip:")), QStringList{QStringLiteral("tcpip:5555")});
    EXPECT_EQ(server.deviceState(QStringLiteral("192.168.77.3:5555")), std::optional<QString>(QStringLiteral("device")));
    const QList<PairedDeviceRecord> records = PairedDeviceStore::all(a.defaults);
    ASSERT_EQ(records.size(), 1);
    // The record is named after the Wi-Fi address and carries the phone's ro.serialno as its
    // hardware ID.
    EXPECT_EQ(records[0].serviceName, QStringLiteral("adb-192.168.77.3"));
    EXPECT_EQ(records[0].hardwareID, std::optional<QString>(QStringLiteral("R5CTHW01")));
    EXPECT_TRUE(a.defaults.array(MirrorPreferences::trustedDeviceSerials.key).value_or(QVariantList()).contains(
        QStringLiteral("192.168.77.3:5555")));
}

} // namespace
} // namespace veltrane::test
