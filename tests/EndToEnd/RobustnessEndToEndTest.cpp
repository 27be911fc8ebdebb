// A phone that answers garbage: the program's client fails with a clear
// error, without hanging or crashing, and works again once the phone is
// sane.
#include "PhoneFixture.h"

#include "phone/AdbMessage.h"

#include "ADBKit/ADBConnection.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include "TestSupport/Caught.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <optional>

namespace veltrane::test {
namespace {

using RobustnessEndToEnd = PhoneFixture;
using namespace std::chrono_literals;

// Runs the task and returns the message of the SarnoltError it must throw.
template <typename T>
QString adbProtocolFailure(QCoro::Task<T> task) {
    try {
        runTask(std::move(task), 20s);
    } catch (const SarnoltError& error) {
        EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol) << error.what();
        EXPECT_FALSE(error.message().isEmpty());
        return error.message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "expected an adb protocol error, got: " << error.what();
        return {};
    }
    ADD_FAILURE() << "the operation succeeded on a phone that answered garbage";
    return {};
}

// The server dropped the phone's transport; once the phone behaves again and
// is attached again, requests work.
void expectRecovery(AdbTestServer& server, TestPhone& phone, const QString& serial) {
    phone.clearFault();
    server.attach(phone);
    EXPECT_EQ(runTask(ADBClient(ADBClient::Config::local()).shell(QStringLiteral("echo back"), serial), 20s),
              QStringLiteral("back\n"));
}

TEST_F(RobustnessEndToEnd, ABadMagicAnswerLeavesTheRequestWaitingUntilThePhoneGoesAway) {
    // The adb server checks the magic, drops the message with a debug line and
    // keeps the phone: the OPEN stays unanswered. The client has no time-out
    // of its own, so it must wait without harm and fail cleanly once the
    // phone's connection ends. (openSyncTransport, unlike shell, makes one
    // attempt only.)
    phone->setFault(TestPhone::Fault::badMagic, QStringLiteral("sync:"));
    bool finished = false;
    auto attempt = [&]() -> QCoro::Task<void> {
        auto guard = qScopeGuard([&] { finished = true; });
        auto connection = co_await client().openSyncTransport(serial);
        connection->close();
    };
    bool waitingAtDrop = false;
    std::optional<QString> stateAtDrop;
    QTimer::singleShot(300ms, [&] {
        waitingAtDrop = !finished;
        stateAtDrop = server->deviceState(serial);
        phone->clearFault();
        phone->dropConnections();
    });
    const QString message = adbProtocolFailure(attempt());
    EXPECT_TRUE(waitingAtDrop);
    EXPECT_EQ(stateAtDrop, QStringLiteral("device"));
    EXPECT_TRUE(message == QStringLiteral("FAIL: closed") || message.startsWith(QStringLiteral("eof while reading")))
        << message.toStdString();
    EXPECT_TRUE(phone->services().contains(QStringLiteral("sync:")));
    expectRecovery(*server, *phone, serial);
}

TEST_F(RobustnessEndToEnd, OversizedLengthMakesShellFailWithAProtocolError) {
    phone->setFault(TestPhone::Fault::oversizedLength, QStringLiteral("shell:"));
    const QString message = adbProtocolFailure(client().shell(QStringLiteral("echo hi"), serial));
    EXPECT_TRUE(message.startsWith(QStringLiteral("eof while reading")) || message.startsWith(QStringLiteral("FAIL: ")))
        << message.toStdString();
    // The server dropped that phone's transport, not itself.
    EXPECT_EQ(runTask(client().serverVersion(), 20s), server->hostRequest(QStringLiteral("host:version")).toInt(nullptr, 16));
    runTask(client().listDevices(), 20s);
    expectRecovery(*server, *phone, serial);
}

TEST_F(RobustnessEndToEnd, DroppedConnectionMakesShellFailWithAProtocolError) {
    phone->setFault(TestPhone::Fault::dropConnection, QStringLiteral("shell:"));
    const QString message = adbProtocolFailure(client().shell(QStringLiteral("echo hi"), serial));
    EXPECT_TRUE(message.startsWith(QStringLiteral("eof while reading")) || message.startsWith(QStringLiteral("FAIL: ")))
        << message.toStdString();
    expectRecovery(*server, *phone, serial);
}

TEST_F(RobustnessEndToEnd, ASyncListingCutMidReplyFailsWithEndOfStream) {
    QDir().mkpath(phone->filesRoot() + QStringLiteral("/sdcard/Download/many"));
    for (int i = 0; i < 20; ++i) {
        QFile file(phone->filesRoot() + QStringLiteral("/sdcard/Download/many/file-%1.txt").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    phone->setFault(TestPhone::Fault::closeMidReply, QStringLiteral("sync:"));
    std::unique_ptr<ADBConnection> connection = runTask(client().openSyncTransport(serial), 20s);
    const QByteArray path = "/sdcard/Download/many";
    runTask(connection->write("LIST" + AdbMessage::le32(static_cast<std::uint32_t>(path.size())) + path));

    const auto readListing = [](ADBConnection* c) -> QCoro::Task<void> {
        for (;;) {
            const QByteArray id = co_await c->readExact(4);
            if (id == "DONE") {
                co_await c->readExact(16);
                co_return;
            }
            const QByteArray fields = co_await c->readExact(16);
            co_await c->readExact(AdbMessage::readLe32(fields.constData() + 12));
        }
    };
    const QString message = adbProtocolFailure(readListing(connection.get()));
    EXPECT_TRUE(message.startsWith(QStringLiteral("eof while reading"))) << message.toStdString();
    connection->close();
}

TEST_F(RobustnessEndToEnd, AReverseReplyCutMidWayIsAClearError) {
    // Half of the phone's status and then the end: not a verdict the tunnel
    // can be trusted on.
    phone->setFault(TestPhone::Fault::closeMidReply, QStringLiteral("reverse:"));
    QTcpServer local;
    ASSERT_TRUE(local.listen(QHostAddress::LocalHost, 0));
    const auto error = caught<SarnoltError>(
        [&] { runTask(client().reverse(QStringLiteral("scrcpy_0badf00d"), local.serverPort(), serial), 20s); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SarnoltError::Kind::adbProtocol);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("eof while reading 4 bytes"))) << error->message().toStdString();
    // Only the stream was cut: the phone stays attached.
    phone->clearFault();
    EXPECT_EQ(runTask(client().shell(QStringLiteral("echo still here"), serial), 20s), QStringLiteral("still here\n"));
}

TEST_F(RobustnessEndToEnd, TheAdbExecutableGivesUpOnAPhoneThatAnswersGarbage) {
    phone->setFault(TestPhone::Fault::oversizedLength, QStringLiteral("shell,"));
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("echo hi")},
                                    std::chrono::milliseconds(20000));
    ASSERT_TRUE(result.finished) << "adb shell hung on a garbage answer";
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.out, QByteArray());
}

} // namespace
} // namespace veltrane::test
