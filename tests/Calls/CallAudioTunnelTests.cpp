/*
 * Drives a CallAudioTunnel against a fake phone and checks every adb command it runs, in order.
 * TunnelRig stands in for the adb executable, the adb server's shell scripts and the audio server
 * that connects back over the reverse tunnel. Time moves only through ManualClock, so each
 * source's connect wait runs out only when a test advances the clock or turns on auto-advance.
 * Most tests start the tunnel without waiting, pump events until the rig's shell and a pending
 * timer show the tunnel is waiting, then connect back and read the start's result.
 */
#include "SharedModels/Clock.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/RunTask.h"
#include "ScrcpyClient/AudioStream.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "Veltrane/Core/Calls/CallAudioTunnel.h"

#include <QTcpSocket>
#include <QTemporaryFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Writes v as 8 big-endian bytes, the order the stream header expects for a packet's timestamp;
// e.g. 5000 becomes 00 00 00 00 00 00 13 88.
QByteArray be64(quint64 v) {
    QByteArray b(8, 0);
    qToBigEndian(v, b.data());
    return b;
}
// Same as be64 but 4 bytes, used for a packet's payload size; 960 becomes 00 00 03 c0.
QByteArray be32(quint32 v) {
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

// The phone side: the adb executable's answers, the adb server's shell and
// the audio server that connects back through the reverse tunnel.
struct TunnelRig {
    // The tunnel's only clock; its pendingTimers() count tells a test that the tunnel is waiting
    // for a connection.
    ManualClock clock;
    FakeAdbServer server;
    QStringList adbRuns;
    // Handed out in order by the sessionId hook, so the first attempt uses 1000000a, the second
    // 1000000b; a fifth attempt would make ids.at throw.
    QStringList ids{QStringLiteral("1000000a"), QStringLiteral("1000000b"), QStringLiteral("1000000c"),
                    QStringLiteral("1000000d")};
    int nextId = 0;
    // The archive on this computer, 1234 bytes, and what the phone's size check prints.
    QTemporaryFile jar;
    // What the fake's size check prints; tests set "0" or a wrong size to force a push, and the
    // default "1234" matches the 1234-byte jar so no push happens.
    QString jarOnPhone = QStringLiteral("1234");
    // The audio sources whose server connects back.
    QStringList connectingSources{QStringLiteral("voice-call-downlink")};
    QString lastSource;
    // Kept alive here so the connect-back sockets are not closed before the tunnel has read their
    // bytes.
    std::vector<std::unique_ptr<QTcpSocket>> phoneSockets;
    std::unique_ptr<CallAudioTunnel> tunnel;

    TunnelRig() {
        // With matching by first request off, the fake server takes the scripts in the order they
        // were added.
        server.setMatchByFirstRequest(false);
        if (jar.open()) {
            jar.write(QByteArray(1234, 'j'));
            jar.flush();
        }
        CallAudioTunnel::Environment env;
        env.clock = &clock;
        env.adbHost = server.host();
        env.adbPort = server.port();
        // The jar is written before the tunnel exists, so the size the tunnel reads from this path
        // is 1234.
        env.serverJar = [this] { return jar.fileName(); };
        // nextId advances on each call, so each start or retry gets the next id from ids.
        env.sessionId = [this] { return ids.at(nextId++); };
        // Every adb run is recorded as its arguments joined by spaces, which is what the tests
        // compare against; every run succeeds with status 0, and any timeout other than 30 fails
        // the test.
        env.adb = [this](QStringList args, double timeout) -> QCoro::Task<AdbProcess::Result> {
            EXPECT_EQ(timeout, 30);
            adbRuns << args.join(QLatin1Char(' '));
            AdbProcess::Result result{0, {}, {}, false};
            // Only the archive size check gets output; args is "-s", serial, "shell", command, so
            // index 3 holds the command.
            if (args.size() > 3 && args.at(2) == QLatin1String("shell") && args.at(3) == CallAudioTunnel::archiveCheckCommand())
                result.stdout = jarOnPhone;
            co_return result;
        };
        // env is moved in, so the lambdas reach the rig only through the captured this; the rig
        // must outlive the tunnel, which the member order guarantees.
        tunnel = std::make_unique<CallAudioTunnel>(std::move(env));
    }

    // Starts the tunnel for `serial` without waiting for it; its answer is in
    // the returned value once it comes.
    std::shared_ptr<std::optional<bool>> startWithoutWaiting(const QString& serial) {
        // Holds nullopt until start finishes, then its result; shared so the slot stays valid
        // after this function returns.
        auto started = std::make_shared<std::optional<bool>>();
        // An immediately called coroutine lambda: it runs until its first suspension here and
        // finishes later while a test pumps events.
        [](CallAudioTunnel& tunnel, QString serial, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await tunnel.start(serial);
        }(*tunnel, serial, started);
        return started;
    }

    // One attempt's shell on the adb server; the server connects back when its source is wanted.
    void expectAttempt(const QString& serial, const QString& id, const QString& source) {
        // Expects the tunnel's shell request for this id and source, acknowledges it, prints one
        // log line and then keeps the connection open as a running server would.
        server.addScript(FakeAdbServer::Script::transport(serial)
                             .expectRequest(QStringLiteral("shell:") + CallAudioTunnel::serverCommand(id, source))
                             .okay()
                             .send("server log line\n")
                             .hold());
    }

    // Connects to the port of the last reverse tunnel as the phone's server would.
    void connectBack(const QByteArray& name, int packets) {
        // The device name field is exactly 64 bytes: shorter names are padded with NULs and longer
        // ones cut, since truncation is on.
        QByteArray bytes = name.leftJustified(64, '\0', true);
        // The 4-byte codec tag; "raw " is the one the tunnel accepts, as the unknown-codec test
        // shows.
        bytes += "raw ";
        for (int i = 0; i < packets; ++i) {
            const QByteArray payload(960, char(i));
            // Each packet is an 8-byte timestamp, a 4-byte size and the payload; packet i is
            // stamped i × 5000, so three packets carry 0, 5000 and 10000, each with 960 bytes of
            // value i.
            bytes += be64(quint64(i) * 5000) + be32(quint32(payload.size())) + payload;
        }
        connectBackWith(bytes);
    }
    void connectBackWith(const QByteArray& bytes) {
        // Takes the most recent reverse command, so after a retry it connects to the current
        // attempt's port, not the first one's; last() requires that at least one reverse has run.
        const QString reverse = adbRuns.filter(QStringLiteral(" reverse localabstract:")).last();
        // Everything after "tcp:" is the local port, e.g. "… tcp:51234" gives 51234; text that is
        // not a number yields 0.
        const quint16 port = reverse.section(QStringLiteral("tcp:"), 1).toUShort();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        socket->write(bytes);
        phoneSockets.push_back(std::move(socket));
    }
};

} // namespace

// The call's server line must carry exactly these options in this order, since the fake shell
// matches the request text literally.
TEST(CallAudioTunnel, TheServerCommandCarriesExactlyTheCallOptions) {
    // One builder makes the mirror's and the call's server lines.
    EXPECT_EQ(ScrcpyServerLauncher::appProcessCommand(QStringLiteral("/data/local/tmp/x.jar"), {"a=1", "b=2"}),
              QStringLiteral("CLASSPATH=/data/local/tmp/x.jar app_process / com.genymobile.scrcpy.Server 3.3.4 a=1 b=2"));
    // The call jar has its own phone path, and scid carries the session id that later names the
    // reverse socket and the pkill pattern.
    EXPECT_EQ(CallAudioTunnel::serverCommand(QStringLiteral("1234abcd"), QStringLiteral("voice-call")),
              QStringLiteral("CLASSPATH=/data/local/tmp/lumrick-call.jar app_process / com.genymobile.scrcpy.Server 3.3.4 "
                             "scid=1234abcd video=false audio=true audio_codec=raw audio_source=voice-call "
                             "control=false tunnel_forward=false cleanup=false"));
    // 200 samples of the random id: the range 0x10000000 to 0x7FFFFFFE keeps every id at exactly 8
    // hex digits, since 0x10000000 is the smallest 8-digit value.
    for (int i = 0; i < 200; ++i) {
        const QString id = CallAudioTunnel::newSessionId();
        ASSERT_EQ(id.size(), 8) << id.toStdString();
        bool ok = false;
        const quint32 value = id.toUInt(&ok, 16);
        ASSERT_TRUE(ok);
        EXPECT_GE(value, 0x10000000u);
        EXPECT_LE(value, 0x7FFFFFFEu);
        EXPECT_EQ(id, id.toLower());
    }
}

// Covers the whole life of one tunnel: push, reverse, connect, play, a repeated start that does
// nothing, and a stop that undoes each step once.
TEST(CallAudioTunnel, TheFirstSourceThatConnectsPlaysAndStopUndoesEverything) {
    LogCapture log("com.sarnolt.app.call-audio");
    TunnelRig rig;
    // "0" means no archive on the phone, which forces the push and chmod that the adb list checks.
    rig.jarOnPhone = QStringLiteral("0");
    rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000a"), QStringLiteral("voice-call-downlink"));
    const auto started = rig.startWithoutWaiting(QStringLiteral("phone-1"));
    // isActive is checked once the reverse exists, before any server has connected, so it is
    // already true while the start is still waiting.
    ASSERT_TRUE(processEventsUntil([&] { return !rig.adbRuns.filter(QStringLiteral("reverse localabstract")).isEmpty(); }));
    EXPECT_TRUE(rig.tunnel->isActive());
    // Connecting back before the tunnel's wait timer exists could race the start; both conditions
    // mean the shell is up and the tunnel is waiting.
    ASSERT_TRUE(processEventsUntil([&] { return rig.server.connectionCount() == 1 && rig.clock.pendingTimers() > 0; }));
    rig.connectBack("Galaxy S24", 3);
    ASSERT_TRUE(processEventsUntil([&] { return started->has_value(); }));
    EXPECT_TRUE(**started);
    ASSERT_TRUE(processEventsUntil([&] { return rig.tunnel->packetsPlayed() == 3; }));
    // The port is copied from the recorded run itself, so only the reverse command's prefix and
    // the order of the four runs are fixed.
    EXPECT_EQ(rig.adbRuns.mid(0, 4),
              (QStringList{QStringLiteral("-s phone-1 shell [ -f /data/local/tmp/lumrick-call.jar ] && stat -c %s "
                                          "/data/local/tmp/lumrick-call.jar || echo 0"),
                           QStringLiteral("-s phone-1 push ") + rig.jar.fileName() + QStringLiteral(" /data/local/tmp/lumrick-call.jar"),
                           QStringLiteral("-s phone-1 shell chmod 644 /data/local/tmp/lumrick-call.jar"),
                           QStringLiteral("-s phone-1 reverse localabstract:scrcpy_1000000a tcp:") +
                               rig.adbRuns.at(3).section(QStringLiteral("tcp:"), 1)}));
    // Any request that did not match a script is listed here, which would mean the server line
    // differed.
    EXPECT_TRUE(rig.server.mismatches().isEmpty()) << rig.server.mismatches().join('\n').toStdString();
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: call audio connected from Galaxy S24")));

    // The same phone again: nothing new.
    const int runs = rig.adbRuns.size();
    // A start for the phone that is already playing returns true without any adb run.
    EXPECT_TRUE(runTask(rig.tunnel->start(QStringLiteral("phone-1"))));
    EXPECT_EQ(rig.adbRuns.size(), runs);

    // Stop removes the reverse first and then kills the server found by its scid.
    runTask(rig.tunnel->stop());
    EXPECT_FALSE(rig.tunnel->isActive());
    EXPECT_EQ(rig.adbRuns.mid(runs), (QStringList{QStringLiteral("-s phone-1 reverse --remove localabstract:scrcpy_1000000a"),
                                                  QStringLiteral("-s phone-1 shell pkill -f scid=1000000a")}));
    // Stopping also closes the adb server connection that held the shell.
    EXPECT_TRUE(processEventsUntil([&] { return rig.server.clientClosed(0); }));
    // A second stop has nothing to undo and runs no adb command.
    runTask(rig.tunnel->stop()); // nothing to stop
    EXPECT_EQ(rig.adbRuns.size(), runs + 2);
}

// The phone server's output goes to the mirror's logging category, not the call category, with a
// "call scrcpy: " prefix.
TEST(CallAudioTunnel, WhatTheServerPrintsIsLoggedAsTheMirrorServersOutputIs) {
    LogCapture serverLog("com.sarnolt.app.scrcpy");
    TunnelRig rig;
    rig.jarOnPhone = QStringLiteral("0");
    rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000a"), QStringLiteral("voice-call-downlink"));
    const auto started = rig.startWithoutWaiting(QStringLiteral("phone-1"));
    ASSERT_TRUE(processEventsUntil([&] { return rig.server.connectionCount() == 1 && rig.clock.pendingTimers() > 0; }));
    rig.connectBack("Galaxy S24", 1);
    ASSERT_TRUE(processEventsUntil([&] { return started->has_value(); }));
    EXPECT_TRUE(processEventsUntil([&] { return !serverLog.lines("info").isEmpty(); }));
    // Written in one piece, the line keeps its trailing newline.
    EXPECT_EQ(serverLog.lines("info"), QStringList{"call scrcpy: server log line\n"});
    runTask(rig.tunnel->stop());
}

// voice-call-downlink is tried first; only when its 4 s wait runs out is it cleaned up and
// voice-call tried with the next id.
TEST(CallAudioTunnel, ASourceThatNeverConnectsIsCleanedUpAndTheNextOneTried) {
    TunnelRig rig;
    rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000a"), QStringLiteral("voice-call-downlink"));
    rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000b"), QStringLiteral("voice-call"));
    const auto started = rig.startWithoutWaiting(QStringLiteral("phone-1"));
    ASSERT_TRUE(processEventsUntil([&] { return rig.server.connectionCount() == 1 && rig.clock.pendingTimers() > 0; }));
    // Advancing exactly 4000 ms fires the connect timeout of the first attempt.
    rig.clock.advance(std::chrono::milliseconds(4000)); // the 4 s wait runs out
    ASSERT_TRUE(processEventsUntil([&] { return rig.server.connectionCount() == 2 && rig.clock.pendingTimers() > 0; }));
    // Cleanup of the failed attempt uses its own id, 1000000a, before the second attempt's server
    // connects.
    EXPECT_TRUE(rig.adbRuns.contains(QStringLiteral("-s phone-1 reverse --remove localabstract:scrcpy_1000000a")));
    EXPECT_TRUE(rig.adbRuns.contains(QStringLiteral("-s phone-1 shell pkill -f scid=1000000a")));
    EXPECT_TRUE(processEventsUntil([&] { return rig.server.clientClosed(0); }));
    rig.connectBack("Pixel", 1);
    ASSERT_TRUE(processEventsUntil([&] { return started->has_value(); }));
    EXPECT_TRUE(**started);
    EXPECT_TRUE(rig.server.mismatches().isEmpty()) << rig.server.mismatches().join('\n').toStdString();
    runTask(rig.tunnel->stop());
}

// With auto-advance, both 4 s waits run out at once, so the start fails after both sources.
TEST(CallAudioTunnel, NoSourceConnectingFailsTheStartAndLeavesNothingRunning) {
    LogCapture log("com.sarnolt.app.call-audio");
    TunnelRig rig;
    // Timers fire as soon as they are set, so runTask can finish without manual advances.
    rig.clock.setAutoAdvance(true);
    rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000a"), QStringLiteral("voice-call-downlink"));
    rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000b"), QStringLiteral("voice-call"));
    EXPECT_FALSE(runTask(rig.tunnel->start(QStringLiteral("phone-1"))));
    EXPECT_FALSE(rig.tunnel->isActive());
    EXPECT_EQ(rig.tunnel->currentSerial(), std::nullopt);
    // One "trying fallback" line per timed-out source, two here, then one final failure line whose
    // text ends the log.
    EXPECT_EQ(log.lines(QStringLiteral("critical")).filter(QStringLiteral("trying fallback")).size(), 2);
    EXPECT_EQ(log.lines(QStringLiteral("critical")).filter(QStringLiteral("failed to start call audio tunnel")).size(), 1);
    EXPECT_TRUE(log.lines(QStringLiteral("critical")).last().contains(QStringLiteral("audio socket connection timed out for all sources")));
}

// A stop called while a start is still waiting completes only after that start has ended, so
// results come back in call order.
TEST(CallAudioTunnel, StartsAndStopsRunOneAtATimeInCallOrder) {
    TunnelRig rig;
    rig.clock.setAutoAdvance(true);
    // phone-1 fails (no server connects); the stop and phone-2's start wait their turns.
    for (const char* id : {"1000000a", "1000000b"})
        rig.expectAttempt(QStringLiteral("phone-1"), QString::fromLatin1(id),
                          QString::fromLatin1(id) == QLatin1String("1000000a") ? QStringLiteral("voice-call-downlink")
                                                                              : QStringLiteral("voice-call"));
    QStringList order;
    // Both coroutines begin before either finishes; the start suspends on its first adb run and
    // the stop must queue behind it.
    [](CallAudioTunnel& t, QStringList& order) -> QCoro::Task<void> {
        const bool ok = co_await t.start(QStringLiteral("phone-1"));
        order << QStringLiteral("start phone-1 %1").arg(ok);
    }(*rig.tunnel, order);
    [](CallAudioTunnel& t, QStringList& order) -> QCoro::Task<void> {
        co_await t.stop();
        order << QStringLiteral("stop");
    }(*rig.tunnel, order);
    // false is formatted as 0, so "start phone-1 0" records the failed start before the stop.
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{QStringLiteral("start phone-1 0"), QStringLiteral("stop")}));
}

// The archive on the phone is used only when it has the size of ours; another
// size (an older server), none, or a failed check leads to a push and a chmod.
TEST(CallAudioTunnel, TheArchiveIsPushedUnlessThePhoneHoldsOneOfTheSameSize) {
    // printed is what the phone's size check outputs; pushed says whether a push and chmod must
    // follow.
    const struct {
        const char* printed;
        bool pushed;
    } cases[] = {{"1234", false}, {"1234\n", false}, {"0", true}, {"999", true}, {"", true}, {"1", true}};
    // "1234\n" still matches, so trailing whitespace is not part of the size; an empty reply
    // counts as a failed check and pushes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        TunnelRig rig;
        // Each case's start times out on both sources; only the push count and chmod matter here.
        rig.clock.setAutoAdvance(true);
        rig.jarOnPhone = QString::fromLatin1(c.printed);
        rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000a"), QStringLiteral("voice-call-downlink"));
        rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000b"), QStringLiteral("voice-call"));
        // The start fails in every case because no server connects; the archive step runs before
        // that regardless.
        EXPECT_FALSE(runTask(rig.tunnel->start(QStringLiteral("phone-1"))));
        EXPECT_EQ(rig.adbRuns.filter(QStringLiteral(" push ")).size(), c.pushed ? 1 : 0);
        EXPECT_EQ(rig.adbRuns.contains(QStringLiteral("-s phone-1 shell chmod 644 /data/local/tmp/lumrick-call.jar")), c.pushed);
    }
}

// What a broken server may send: an unknown codec fails the start (and the
// speakerphone takes over); an oversized packet ends the play loop, which
// leaves the tunnel ready to start afresh.
TEST(CallAudioTunnel, AnUnknownCodecFailsTheStartAndAnOversizedPacketEndsThePlaying) {
    // 64 bytes with no truncation flag; "Galaxy" is shorter, so only padding applies.
    const QByteArray name = QByteArray("Galaxy").leftJustified(64, '\0');
    {
        LogCapture log("com.sarnolt.app.call-audio");
        TunnelRig rig;
        rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000a"), QStringLiteral("voice-call-downlink"));
        const auto started = rig.startWithoutWaiting(QStringLiteral("phone-1"));
        ASSERT_TRUE(processEventsUntil([&] { return rig.server.connectionCount() == 1 && rig.clock.pendingTimers() > 0; }));
        // The four bytes after the name are read as a big-endian tag, so "xyz!" is logged as
        // fourCC 0x78797a21.
        rig.connectBackWith(name + "xyz!");
        ASSERT_TRUE(processEventsUntil([&] { return started->has_value(); }));
        EXPECT_FALSE(**started);
        EXPECT_FALSE(rig.tunnel->isActive());
        EXPECT_EQ(log.lines(QStringLiteral("critical")).filter(QStringLiteral("failed to start call audio tunnel")).size(), 1);
        // The failure log carries the tag in hex, read from those four bytes.
        EXPECT_TRUE(log.lines(QStringLiteral("critical")).join('\n').contains(QStringLiteral("unknown audio codec fourCC=0x78797a21")));
        EXPECT_TRUE(rig.adbRuns.contains(QStringLiteral("-s phone-1 reverse --remove localabstract:scrcpy_1000000a")));
    }
    {
        TunnelRig rig;
        rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000a"), QStringLiteral("voice-call-downlink"));
        const auto started = rig.startWithoutWaiting(QStringLiteral("phone-1"));
        ASSERT_TRUE(processEventsUntil([&] { return rig.server.connectionCount() == 1 && rig.clock.pendingTimers() > 0; }));
        bool ended = false;
        // streamEnded is the only signal that playback stopped on its own, so the test waits on
        // it.
        QObject::connect(rig.tunnel.get(), &CallAudioTunnel::streamEnded, [&ended] { ended = true; });
        const QByteArray good(960, '\x01');
        // The second packet's header claims AudioStream::maxPayload + 1 bytes; only 64 follow, yet
        // the size alone ends the loop after the first packet played.
        rig.connectBackWith(name + "raw " + be64(0) + be32(quint32(good.size())) + good + be64(20000) +
                            be32(AudioStream::maxPayload + 1) + QByteArray(64, '\x02'));
        ASSERT_TRUE(processEventsUntil([&] { return started->has_value(); }));
        EXPECT_TRUE(**started);
        ASSERT_TRUE(processEventsUntil([&] { return ended; }));
        EXPECT_FALSE(rig.tunnel->isActive());
        // Only the packet before the oversized one was played.
        EXPECT_EQ(rig.tunnel->packetsPlayed(), 1);
        // The next start removes the old tunnel and server, then starts anew.
        rig.expectAttempt(QStringLiteral("phone-1"), QStringLiteral("1000000b"), QStringLiteral("voice-call-downlink"));
        // Clears the first start's result so the wait below sees the second start's answer.
        started->reset();
        [](CallAudioTunnel& tunnel, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await tunnel.start(QStringLiteral("phone-1"));
        }(*rig.tunnel, started);
        // The restart reuses the first source but takes the next id, 1000000b, after removing the
        // ended tunnel's reverse and server.
        ASSERT_TRUE(processEventsUntil([&] { return rig.server.connectionCount() == 2 && rig.clock.pendingTimers() > 0; }));
        EXPECT_TRUE(rig.adbRuns.contains(QStringLiteral("-s phone-1 reverse --remove localabstract:scrcpy_1000000a")));
        EXPECT_TRUE(rig.adbRuns.contains(QStringLiteral("-s phone-1 shell pkill -f scid=1000000a")));
        rig.connectBack("Galaxy", 2);
        ASSERT_TRUE(processEventsUntil([&] { return started->has_value(); }));
        EXPECT_TRUE(**started);
        runTask(rig.tunnel->stop());
    }
}
