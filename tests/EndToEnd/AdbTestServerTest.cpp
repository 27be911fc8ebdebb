// The harness itself: a private adb server that points the program at it
// and leaves nothing behind.
#include "phone/AdbTestServer.h"
#include "phone/TestPhone.h"

#include "ADBKit/ADBClient.h"

#include "TestSupport/QtPrinters.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>

namespace veltrane::test {
namespace {

bool processExists(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

bool somethingListensOn(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

TEST(AdbTestServerHarness, RunsOnAPrivatePortAndPointsTheProgramAtIt) {
    AdbTestServer server;
    EXPECT_NE(server.port(), 5037);
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(qgetenv("ANDROID_ADB_SERVER_PORT"), QByteArray::number(server.port()));
    const ADBClient::Config config = ADBClient::Config::local();
    EXPECT_EQ(config.serverPort, server.port());
    EXPECT_FALSE(server.hostRequest(QStringLiteral("host:version")).isEmpty());
}

TEST(AdbTestServerHarness, StoppingLeavesNoServerAndRestoresTheVariable) {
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
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(somethingListensOn(port));
    EXPECT_EQ(qgetenv("ANDROID_ADB_SERVER_PORT"), QByteArray("6099"));
    qunsetenv("ANDROID_ADB_SERVER_PORT");
}

TEST(AdbTestServerHarness, StopsTheServerWhenATestThrows) {
    qint64 pid = 0;
    try {
        AdbTestServer server;
        pid = server.pid();
        throw std::runtime_error("a failing test");
    } catch (const std::runtime_error&) {
    }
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
    phone.stop();
    EXPECT_THROW(server.attach(phone, std::chrono::milliseconds(2000)), std::runtime_error);
}

TEST(AdbTestServerHarness, HostRequestRefusalCarriesTheServersReason) {
    AdbTestServer server;
    try {
        server.hostRequest(QStringLiteral("host:no-such-request"));
        FAIL() << "the server accepted an unknown request";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("FAIL: "))) << error.what();
    }
}

} // namespace
} // namespace veltrane::test
