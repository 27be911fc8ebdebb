// The emulated phone's side of the adb transport, driven message by message
// without an adb server.
#include "HostPeer.h"

#include "phone/PhoneStream.h"
#include "phone/PhoneTransport.h"
#include "phone/ReverseConnection.h"
#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Each test gets its own phone, started before the test body runs.
class TestPhoneTransport : public ::testing::Test {
protected:
    void SetUp() override { phone.start(); }
    TestPhone phone;
};

TEST_F(TestPhoneTransport, AnswersCnxnWithItsBannerAndNoAuth) {
    HostPeer host(phone);
    const auto reply = host.handshake();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, AdbMessage::CNXN);
    // arg0 is the version that skips checksums, and arg1 is the phone's maximum payload.
    EXPECT_EQ(reply->header.arg0, AdbMessage::versionSkipChecksum);
    EXPECT_EQ(reply->header.arg1, PhoneTransport::phoneMaxPayload);
    EXPECT_TRUE(reply->header.magicValid());
    // The phone still fills in the checksum of its own payload.
    EXPECT_EQ(reply->header.checksum, AdbMessage::checksum(reply->payload));
    EXPECT_EQ(reply->payload,
              QByteArray("device::ro.product.name=q2q;ro.product.model=SM-F946B;ro.product.device=q2q;features=shell_v2"));
    // The phone counts the connection as online once the handshake completes.
    EXPECT_TRUE(processEventsUntil([&] { return phone.onlineConnections() == 1; }));
}

TEST_F(TestPhoneTransport, AcceptsMessagesWhoseChecksumIsLeftAtZero) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    QByteArray open = AdbMessage{AdbMessage::OPEN, 7, 0, "shell:echo ok\0"}.encode();
    // Bytes 16 to 19 of the 24-byte header hold the checksum. Zeroing them after encoding must not
    // make the phone reject the message.
    open.replace(16, 4, AdbMessage::le32(0));
    host.sendRaw(open);
    const auto reply = host.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, AdbMessage::OKAY);
    // arg1 echoes the host's local id, 7.
    EXPECT_EQ(reply->header.arg1, 7u);
    EXPECT_EQ(host.readUntilClosed(7), QByteArray("ok\n"));
}

TEST_F(TestPhoneTransport, RefusesAServiceNobodyServesWithClseOfZero) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    const auto reply = host.open(3, QStringLiteral("localabstract:nobody"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, AdbMessage::CLSE);
    // An arg0 of zero marks a refusal, because the phone opened no stream of its own.
    EXPECT_EQ(reply->header.arg0, 0u);
    EXPECT_EQ(reply->header.arg1, 3u);
    // The refused request is still recorded in services().
    EXPECT_EQ(phone.services(), QStringList{QStringLiteral("localabstract:nobody")});
}

TEST_F(TestPhoneTransport, SendsTheNextWriteOnlyAfterTheServerAcknowledgedThePrevious) {
    // This is twice the phone's maximum plus 100 bytes: two full writes, then a third of 100
    // bytes.
    const QByteArray big(PhoneTransport::phoneMaxPayload * 2 + 100, 'x');
    phone.onShell(QStringLiteral("big"), ShellResponse::output(big));
    HostPeer host(phone);
    // The host offers 1 MiB, so the phone's own maximum is the smaller limit.
    ASSERT_TRUE(host.handshake(1024 * 1024));
    const auto okay = host.open(5, QStringLiteral("shell:big"));
    ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
    const std::uint32_t phoneId = okay->header.arg0;

    QByteArray data;
    for (int chunk = 0; chunk < 3; ++chunk) {
        const auto write = host.read();
        ASSERT_TRUE(write);
        ASSERT_EQ(write->header.command, AdbMessage::WRTE);
        EXPECT_LE(write->payload.size(), static_cast<qsizetype>(PhoneTransport::phoneMaxPayload));
        data += write->payload;
        // Nothing more comes until this write is acknowledged.
        EXPECT_FALSE(host.read(150ms).has_value());
        host.send({AdbMessage::OKAY, 5, phoneId, {}});
    }
    // After the last chunk is acknowledged, the output is done and the stream is closed.
    const auto close = host.read();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->header.command, AdbMessage::CLSE);
    EXPECT_EQ(data, big);
}

TEST_F(TestPhoneTransport, KeepsWritesWithinTheServersSmallerMaximumPayload) {
    phone.onShell(QStringLiteral("medium"), ShellResponse::output(QByteArray(10000, 'm')));
    HostPeer host(phone);
    // The host's 4096 is below the phone's maximum, so the writes are cut to 4096 bytes.
    ASSERT_TRUE(host.handshake(4096));
    ASSERT_TRUE(host.open(1, QStringLiteral("shell:medium")));
    QList<qsizetype> sizes;
    QByteArray data;
    for (;;) {
        const auto message = host.read();
        ASSERT_TRUE(message);
        if (message->header.command == AdbMessage::CLSE) break;
        sizes.append(message->payload.size());
        data += message->payload;
        // Each write is acknowledged with the phone's id taken from its arg0.
        host.send({AdbMessage::OKAY, 1, message->header.arg0, {}});
    }
    // The 10000 bytes are split as 4096 + 4096 + 1808.
    EXPECT_EQ(sizes, (QList<qsizetype>{4096, 4096, 1808}));
    EXPECT_EQ(data, QByteArray(10000, 'm'));
}

TEST_F(TestPhoneTransport, ShellV2SendsPacketsAndTheExitStatus) {
    phone.onShell(QStringLiteral("both"), ShellResponse{"out", "err", 5, {}});
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    // The options between "shell," and ":" select v2, and the command after the colon is "both".
    ASSERT_TRUE(host.open(2, QStringLiteral("shell,v2,TERM=xterm,raw:both")));
    const auto data = host.readUntilClosed(2);
    ASSERT_TRUE(data);
    // Each v2 packet carries an id: 1 for stdout, 2 for stderr and 3 for the exit. The exit
    // packet's body is the status as one byte.
    EXPECT_EQ(*data, ShellSession::packet(1, "out") + ShellSession::packet(2, "err")
                         + ShellSession::packet(3, QByteArray(1, '\5')));
    // Only the command after the colon is recorded.
    EXPECT_EQ(phone.shellCommands(), QStringList{QStringLiteral("both")});
}

TEST_F(TestPhoneTransport, AnInteractiveShellRunsTheLinesItReads) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    const auto okay = host.open(4, QStringLiteral("shell:"));
    ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
    // Sends two lines in one write, and the phone runs each of them in turn.
    host.send({AdbMessage::WRTE, 4, okay->header.arg0, "getprop ro.product.model\nexit\n"});
    const auto ack = host.read();
    ASSERT_TRUE(ack);
    // The WRTE is acknowledged before any output comes.
    EXPECT_EQ(ack->header.command, AdbMessage::OKAY);
    EXPECT_EQ(host.readUntilClosed(4), QByteArray("SM-F946B\n"));
    // The empty string is the opening of the shell itself, followed by each line it read.
    EXPECT_EQ(phone.shellCommands(), (QStringList{QString(), QStringLiteral("getprop ro.product.model"),
                                                  QStringLiteral("exit")}));
}

TEST_F(TestPhoneTransport, ReverseForwardAnswersOkayOnTheStreamAndClosesIt) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    ASSERT_TRUE(host.open(1, QStringLiteral("reverse:forward:localabstract:x;tcp:27183")));
    EXPECT_EQ(host.readUntilClosed(1), QByteArray("OKAY"));
    ASSERT_TRUE(host.open(2, QStringLiteral("reverse:forward:norebind:localabstract:x;tcp:1")));
    // The norebind request is refused because x is already forwarded. The length is four hex
    // digits, and 001d is 29, the length of the message after it.
    EXPECT_EQ(host.readUntilClosed(2), QByteArray("FAIL001dcannot rebind existing socket"));
    ASSERT_TRUE(host.open(3, QStringLiteral("reverse:list-forward")));
    // The list answer is framed the same way: 0021 is 33 bytes, the line with its newline.
    EXPECT_EQ(host.readUntilClosed(3), QByteArray("0021host-1 localabstract:x tcp:27183\n"));
}

TEST_F(TestPhoneTransport, APhoneSideConnectionOpensTcpTowardsTheServer) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    ASSERT_TRUE(host.open(1, QStringLiteral("reverse:forward:localabstract:scrcpy_1;tcp:27183")));
    ASSERT_TRUE(host.readUntilClosed(1));

    // This is a phone-side client connecting to the forwarded name, and the tunnel makes the phone
    // open a stream toward the server.
    auto connection = phone.connectReverse(QStringLiteral("localabstract:scrcpy_1"));
    // These bytes are written before the server accepts, so the phone must keep them until the
    // OPEN is acknowledged.
    connection->write("early bytes");
    const auto open = host.read();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->header.command, AdbMessage::OPEN);
    // arg1 is zero because the server has no id for the stream yet.
    EXPECT_EQ(open->header.arg1, 0u);
    // The destination is sent with its terminating NUL, ten bytes in all.
    EXPECT_EQ(open->payload, QByteArray("tcp:27183\0", 10));
    const std::uint32_t phoneId = open->header.arg0;

    // The server accepts with its own id, 40, and only then do the early bytes go out.
    host.send({AdbMessage::OKAY, 40, phoneId, {}});
    const auto early = host.read();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->header.command, AdbMessage::WRTE);
    EXPECT_EQ(early->payload, QByteArray("early bytes"));
    // Acknowledges the early write, so the stream may send again.
    host.send({AdbMessage::OKAY, 40, phoneId, {}});

    host.send({AdbMessage::WRTE, 40, phoneId, "from the computer"});
    const auto ack = host.read();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.command, AdbMessage::OKAY);
    EXPECT_TRUE(processEventsUntil([&] { return connection->received() == "from the computer"; }));
    EXPECT_EQ(connection->state(), ReverseConnection::State::open);

    // The server closing its end closes the connection on the phone.
    host.send({AdbMessage::CLSE, 40, phoneId, {}});
    EXPECT_TRUE(processEventsUntil([&] { return connection->state() == ReverseConnection::State::closed; }));
}

TEST_F(TestPhoneTransport, APhoneSideConnectionWithoutTunnelIsRefusedAtOnce) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    auto connection = phone.connectReverse(QStringLiteral("localabstract:nothing"));
    EXPECT_TRUE(processEventsUntil([&] { return connection->state() == ReverseConnection::State::refused; }));
    // Nothing goes on the wire for the refused connection.
    EXPECT_FALSE(host.read(100ms).has_value());
}

TEST_F(TestPhoneTransport, ARegisteredServiceHandlesItsStreams) {
    // The handler answers with the service name it was opened under, then closes.
    phone.addService(QStringLiteral("localabstract:companion"), [](PhoneStream& stream) {
        stream.write("hello " + stream.service().toUtf8());
        stream.close();
        return true;
    });
    phone.addService(QStringLiteral("localabstract:refuser"), [](PhoneStream&) { return false; });
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    // "companion_v2" is served by the handler registered as "localabstract:companion", and
    // stream.service() gives the full name that was asked for.
    ASSERT_TRUE(host.open(1, QStringLiteral("localabstract:companion_v2")));
    EXPECT_EQ(host.readUntilClosed(1), QByteArray("hello localabstract:companion_v2"));
    const auto refused = host.open(2, QStringLiteral("localabstract:refuser"));
    ASSERT_TRUE(refused);
    // The handler's false return reaches the host as a CLSE.
    EXPECT_EQ(refused->header.command, AdbMessage::CLSE);
}

TEST_F(TestPhoneTransport, BadMagicFaultSendsAHeaderWithAWrongMagic) {
    // The fault is tied to the "shell:" prefix, so shell:ls gets the bad header.
    phone.setFault(TestPhone::Fault::badMagic, QStringLiteral("shell:"));
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    const auto reply = host.open(1, QStringLiteral("shell:ls"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->header.magicValid());
}

TEST_F(TestPhoneTransport, OversizedLengthFaultAnnouncesMoreThanTheMaximumPayload) {
    phone.setFault(TestPhone::Fault::oversizedLength);
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    host.send({AdbMessage::OPEN, 1, 0, "shell:ls\0"});
    // Reads only the 24 header bytes, because the announced payload is never sent.
    const auto header = host.readHeader();
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->magicValid());
    // The announced length exceeds what the phone itself advertised.
    EXPECT_GT(header->length, PhoneTransport::phoneMaxPayload);
    // Only the header: the announced payload never follows.
    EXPECT_FALSE(host.read(200ms).has_value());
}

TEST_F(TestPhoneTransport, CloseMidReplyFaultCutsTheFirstReplyInHalf) {
    phone.onShell(QStringLiteral("twelve"), ShellResponse::output("0123456789AB"));
    phone.setFault(TestPhone::Fault::closeMidReply, QStringLiteral("shell:twelve"));
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    ASSERT_TRUE(host.open(1, QStringLiteral("shell:twelve")));
    // The twelve-byte output is cut after six bytes and the stream is closed.
    EXPECT_EQ(host.readUntilClosed(1), QByteArray("012345"));
}

TEST_F(TestPhoneTransport, DropsAPeerThatSendsABadMagic) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    QByteArray bad = AdbMessage{AdbMessage::OPEN, 1, 0, "shell:ls\0"}.encode();
    // Bytes 20 to 23 hold the magic, and zero there fails the check against the command.
    bad.replace(20, 4, AdbMessage::le32(0));
    host.sendRaw(bad);
    EXPECT_TRUE(host.waitForDisconnect());
    // The phone drops the link without opening any service.
    EXPECT_TRUE(phone.services().isEmpty());
}

TEST_F(TestPhoneTransport, StoppingThePhoneDropsItsConnections) {
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    phone.stop();
    EXPECT_TRUE(host.waitForDisconnect());
    EXPECT_FALSE(phone.isRunning());
}

// A held command runs and answers only once let go; the commands around it,
// and the same command asked again, are served as ever.
TEST_F(TestPhoneTransport, AHeldShellCommandRunsAndAnswersOnlyWhenReleased) {
    // Each case holds the same command in a different way: by its exact text or by a pattern.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<HeldShell>(TestPhone&)> hold;
    };
    const Case cases[] = {
        {"by the exact command", [](TestPhone& p) { return p.holdNextShell(QStringLiteral("mv 'a' 'b'")); }},
        {"by a pattern", [](TestPhone& p) { return p.holdNextShell(QRegularExpression(QStringLiteral("^mv '"))); }},
    };
    // Local ids keep rising across the cases and within each case, so every stream that is opened
    // gets a new id.
    std::uint32_t localId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A shared atomic counter, captured by the run callback, counts how often the command
        // actually ran.
        auto runs = std::make_shared<std::atomic<int>>(0);
        phone.onShell(QStringLiteral("mv 'a' 'b'"), ShellResponse{"moved\n", {}, 0, [runs](const QString&) { ++*runs; }});
        const std::shared_ptr<HeldShell> held = c.hold(phone);
        HostPeer host(phone);
        ASSERT_TRUE(host.handshake());
        const std::uint32_t heldId = localId++;
        const auto okay = host.open(heldId, QStringLiteral("shell:mv 'a' 'b'"));
        ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
        // Waits until the phone has the command in hand and holds it before running it.
        ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }));
        EXPECT_EQ(held->command(), QStringLiteral("mv 'a' 'b'"));
        // Another command goes by the held one, and is answered.
        ASSERT_TRUE(host.open(localId, QStringLiteral("shell:echo passing")));
        EXPECT_EQ(host.readUntilClosed(localId++), QByteArray("passing\n"));
        EXPECT_EQ(runs->load(), 0) << "the held command has not run";

        held->release();
        // Once released, the command runs, and the held stream gets its output and closes.
        EXPECT_EQ(host.readUntilClosed(heldId), QByteArray("moved\n"));
        EXPECT_EQ(runs->load(), 1);
        // A normal release does not mark the hold as abandoned.
        EXPECT_FALSE(held->abandoned());
        // Only the next such command was held.
        ASSERT_TRUE(host.open(localId, QStringLiteral("shell:mv 'a' 'b'")));
        EXPECT_EQ(host.readUntilClosed(localId++), QByteArray("moved\n"));
        EXPECT_EQ(runs->load(), 2);
    }
}

TEST_F(TestPhoneTransport, AHoldReleasedBeforeItsCommandComesKeepsNothing) {
    const std::shared_ptr<HeldShell> held = phone.holdNextShell(QStringLiteral("echo late"));
    // Released at once, so when the command later comes it runs unheld.
    held->release();
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    ASSERT_TRUE(host.open(1, QStringLiteral("shell:echo late")));
    EXPECT_EQ(host.readUntilClosed(1), QByteArray("late\n"));
    // The hold still records the command's arrival.
    EXPECT_TRUE(held->arrived());
}

// The server closes the held command's stream, or the link goes: the
// command never runs, and letting it go later harms nothing.
TEST_F(TestPhoneTransport, AHeldCommandWhoseStreamGoesNeverRuns) {
    for (const bool dropLink : {false, true}) {
        SCOPED_TRACE(dropLink ? "the link goes" : "the server closes the stream");
        auto runs = std::make_shared<std::atomic<int>>(0);
        // The run callback counts the runs, and an abandoned hold must leave the count at zero.
        phone.onShell(QStringLiteral("rm -rf x"), ShellResponse{{}, {}, 0, [runs](const QString&) { ++*runs; }});
        const std::shared_ptr<HeldShell> held = phone.holdNextShell(QStringLiteral("rm -rf x"));
        HostPeer host(phone);
        ASSERT_TRUE(host.handshake());
        const auto okay = host.open(7, QStringLiteral("shell:rm -rf x"));
        ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
        ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }));
        // The stream goes in one of two ways: the phone drops every connection, or the server
        // closes this one stream.
        if (dropLink)
            phone.dropConnections();
        else
            host.send({AdbMessage::CLSE, 7, okay->header.arg0, {}});
        // Waits until the hold sees that its stream is gone.
        ASSERT_TRUE(processEventsUntil([&] { return held->abandoned(); }));
        // Releasing the hold after it was abandoned must not run the command.
        held->release();
        // The phone still serves, and the command never ran.
        HostPeer again(phone);
        ASSERT_TRUE(again.handshake());
        ASSERT_TRUE(again.open(1, QStringLiteral("shell:echo still")));
        EXPECT_EQ(again.readUntilClosed(1), QByteArray("still\n"));
        EXPECT_EQ(runs->load(), 0);
    }
}

} // namespace
} // namespace veltrane::test
