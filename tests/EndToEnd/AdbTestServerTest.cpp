// The harness itself: a private adb server that points the program at it
// and leaves nothing behind.
#include "phone/AdbTestServer.h"
#include "phone/TestPhone.h"

#include "ADBKit/ADBClient.h"

#include "TestSupport/AdbDaemons.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>

namespace veltrane::test {
namespace {

// kill with signal 0 delivers nothing and only reports whether the id can be signalled; any
// failure other than ESRCH, such as EPERM for another user's process, still means a process with
// that id exists.
bool processExists(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// True only if a loopback connection completes within 500 ms; the socket closes again when it
// leaves scope, so the probe holds nothing open.
bool somethingListensOn(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

TEST(AdbTestServerHarness, RunsOnAPrivatePortAndPointsTheProgramAtIt) {
    AdbTestServer server;
    // 5037 is adb's usual default port, so a harness server there would be the user's own rather
    // than a private one.
    EXPECT_NE(server.port(), 5037);
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(qgetenv("ANDROID_ADB_SERVER_PORT"), QByteArray::number(server.port()));
    // Built after the server has started, so the port it reads is the one the harness put into the
    // environment.
    const ADBClient::Config config = ADBClient::Config::local();
    EXPECT_EQ(config.serverPort, server.port());
    EXPECT_FALSE(server.hostRequest(QStringLiteral("host:version")).isEmpty());
}

TEST(AdbTestServerHarness, StoppingLeavesNoServerAndRestoresTheVariable) {
    const QByteArray before = qgetenv("ANDROID_ADB_SERVER_PORT");
    // A known value set before the server starts lets the test tell a restored variable from one
    // simply left at the harness's port.
    qputenv("ANDROID_ADB_SERVER_PORT", "6099");
    qint64 pid = 0;
    quint16 port = 0;
    {
        AdbTestServer server;
        pid = server.pid();
        port = server.port();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(processExists(pid));
        EXPECT_TRUE(somethingListensOn(port));
    }
    // Checked after the block has closed: the destructor must already have ended the process and
    // freed its port, with no wait in between.
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(somethingListensOn(port));
    EXPECT_EQ(qgetenv("ANDROID_ADB_SERVER_PORT"), QByteArray("6099"));
    qputenv("ANDROID_ADB_SERVER_PORT", before);
}

// The server is a local of the try block, so unwinding from the throw runs its destructor before
// the catch is entered.
TEST(AdbTestServerHarness, StopsTheServerWhenATestThrows) {
    qint64 pid = 0;
    try {
        AdbTestServer server;
        pid = server.pid();
        throw std::runtime_error("a failing test");
    } catch (const std::runtime_error&) {
    }
    // kill with pid 0 addresses the whole process group and would succeed, so a zero pid must fail
    // the test before processExists is asked about it.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(processExists(pid));
}

TEST(AdbTestServerHarness, AttachWaitsUntilThePhoneIsADeviceAndDetachRemovesIt) {
    AdbTestServer server;
    TestPhone phone;
    phone.start();
    const QString serial = server.attach(phone);
    EXPECT_EQ(serial, phone.endpoint());
    EXPECT_TRUE(serial.startsWith(QStringLiteral("127.0.0.2:")));
    EXPECT_EQ(server.deviceState(serial), QStringLiteral("device"));
    EXPECT_EQ(phone.onlineConnections(), 1);
    EXPECT_TRUE(server.devicesText().contains(QStringLiteral("model:SM_F946B")));

    server.detach(serial);
    // An empty state means the serial is no longer listed at all; waitForState returns once that
    // holds.
    EXPECT_TRUE(server.waitForState(serial, QString()));
    EXPECT_FALSE(server.deviceState(serial).has_value());
}

TEST(AdbTestServerHarness, PhonesItStartedStopWithIt) {
    quint16 first = 0;
    quint16 second = 0;
    {
        AdbTestServer server;
        TestPhone::Options options;
        options.address = QHostAddress(QStringLiteral("127.0.0.4"));
        first = server.addPhone().port();
        second = server.addPhone(options).port();
        EXPECT_EQ(server.deviceState(QStringLiteral("127.0.0.2:%1").arg(first)), QStringLiteral("device"));
        EXPECT_EQ(server.deviceState(QStringLiteral("127.0.0.4:%1").arg(second)), QStringLiteral("device"));
    }
    // Both connections are refused once the block has closed, so phones made by addPhone end with
    // the server that made them.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), first);
    EXPECT_FALSE(probe.waitForConnected(500));
    QTcpSocket other;
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.4")), second);
    EXPECT_FALSE(other.waitForConnected(500));
}

TEST(AdbTestServerHarness, AttachOfAPhoneThatIsNotRunningFails) {
    AdbTestServer server;
    TestPhone phone;
    phone.start();
    // The phone's endpoint was known but nothing answers there now, so attach must throw within
    // its 2 s limit instead of returning a serial.
    phone.stop();
    EXPECT_THROW(server.attach(phone, std::chrono::milliseconds(2000)), std::runtime_error);
}

TEST(AdbTestServerHarness, HostRequestRefusalCarriesTheServersReason) {
    AdbTestServer server;
    try {
        server.hostRequest(QStringLiteral("host:no-such-request"));
        FAIL() << "the server accepted an unknown request";
    } catch (const std::runtime_error& error) {
        // The server's refusal begins with "FAIL: " followed by its reason, and that text is what
        // hostRequest puts into the exception.
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("FAIL: "))) << error.what();
    }
}

// A test process starts pointed away from the user's adb server, whatever
// port the environment it was started from named; an adb command it runs
// without a server of its own reaches nobody.
TEST(AdbTestServerHarness, ATestProcessBeginsPointedAtNoAdbServer) {
    EXPECT_EQ(qgetenv("ANDROID_ADB_SERVER_PORT"), QByteArray(adbPortOfNoServer));
    EXPECT_EQ(ADBClient::Config::local().serverPort, QByteArray(adbPortOfNoServer).toInt());
    EXPECT_FALSE(somethingListensOn(static_cast<quint16>(QByteArray(adbPortOfNoServer).toInt())));
    QProcess adb;
    adb.setProcessChannelMode(QProcess::MergedChannels);
    // VELTRANE_TEST_ADB chooses the adb executable, and plain "adb" is looked up on PATH;
    // kill-server with no server present reports the port it could not reach.
    adb.start(qEnvironmentVariable("VELTRANE_TEST_ADB", QStringLiteral("adb")), {QStringLiteral("kill-server")});
    ASSERT_TRUE(adb.waitForFinished(10000));
    const QString said = QString::fromUtf8(adb.readAll());
    EXPECT_TRUE(said.contains(QStringLiteral("cannot connect to daemon at tcp:127.0.0.1:%1").arg(QLatin1String(adbPortOfNoServer))))
        << said.toStdString();

    // Nor does a command that would start a server start one: a test's late
    // command after its own server went leaves nothing running.
    QProcess starting;
    starting.setProcessChannelMode(QProcess::MergedChannels);
    starting.start(qEnvironmentVariable("VELTRANE_TEST_ADB", QStringLiteral("adb")), {QStringLiteral("devices")});
    ASSERT_TRUE(starting.waitForFinished(10000));
    const QString refused = QString::fromUtf8(starting.readAll());
    EXPECT_NE(starting.exitCode(), 0);
    EXPECT_TRUE(refused.contains(QStringLiteral("cannot start server"))) << refused.toStdString();
    EXPECT_FALSE(somethingListensOn(static_cast<quint16>(QByteArray(adbPortOfNoServer).toInt())));
}

// Listening on port 0 lets the system pick a free loopback port; the probe closes on return, which
// leaves the port free for adb to take.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// "adb start-server" with no server on its port forks one that leaves this
// process's session: it is still known as this test's, and stopped by its
// process id when the stopper goes, while the harness's own server runs on.
TEST(AdbTestServerHarness, ADaemonTheTestStartedIsFoundAndStoppedByItsProcessId) {
    LetAdbStartServers letAdbStart;
    AdbTestServer own;
    const QString adbPath = own.adbPath();
    // The daemon gets a port of its own, so it cannot collide with the harness server `own`, which
    // keeps running on its separate port.
    const QString port = QString::number(freePort());
    qint64 daemon = 0;
    {
        AdbDaemonsStopper stopper;
        QProcess start;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child sees this port; the rest of the test process's environment passes through
        // unchanged.
        env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), port);
        start.setProcessEnvironment(env);
        start.start(adbPath, {QStringLiteral("start-server")});
        ASSERT_TRUE(start.waitForFinished(30000));
        ASSERT_EQ(start.exitCode(), 0);
        const QList<qint64> daemons = adbDaemonsStartedHere();
        // Exactly one is expected: the harness's own server is not counted among daemons started
        // here, so the forked server must be the only one.
        ASSERT_EQ(daemons.size(), 1) << "the harness's own server is not a daemon";
        daemon = daemons.first();
        EXPECT_TRUE(processExists(daemon));
        EXPECT_TRUE(somethingListensOn(static_cast<quint16>(port.toInt())));
    }
    EXPECT_TRUE(adbDaemonsStartedHere().isEmpty());
    // The port is given back as the ended process's sockets are torn down.
    QDeadlineTimer portFreed(2000);
    while (somethingListensOn(static_cast<quint16>(port.toInt())) && !portFreed.hasExpired()) QThread::msleep(20);
    // By now the loop above has polled every 20 ms for up to 2 s while the ended process's socket
    // closed.
    EXPECT_FALSE(somethingListensOn(static_cast<quint16>(port.toInt())));
    // The stopper ends daemons by process id alone, so the harness server on the other port must
    // still answer.
    EXPECT_TRUE(own.isRunning());
    EXPECT_FALSE(own.hostRequest(QStringLiteral("host:version")).isEmpty());
}

} // namespace
} // namespace veltrane::test
