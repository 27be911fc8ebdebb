// The program's runners of the adb executable against real adb servers: the
// server controller on a server of its own, the shared runner and the
// wireless client against the private server and the emulated phones.
#include "PhoneFixture.h"

#include "ADBKit/ADBWirelessClient.h"
#include "ADBKit/AdbServerController.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "phone/ShellSession.h"

#include "TestSupport/TestEnvironment.h"
#include "TestSupport/AdbDaemons.h"
#include "TestSupport/Caught.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QStandardPaths>
#include <QTcpServer>

#include <atomic>
#include <memory>
#include <optional>

namespace veltrane::test {
namespace {

// The adb the private server runs, as an absolute path (the wireless client
// wants a file that exists).
QString adbExecutable() {
    const QString chosen = qEnvironmentVariable("VELTRANE_TEST_ADB", QStringLiteral("adb"));
    const QString found = QStandardPaths::findExecutable(chosen);
    return found.isEmpty() ? chosen : found;
}

quint16 freeLoopbackPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

std::optional<Device> findDevice(const QList<Device>& devices, const QString& serial) {
    for (const Device& device : devices)
        if (device.id == serial) return device;
    return std::nullopt;
}

bool becomesAlive(const AdbServerController& controller, bool alive) {
    return processEventsUntil([&] { return runTask(controller.isAlive(1.0)) == alive; }, std::chrono::seconds(15));
}

TEST(AdbToolsEndToEnd, ControllerStartsChecksAndKillsAServerOnItsOwnPort) {
    const quint16 port = freeLoopbackPort();
    ASSERT_NE(port, 5037);
    const QString adb = adbExecutable();
    LetAdbStartServers letAdbStart;
    AdbDaemonsStopper stopServer; // the server the controller starts, by its process id however the test ends
    const AdbServerController controller(adb, port);

    EXPECT_FALSE(runTask(controller.isAlive(1.0)));
    // Killing a server that is not there changes nothing.
    runTask(controller.kill());
    EXPECT_FALSE(runTask(controller.isAlive(1.0)));
    EXPECT_TRUE(runTask(controller.ensureRunning()));
    EXPECT_TRUE(runTask(controller.isAlive(2.0)));
    // Already up: a second call finds it so.
    EXPECT_TRUE(runTask(controller.ensureRunning()));

    runTask(controller.kill());
    EXPECT_TRUE(becomesAlive(controller, false));
}

TEST(AdbToolsEndToEnd, ControllerResetLeavesAFreshServerRunning) {
    const quint16 port = freeLoopbackPort();
    ASSERT_NE(port, 5037);
    const QString adb = adbExecutable();
    LetAdbStartServers letAdbStart;
    AdbDaemonsStopper stopServer; // the server the controller starts, by its process id however the test ends
    // The probes' time-outs on a clock that stands still: a freshly started
    // server on a loaded machine answers when it answers, and the answer is
    // what counts (a server that is not there refuses at once).
    ManualClock clock;
    const AdbServerController controller(adb, port, clock);

    ASSERT_TRUE(runTask(controller.ensureRunning()));
    runTask(controller.reset());
    EXPECT_TRUE(runTask(controller.isAlive(2.0)));
    runTask(controller.kill());
    // A server on its way out may still take a connection: these probes end
    // on the real clock.
    EXPECT_TRUE(becomesAlive(AdbServerController(adb, port), false));
}

using AdbToolsWithPhone = PhoneFixture;

TEST_F(AdbToolsWithPhone, SharedRunnerGivesStatusAndTrimmedOutputOfPhoneCommands) {
    struct Case {
        QStringList command;
        int status;
        QString stdoutText;
        QString stderrContains;
    };
    const Case cases[] = {
        {{QStringLiteral("echo"), QStringLiteral("hi")}, 0, QStringLiteral("hi"), QString()},
        {{QStringLiteral("echo"), QStringLiteral("  padded  ")}, 0, QStringLiteral("padded"), QString()},
        {{QStringLiteral("exit"), QStringLiteral("3")}, 3, QString(), QString()},
        {{QStringLiteral("nosuchtool")}, 127, QString(), QStringLiteral("nosuchtool: not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.join(QLatin1Char(' ')).toStdString());
        const QStringList args = QStringList{QStringLiteral("-s"), serial, QStringLiteral("shell")} + c.command;
        const AdbProcess::Result result = runTask(AdbProcess::run(adbExecutable(), args, 20.0));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.stdout, c.stdoutText);
        if (c.stderrContains.isEmpty())
            EXPECT_EQ(result.stderr, QString());
        else
            EXPECT_TRUE(result.stderr.contains(c.stderrContains)) << result.stderr.toStdString();
    }
    EXPECT_TRUE(phone->shellCommands().contains(QStringLiteral("echo hi")));
}

TEST_F(AdbToolsWithPhone, SharedRunnerEndsAPhoneCommandThatNeverFinishes) {
    // The command prints and then hangs; when the runner gives up, the adb
    // child goes and the phone sees its stream closed.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    phone->addShellHook([closed](ShellSession& session) {
        if (session.command() != QLatin1String("hang")) return false;
        session.writeStdout("started\n");
        QObject::connect(&session, &ShellSession::peerClosed, [closed] { *closed = true; });
        return true;
    });
    const QStringList args{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("hang")};
    const AdbProcess::Result result = runTask(AdbProcess::run(adbExecutable(), args, 1.0));
    EXPECT_TRUE(result.timedOut);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.stdout, QStringLiteral("started"));
    EXPECT_TRUE(processEventsUntil([&] { return closed->load(); }));
}

TEST_F(AdbToolsWithPhone, WirelessClientConnectsReconnectsAndDisconnects) {
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone second(options);
    second.start();
    const QString endpoint = second.endpoint();
    ADBWirelessClient wireless(adbExecutable());

    runTask(wireless.connect(second.address().toString(), second.port()));
    ASSERT_TRUE(server->waitForState(endpoint, QStringLiteral("device")));
    const auto listed = findDevice(runTask(client().listDevices()), endpoint);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->state, Device::State::online);

    // A second connect finds it connected already, and is no failure.
    runTask(wireless.connect(second.address().toString(), second.port()));
    const auto again = server->adb({QStringLiteral("connect"), endpoint});
    EXPECT_TRUE(again.out.contains("already connected to")) << again.out.toStdString();

    runTask(wireless.disconnect(second.address().toString(), second.port()));
    EXPECT_TRUE(processEventsUntil(
        [&] { return !findDevice(runTask(client().listDevices()), endpoint).has_value(); }));
    // The phone on the fixture's serial is not touched.
    EXPECT_TRUE(findDevice(runTask(client().listDevices()), serial).has_value());
    // Disconnecting what is not connected is no failure either.
    runTask(wireless.disconnect(second.address().toString(), second.port()));
    second.stop();
}

TEST_F(AdbToolsWithPhone, WirelessClientReachesAPhoneAtAnIpv6Address) {
    TestPhone::Options options;
    options.address = QHostAddress(QHostAddress::LocalHostIPv6);
    TestPhone second(options);
    second.start();
    ADBWirelessClient wireless(adbExecutable());
    const QString host = second.address().toString();
    ASSERT_EQ(host, QStringLiteral("::1"));

    runTask(wireless.connect(host, second.port()));
    // adb lists it under the bracketed address the client gave it.
    const QString endpoint = ADBWirelessClient::address(host, second.port());
    EXPECT_TRUE(server->waitForState(endpoint, QStringLiteral("device"))) << server->devicesText().toStdString();
    runTask(wireless.disconnect(host, second.port()));
    EXPECT_TRUE(server->waitForState(endpoint, QString()));
    second.stop();
}

TEST_F(AdbToolsWithPhone, WirelessConnectToAClosedPortIsSuspectedIsolation) {
    const quint16 closed = freeLoopbackPort();
    ADBWirelessClient wireless(adbExecutable());
    const auto error = caught<ADBWirelessClient::WirelessError>(
        [&] { runTask(wireless.connect(QStringLiteral("127.0.0.3"), closed)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ADBWirelessClient::WirelessError::Kind::clientIsolationSuspected);
    EXPECT_TRUE(error->payload().contains(QStringLiteral("connection refused"))) << error->payload().toStdString();
    const QString endpoint = QStringLiteral("127.0.0.3:") + QString::number(closed);
    EXPECT_FALSE(findDevice(runTask(client().listDevices()), endpoint).has_value());
}

TEST_F(AdbToolsWithPhone, WirelessTcpipReachesThePhone) {
    ADBWirelessClient wireless(adbExecutable());
    runTask(wireless.enableTCPIP(serial, 5555));
    EXPECT_TRUE(phone->services().contains(QStringLiteral("tcpip:5555")));
}

TEST_F(AdbToolsWithPhone, WirelessTcpipOnAnAbsentSerialIsAnAdbError) {
    ADBWirelessClient wireless(adbExecutable());
    const auto error = caught<ADBWirelessClient::WirelessError>(
        [&] { runTask(wireless.enableTCPIP(QStringLiteral("127.0.0.9:5555"), 5555)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), ADBWirelessClient::WirelessError::Kind::adb);
    EXPECT_TRUE(error->payload().contains(QStringLiteral("not found"))) << error->payload().toStdString();
}

} // namespace
} // namespace veltrane::test
