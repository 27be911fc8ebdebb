/*
 * Drives ADBClient against FakeAdbServer, which plays one scripted exchange per incoming
 * connection in the order the scripts were added and records what it received and how many
 * connections came. runTask runs each client coroutine to its result, and caughtSarnoltError
 * returns the SarnoltError that its action throws. ManualClock replaces real time: it records
 * every delay the client asks for, and with auto-advance it moves itself, so retry waits take no
 * real time, while tests with bounded calls move it by hand. expectScriptsMet checks that every
 * script ran to its end without a mismatch.
 */
#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "SharedModels/Clock.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeAdbServer;
using veltrane::test::runTask;
using Script = FakeAdbServer::Script;
using veltrane::test::caughtSarnoltError;
using veltrane::test::expectScriptsMet;

namespace {

// Builds a client for the fake server's host and port without passing a ManualClock.
ADBClient clientFor(const FakeAdbServer& server) {
    return ADBClient(ADBClient::Config{server.host(), server.port()});
}

} // namespace

// The body of the reply is read as hexadecimal: "0029" is 0x29 = 41 and "001f" is 31. Text that is
// not hexadecimal, or an empty body, gives 0 rather than an error.
TEST(ADBClient, ServerVersionParsesTheHexReply) {
    struct Case {
        QByteArray reply;
        int version;
    } cases[] = {{"0029", 41}, {"001f", 31}, {"zz", 0}, {"", 0}};
    for (const auto& c : cases) {
        FakeAdbServer server;
        server.addScript(Script().expectRequest("host:version").okay().sendLengthPrefixed(c.reply));
        EXPECT_EQ(runTask(clientFor(server).serverVersion()), c.version) << c.reply.toStdString();
        expectScriptsMet(server);
    }
}

// Of the four lines, two are kept, in the server's order. The line with no state ("lonely") and
// the adb-tls-connect service name are dropped, and the empty line is ignored. The model's
// underscores become spaces, an address:port id is taken as wifi, and "offline" is kept as an
// offline device rather than dropped.
TEST(ADBClient, ListDevicesKeepsTheServersOrderAndSkipsWhatIsNotAPhone) {
    FakeAdbServer server;
    server.addScript(Script().expectRequest("host:devices-l").okay().sendLengthPrefixed(
        "R5CT1 device usb:1-1 model:SM_F946B\n\n"
        "adb-x._adb-tls-connect._tcp device\n"
        "192.168.1.20:5555 offline\n"
        "lonely\n"));
    const auto devices = runTask(clientFor(server).listDevices());
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].id, QStringLiteral("R5CT1"));
    EXPECT_EQ(devices[0].model, QStringLiteral("SM F946B"));
    EXPECT_EQ(devices[0].state, Device::State::online);
    EXPECT_EQ(devices[1].id, QStringLiteral("192.168.1.20:5555"));
    EXPECT_EQ(devices[1].transport, Device::Transport::wifi);
    EXPECT_EQ(devices[1].state, Device::State::offline);
    expectScriptsMet(server);
}

// An empty body is an empty list, not an error.
TEST(ADBClient, ListDevicesOfAnEmptyReplyIsEmpty) {
    FakeAdbServer server;
    server.addScript(Script().expectRequest("host:devices-l").okay().sendLengthPrefixed(""));
    EXPECT_TRUE(runTask(clientFor(server).listDevices()).isEmpty());
}

// A refused connection reaches the caller as the NetworkError itself, not wrapped in a
// SarnoltError.
TEST(ADBClient, AnUnreachableServerIsTheSocketErrorUnchanged) {
    ADBClient client(ADBClient::Config{QStringLiteral("127.0.0.1"), FakeAdbServer::unusedPort()});
    try {
        runTask(client.listDevices());
        FAIL() << "listDevices succeeded";
    } catch (const NetworkError& error) {
        EXPECT_TRUE(error.isConnectionRefused());
    }
}

// The transport switch and the shell command share one connection. The output of both sends is
// joined byte for byte, with leading spaces and the \r kept.
TEST(ADBClient, ShellSwitchesToThePhoneAndReturnsTheOutputAsWritten) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1").expectRequest("shell:echo 'a b'").okay().send("  a b\r\n").send("more\n").close());
    EXPECT_EQ(runTask(clientFor(server).shell(QStringLiteral("echo 'a b'"), QStringLiteral("R5CT1"))),
              QStringLiteral("  a b\r\nmore\n"));
    expectScriptsMet(server);
    EXPECT_EQ(server.connectionCount(), 1);
}

// OKAY followed straight away by the end of the stream gives an empty QString.
TEST(ADBClient, ShellOfACommandThatPrintsNothingIsEmpty) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1").expectRequest("shell:true").okay().close());
    EXPECT_EQ(runTask(clientFor(server).shell(QStringLiteral("true"), QStringLiteral("R5CT1"))), QString());
}

// The byte 0xff becomes U+FFFD, and the text on both sides of it is kept.
TEST(ADBClient, ShellKeepsOutputAroundABytThatIsNotUtf8) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1").expectRequest("shell:ls").okay().send("one\n\xfftwo\n").close());
    EXPECT_EQ(runTask(clientFor(server).shell(QStringLiteral("ls"), QStringLiteral("R5CT1"))),
              QStringLiteral("one\n\uFFFDtwo\n"));
}

// Three failing scripts means three connections. The client waits 250 ms before each retry and not
// after the last attempt, so two delays give exactly 500 ms on the auto-advancing clock. What is
// thrown is the third failure, "device offline", not the first one.
TEST(ADBClient, ShellTriesThreeTimesAQuarterSecondApartThenThrowsTheLastError) {
    FakeAdbServer server;
    server.addScript(Script().expectRequest("host:transport:gone").fail("device 'gone' not found"));
    server.addScript(Script().expectRequest("host:transport:gone").fail("device 'gone' not found"));
    server.addScript(Script().expectRequest("host:transport:gone").fail("device offline"));
    ManualClock clock;
    clock.setAutoAdvance(true);
    const auto start = clock.now();
    ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);
    const SarnoltError error =
        caughtSarnoltError([&] { runTask(client.shell(QStringLiteral("id"), QStringLiteral("gone"))); });
    EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
    EXPECT_EQ(error.message(), QStringLiteral("FAIL: device offline"));
    EXPECT_EQ(error.description(), QStringLiteral("ADB protocol error: FAIL: device offline"));
    EXPECT_EQ(server.connectionCount(), 3);
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{250ms, 250ms}));
    EXPECT_EQ(clock.now() - start, 500ms);
}

// Once the command is sent it may have run, answered or not: it is never
// sent a second time, whatever went wrong after it. Only a failure before
// it (the server, the transport) is tried again.
TEST(ADBClient, ShellNeverSendsACommandAgainOnceItWasSent) {
    // In each case the shell request has already reached the server before something goes wrong:
    // the status is cut short, the status is a FAIL, or the stream ends with no status at all.
    const struct {
        const char* name;
        Script first;
        const char* message;
    } cases[] = {
        {"the status cut off", Script::transport("R5CT1").expectRequest("shell:am start x").send("OK").close(),
         "eof while reading 4 bytes (got 2)"},
        {"the phone's link gone as it opened the command",
         Script::transport("R5CT1").expectRequest("shell:am start x").fail("closed"), "FAIL: closed"},
        {"no status at all", Script::transport("R5CT1").expectRequest("shell:am start x").close(),
         "eof while reading 4 bytes (got 0)"},
    };
    // The second script would succeed if a retry came. One connection and no requested delays
    // together show that none did.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        server.addScript(c.first);
        // Would answer a second run, which must not come.
        server.addScript(Script::transport("R5CT1").expectRequest("shell:am start x").okay().send("Starting\n").close());
        ManualClock clock;
        clock.setAutoAdvance(true);
        ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);
        const SarnoltError error =
            caughtSarnoltError([&] { runTask(client.shell(QStringLiteral("am start x"), QStringLiteral("R5CT1"))); });
        EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        EXPECT_EQ(server.connectionCount(), 1);
        EXPECT_TRUE(clock.requestedDelays().empty());
    }
}

// A failure at the transport switch happens before the command is sent, so it is retried after one
// 250 ms wait, and the second connection answers.
TEST(ADBClient, ShellTriesAgainWhenThePhoneWasNotYetTakenAsTheTransport) {
    FakeAdbServer server;
    server.addScript(Script().expectRequest("host:transport:R5CT1").fail("device offline"));
    server.addScript(Script::transport("R5CT1").expectRequest("shell:am start x").okay().send("Starting\n").close());
    ManualClock clock;
    clock.setAutoAdvance(true);
    ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);
    EXPECT_EQ(runTask(client.shell(QStringLiteral("am start x"), QStringLiteral("R5CT1"))), QStringLiteral("Starting\n"));
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{250ms}));
    expectScriptsMet(server);
}

// The output is read as shell v2 packets: id 1 is output and id 2 error output, id 5 is skipped,
// and id 3 carries the exit status, whose byte 0xff gives 255. Output from both id 1 packets is
// joined in order, as "out more".
TEST(ADBClient, ShellWithStatusReadsOutputErrorOutputAndExitStatus) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1")
                         .expectRequest("shell,v2,raw:settings put system x 1")
                         .okay()
                         .send(Script::shellV2Packet(1, "out ") + Script::shellV2Packet(2, "err")
                               + Script::shellV2Packet(1, "more") + Script::shellV2Packet(5, "ignored")
                               + Script::shellV2Packet(3, "\xff"))
                         .close());
    const auto result =
        runTask(clientFor(server).shellWithStatus(QStringLiteral("settings put system x 1"), QStringLiteral("R5CT1")));
    EXPECT_EQ(result, (ADBClient::ShellResult{QStringLiteral("out more"), QStringLiteral("err"), 255}));
    expectScriptsMet(server);
}

// The stream holds one output packet and then two stray bytes before it closes, so no complete
// exit status is ever read.
TEST(ADBClient, ShellWithStatusWithoutAnExitStatusIsAProtocolError) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1")
                         .expectRequest("shell,v2,raw:true")
                         .okay()
                         .send(Script::shellV2Packet(1, "cut") + QByteArray("\x03\x01", 2))
                         .close());
    const SarnoltError error = caughtSarnoltError(
        [&] { runTask(clientFor(server).shellWithStatus(QStringLiteral("true"), QStringLiteral("R5CT1"))); });
    EXPECT_EQ(error.message(), QStringLiteral("shell: the stream ended without an exit status"));
}

// Each tunnel operation reads a second status after the first OKAY. A second OKAY and an end of
// stream both count as success, and a FAIL becomes the error with its reason. forward sends a
// host-serial request on its own connection, while reverse and removeReverse first switch the
// transport to the phone.
TEST(ADBClient, TunnelsReadTheirSecondStatus) {
    struct Case {
        const char* name;
        Script (*tail)(Script);
        std::optional<QString> error;
    } cases[] = {
        {"second OKAY", [](Script s) { return s.okay().close(); }, std::nullopt},
        {"closed right after the first OKAY", [](Script s) { return s.close(); }, std::nullopt},
        {"refused by the phone", [](Script s) { return s.fail("cannot bind listener: Address already in use").close(); },
         QStringLiteral("FAIL: cannot bind listener: Address already in use")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        // The three scripts are taken by connection order, so they must match the order of the
        // runs below: forward, reverse, remove.
        server.addScript(c.tail(Script().expectRequest("host-serial:R5CT1:forward:tcp:27183;localabstract:veltrane-bridge").okay()));
        server.addScript(c.tail(Script::transport("R5CT1").expectRequest("reverse:forward:localabstract:scrcpy_0badf00d;tcp:27184").okay()));
        server.addScript(c.tail(Script::transport("R5CT1").expectRequest("reverse:killforward:localabstract:scrcpy_0badf00d").okay()));
        ADBClient client = clientFor(server);
        auto forward = [&] { runTask(client.forward(27183, QStringLiteral("veltrane-bridge"), QStringLiteral("R5CT1"))); };
        auto reverse = [&] { runTask(client.reverse(QStringLiteral("scrcpy_0badf00d"), 27184, QStringLiteral("R5CT1"))); };
        auto remove = [&] { runTask(client.removeReverse(QStringLiteral("scrcpy_0badf00d"), QStringLiteral("R5CT1"))); };
        // Each run opens a new connection, which takes the next script.
        for (const auto& run :
             {std::function<void()>(forward), std::function<void()>(reverse), std::function<void()>(remove)}) {
            if (c.error)
                EXPECT_EQ(caughtSarnoltError(run).message(), *c.error);
            else
                EXPECT_NO_THROW(run());
        }
        expectScriptsMet(server);
    }
}

TEST(ADBClient, TunnelRequestsCarryPercentSignsOfTheirValuesUnchanged) {
    // A serial or socket name holding "%2" or "%3" must not be taken for a
    // placeholder of the request's own text.
    FakeAdbServer server;
    // Two OKAYs are scripted, so the exact request text, with %2 and %3 unchanged, is the only
    // thing under test.
    server.addScript(
        Script().expectRequest("host-serial:emu%3:forward:tcp:27183;localabstract:bridge%2").okay().okay().close());
    server.addScript(Script::transport("emu%3").expectRequest("reverse:forward:localabstract:scrcpy%2;tcp:27184").okay().okay().close());
    ADBClient client = clientFor(server);
    EXPECT_NO_THROW(runTask(client.forward(27183, QStringLiteral("bridge%2"), QStringLiteral("emu%3"))));
    EXPECT_NO_THROW(runTask(client.reverse(QStringLiteral("scrcpy%2"), 27184, QStringLiteral("emu%3"))));
    expectScriptsMet(server);
}

// hold keeps the server's side open, so a closed connection afterwards can only be the client's
// own doing.
TEST(ADBClient, RemoveReverseSendsTheKillRequest) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1").expectRequest("reverse:killforward:localabstract:scrcpy_0badf00d").okay().okay().hold());
    runTask(clientFor(server).removeReverse(QStringLiteral("scrcpy_0badf00d"), QStringLiteral("R5CT1")));
    expectScriptsMet(server);
    // The connection is closed once the operation is done.
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0); }));
}

// A refused transport switch ends the operation with the server's reason behind "FAIL: ", and the
// client still closes the connection.
TEST(ADBClient, ARefusedTransportSwitchIsPassedOn) {
    FakeAdbServer server;
    server.addScript(Script().expectRequest("host:transport:nope").fail("device 'nope' not found").hold());
    const SarnoltError error = caughtSarnoltError(
        [&] { runTask(clientFor(server).removeReverse(QStringLiteral("x"), QStringLiteral("nope"))); });
    EXPECT_EQ(error.message(), QStringLiteral("FAIL: device 'nope' not found"));
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0); }));
}

// After the OKAY to "sync:", the open connection is returned to the caller, who owns it, writes to
// it and closes it.
TEST(ADBClient, SyncTransportIsHandedOverOpen) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1").expectRequest("sync:").okay().expect("QUIT\0\0\0\0"_qba).send("bye").close());
    auto connection = runTask(clientFor(server).openSyncTransport(QStringLiteral("R5CT1")));
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->isOpen());
    runTask(connection->write(QByteArray("QUIT\0\0\0\0", 8)));
    EXPECT_EQ(runTask(connection->readToEOF()), QByteArray("bye"));
    connection->close();
    expectScriptsMet(server);
}

// When the switch to sync is refused, no connection is returned and the client closes the one it
// opened.
TEST(ADBClient, ARefusedSyncSwitchClosesTheConnection) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1").expectRequest("sync:").fail("sync not supported").hold());
    const SarnoltError error =
        caughtSarnoltError([&] { runTask(clientFor(server).openSyncTransport(QStringLiteral("R5CT1"))); });
    EXPECT_EQ(error.message(), QStringLiteral("FAIL: sync not supported"));
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0); }));
}

// push sends SEND with the length 17 of "/sdcard/a.txt,416", where 416 is the permissions set
// below (0640 in octal), then DATA with the contents, then DONE with the modification time, waits
// for OKAY and sends QUIT. pull sends RECV with the path, takes DATA frames until DONE, and sends
// QUIT. Each transfer uses its own connection, and both connections are closed in the end.
TEST(ADBClient, PushAndPullTransferThroughASyncSessionAndQuit) {
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("a.txt"));
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.flush();
        // The bytes expected after DONE are this time, 0x6553f100, written little-endian.
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(0x6553f100), QFileDevice::FileModificationTime));
        file.close();
        // The permissions are set after the file is closed, with owner read and write and group
        // read, which gives mode 0640.
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    }
    // 5, the length of "hello" and of "world", as four little-endian bytes.
    const QByteArray le5("\x05\0\0\0", 4);
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1")
                         .expectRequest("sync:")
                         .okay()
                         .expect("SEND" + QByteArray("\x11\0\0\0", 4) + "/sdcard/a.txt,416")
                         .expect("DATA" + le5 + "hello")
                         .expect("DONE" + QByteArray("\x00\xf1\x53\x65", 4))
                         .send("OKAY" + QByteArray(4, '\0'))
                         .expect(QByteArray("QUIT\0\0\0\0", 8))
                         .hold());
    server.addScript(Script::transport("R5CT1")
                         .expectRequest("sync:")
                         .okay()
                         .expect("RECV" + QByteArray("\x0d\0\0\0", 4) + "/sdcard/a.txt")
                         .send("DATA" + le5 + "world" + "DONE" + QByteArray(4, '\0'))
                         .expect(QByteArray("QUIT\0\0\0\0", 8))
                         .hold());
    ADBClient client = clientFor(server);
    runTask(client.push(local, QStringLiteral("/sdcard/a.txt"), QStringLiteral("R5CT1")));
    const QString pulled = dir.filePath(QStringLiteral("b.txt"));
    runTask(client.pull(QStringLiteral("/sdcard/a.txt"), pulled, QStringLiteral("R5CT1")));
    QFile file(pulled);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("world"));
    expectScriptsMet(server);
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0) && server.clientClosed(1); }));
}

// The FAIL frame carries 9, the length of "not found". The error gets the "sync FAIL: " prefix,
// and no local file is left behind, even an empty one.
TEST(ADBClient, AFailedPullClosesItsConnectionAndLeavesNothing) {
    QTemporaryDir dir;
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1")
                         .expectRequest("sync:")
                         .okay()
                         .expect("RECV" + QByteArray("\x07\0\0\0", 4) + "/none.x")
                         .send("FAIL" + QByteArray("\x09\0\0\0", 4) + "not found")
                         .hold());
    const SarnoltError error = caughtSarnoltError([&] {
        runTask(clientFor(server).pull(QStringLiteral("/none.x"), dir.filePath(QStringLiteral("x")), QStringLiteral("R5CT1")));
    });
    EXPECT_EQ(error.message(), QStringLiteral("sync FAIL: not found"));
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0); }));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// The variable is set only inside the lambda, so it is already restored when the assertions run;
// local() has to read it while it is set.
TEST(ADBClient, ConfigLocalFollowsTheServerPortVariable) {
    const auto config = [] {
        veltrane::test::ScopedEnvironmentVariable port("ANDROID_ADB_SERVER_PORT", "15999");
        return ADBClient::Config::local();
    }();
    EXPECT_EQ(config.serverHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(config.serverPort, 15999);
}

// The one requested delay is the 3000 ms time-out timer. The clock never reaches it, because the
// answer arrives first.
TEST(ADBClient, BoundedShellReturnsAnAnswerThatCameInTime) {
    FakeAdbServer server;
    server.addScript(Script::transport("R5CT1").expectRequest("shell:getprop").okay().send("34\n").close());
    ManualClock clock; // never moves: the answer alone ends the call
    ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);
    EXPECT_EQ(runTask(client.shell(QStringLiteral("getprop"), QStringLiteral("R5CT1"), 3000ms)), QStringLiteral("34\n"));
    expectScriptsMet(server);
    EXPECT_EQ(clock.requestedDelays(), std::vector<Clock::Duration>{3000ms});
}

TEST(ADBClient, BoundedShellGivesUpOnASilentPhoneAtTheTimeOutAndClosesItsConnection) {
    // Each case holds the connection at another step: the transport switch,
    // the shell request, and the middle of the output.
    const QByteArray transportRequest = ADBConnection::frame(QStringLiteral("host:transport:R5CT1"));
    const QByteArray shellRequest = ADBConnection::frame(QStringLiteral("shell:getprop"));
    const std::vector<std::pair<Script, QByteArray>> silentAt{
        {Script().expectRequest("host:transport:R5CT1").hold(), transportRequest},
        {Script::transport("R5CT1").expectRequest("shell:getprop").hold(), transportRequest + shellRequest},
        {Script::transport("R5CT1").expectRequest("shell:getprop").okay().send("3").hold(), transportRequest + shellRequest},
    };
    for (const auto& [script, heldAfter] : silentAt) {
        FakeAdbServer server;
        server.addScript(script);
        ManualClock clock;
        const auto start = clock.now();
        ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);
        auto call = client.shell(QStringLiteral("getprop"), QStringLiteral("R5CT1"), 3000ms);
        // The test waits until the server holds exactly those bytes, so the clock is only moved
        // once the client is stuck at that step.
        ASSERT_TRUE(veltrane::test::processEventsUntil(
            [&] { return server.received().value(0) == heldAfter; }));
        // 2999 ms and then 1 ms tests both sides of the time-out: the connection is still open
        // just before it and closed at it.
        clock.advance(2999ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(server.clientClosed(0)); // still waiting just before the time-out
        clock.advance(1ms);
        const SarnoltError error = caughtSarnoltError([&] { runTask(std::move(call)); });
        EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
        EXPECT_EQ(error.message(), QStringLiteral("shell command timed out after 3000 ms"));
        EXPECT_EQ(clock.now() - start, 3000ms);
        EXPECT_EQ(server.connectionCount(), 1); // one attempt only
        EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0); }));
    }
}

// A bounded shell does not retry: the refusal at the transport switch is thrown after one
// connection, whereas the unbounded shell above tries three times.
TEST(ADBClient, BoundedShellPassesOnARefusalWithoutRetrying) {
    FakeAdbServer server;
    server.addScript(Script().expectRequest("host:transport:gone").fail("device 'gone' not found"));
    ManualClock clock;
    ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);
    const SarnoltError error =
        caughtSarnoltError([&] { runTask(client.shell(QStringLiteral("id"), QStringLiteral("gone"), 3000ms)); });
    EXPECT_EQ(error.message(), QStringLiteral("FAIL: device 'gone' not found"));
    EXPECT_EQ(server.connectionCount(), 1);
}
