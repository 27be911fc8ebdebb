/*
 * Drives ScrcpyServerLauncher::launch and stop end to end against three helpers: a FakeAdbServer
 * that answers scripted requests, an adb executable that runs a shell snippet, and ManualClocks
 * that move only when advanced. A launch pushes the server archive with the executable, opens a
 * reverse tunnel to a loopback listener and runs the server through an adb shell. It then accepts
 * video, audio and control sockets in that order, each within a 10 s wait, and stop removes the
 * tunnel and kills the server. The cases check the order of these steps, what each failure
 * reports, and that every failure or stop closes listener, shell and tunnel without a second
 * teardown.
 */
#include "ScrcpyClient/AudioStream.h"
#include "ScrcpyClient/MediaPacket.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "ScrcpyClient/VideoStream.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/LogCapture.h"
#include "MirrorOptions.h"
#include "ServerPeer.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/StandInExecutable.h"
#include "TestSupport/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <functional>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeAdbServer;
using veltrane::test::LogCapture;
using veltrane::test::mirrorOptions;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;
using veltrane::test::sarnoltErrorOf;
using veltrane::test::expectScriptsMet;
using veltrane::test::StandInExecutable;
using veltrane::test::ServerPeer;
using Script = FakeAdbServer::Script;

namespace {

// This is the serial of the phone every rig targets; it appears in transport requests and in the
// refused push's text.
const QString serial = QStringLiteral("R5CT1");

// What the stand-in adb executable does when it is run.
const QString pushes = QStringLiteral("echo '1 file pushed, 0 skipped.'; exit 0");
// Exits 1 after printing adb's error, and the launch quotes that text verbatim in its failure,
// trailing line feed included.
const QString refuses = QStringLiteral("echo \"adb: error: failed to copy: device 'R5CT1' not found\"; exit 1");
// Never finishes during a test, so only the launcher's 60 s push timer can end it.
const QString hangs = QStringLiteral("exec sleep 600");
// Pushes once the test has written "go" beside the script.
const QString waitsForGo = QStringLiteral("while [ ! -f \"$HERE/go\" ]; do sleep 0.02; done; exit 0");

// Every device request starts by selecting the phone's transport, which the fake server must see
// and accept first.
Script transportTo(const QString& to) { return Script().expectRequest(QStringLiteral("host:transport:") + to).okay(); }

// A launcher for serial R5CT1 against a scripted adb server, a stand-in adb
// executable and a clock that moves only when told.
struct LaunchRig {
    // Answers adb requests from scripts queued with addScript, and records the requests and
    // connections it sees.
    FakeAdbServer adbServer;
    // Runs the behaviour snippet when invoked and records each argument list. pushRan and the
    // check of the push's command line both read that record.
    StandInExecutable adb;
    // This file is pushed as the server archive; the constructor writes it inside the executable's
    // folder.
    QString archive;
    // Times the launcher's own waits: the 60 s push limit and the 10 s wait for each socket. Both
    // show up in requestedDelays.
    ManualClock clock;
    ManualClock retryClock; // the shell's retry pauses, run at full speed
    // Declared last so that every member the initializer passes in has already been built.
    ScrcpyServerLauncher launcher;

    // withAdb false passes no executable path, which makes the launch fail before any push.
    explicit LaunchRig(const QString& adbBehaviour = pushes, bool withAdb = true)
        : adb(adbBehaviour),
          // Any small file will do: the phone only checks that it arrived.
          archive(adb.folder() + QStringLiteral("/scrcpy-server.jar")),
          launcher(ADBClient(ADBClient::Config{adbServer.host(), adbServer.port()}, retryClock), serial,
                   {archive, withAdb ? std::optional<QString>(adb.path()) : std::nullopt}, clock) {
        // retryClock advances itself, so the ADB client's retry pauses pass at once instead of
        // stalling the test.
        retryClock.setAutoAdvance(true);
        QFile jar(archive);
        jar.open(QIODevice::WriteOnly);
        jar.write("PK\x03\x04 a stand-in server archive");
    }

    // True once the adb executable has run at all, whatever it did.
    bool pushRan() const { return !adb.calls().isEmpty(); }

    QString id() const { return launcher.sessionId(); }

    // Expects a reverse forward from the session's tunnel name to some tcp port. The port is
    // matched as digits because the launcher picks it.
    void expectTunnel() {
        adbServer.addScript(transportTo(serial)
                                .expectRequestMatching(QStringLiteral("reverse:forward:localabstract:scrcpy_%1;tcp:[0-9]+")
                                                           .arg(id()))
                                .okay()
                                .okay()
                                .close());
    }
    // The reverse tunnel and the shell that runs the server.
    void expectStart(const ScrcpyOptions& options) {
        expectTunnel();
        // The shell prints one device line, which the launch must forward to the log, then holds
        // the connection open like a running server.
        adbServer.addScript(transportTo(serial)
                                .expectRequest(QStringLiteral("shell:")
                                               + ScrcpyServerLauncher::buildAppProcessCommand(options, id()))
                                .okay()
                                .send("[server] INFO: Device: [samsung] samsung SM-F946B (Android 14)\n")
                                .hold());
    }
    // The tunnel's removal and the kill command.
    void expectTeardown() {
        // Tunnel removal is queued before the kill command. Both are scripted so expectScriptsMet
        // notices if either is skipped.
        adbServer.addScript(transportTo(serial)
                                .expectRequest(QStringLiteral("reverse:killforward:localabstract:scrcpy_") + id())
                                .okay()
                                .close());
        adbServer.addScript(
            transportTo(serial).expectRequest(QStringLiteral("shell:pkill -f 'scid=%1' || true").arg(id())).okay().close());
    }

    // Scripts a start (and, unless told otherwise, the teardown after it),
    // starts the launch and learns its port.
    QCoro::Task<ScrcpyServerLauncher::Sockets> begin(const ScrcpyOptions& options, bool teardown = true) {
        expectStart(options);
        if (teardown) expectTeardown();
        auto launch = launcher.launch(options);
        // The port is known only after the launch has asked for the tunnel. So it is read after
        // launch() is called and before the task is awaited.
        port = listeningPort();
        return launch;
    }
    // Stays zero until begin() has seen the tunnel request.
    quint16 port = 0;

    // The loopback port the launcher asked the tunnel to lead to.
    quint16 listeningPort() {
        // Takes the port from the end of the forward request; for example, ";tcp:34567" gives
        // 34567.
        const QRegularExpression pattern(QStringLiteral(";tcp:([0-9]+)$"));
        quint16 port = 0;
        // If the wait gives up, port stays 0, which callers assert against.
        processEventsUntil([&] {
            const auto received = adbServer.received();
            if (received.isEmpty()) return false;
            const auto match = pattern.match(QString::fromUtf8(received.first()));
            if (match.hasMatch()) port = static_cast<quint16>(match.captured(1).toUInt());
            return port != 0;
        });
        return port;
    }

    // Waits until the launch waits for its n-th socket.
    bool waitingForSocket(std::size_t n) {
        // Each socket wait asks the launch clock for one 10 s delay, so n such requests mean the
        // launch has reached its n-th socket. Other delays, such as the 60 s push limit, are not
        // counted.
        return processEventsUntil([&] {
            const auto& delays = clock.requestedDelays();
            return std::count(delays.begin(), delays.end(), Clock::Duration(10s)) >= static_cast<long>(n);
        });
    }
};

} // namespace

// Connects the three sockets in the server's order: video with its header and a config packet,
// audio with its codec header, and control with one byte. It then checks what the launch hands
// over, and that stop tears everything down while leaving those sockets open.
TEST(ScrcpyServerLauncher, LaunchPushesStartsAndHandsOverVideoAudioAndControlInOrder) {
    LogCapture log("com.sarnolt.app.scrcpy");
    LaunchRig rig;
    auto launch = rig.begin(mirrorOptions());
    const quint16 port = rig.port;
    ASSERT_NE(port, 0);
    // The listener's port must fall between 30000 and 59999.
    EXPECT_GE(port, 30000);
    EXPECT_LE(port, 59999);
    ServerPeer server;
    server.connect(port, ServerPeer::videoHeader("SM-F946B", 0x68323634, 1080, 2340)
                             + MediaPacket::encode(0x8000000000000000ULL, "parameter sets"));
    server.connect(port, "raw ");
    QTcpSocket& controlPeer = server.connect(port, "C");
    ScrcpyServerLauncher::Sockets sockets = runTask(std::move(launch));
    EXPECT_TRUE(rig.launcher.isListening()) << "its listener stays until stop()";

    // The push runs adb against the fake server's host and port for this serial, copying the
    // archive to the session's path on the phone.
    EXPECT_EQ(rig.adb.calls(),
              (QList<QStringList>{{"-H", rig.adbServer.host(), "-P", QString::number(rig.adbServer.port()), "-s",
                                   serial, "push", rig.archive,
                                   QStringLiteral("/data/local/tmp/lumrick-server-%1.jar").arg(rig.id())}}));
    EXPECT_EQ(sockets.deviceName, QStringLiteral("SM-F946B"));
    EXPECT_EQ(sockets.videoWidth, 1080u);
    EXPECT_EQ(sockets.videoHeight, 2340u);
    // The video socket stands just after its header.
    VideoStream video(sockets.video);
    // Reading the config packet at once shows the launch consumed exactly the video header and
    // nothing after it.
    EXPECT_EQ(runTask(video.nextFrame()), (VideoFrame{0, true, false, "parameter sets"}));
    ASSERT_TRUE(sockets.audio);
    EXPECT_EQ(runTask(AudioStream(*sockets.audio).readCodecHeader()), AudioCodec::raw);
    ASSERT_TRUE(sockets.control);
    EXPECT_EQ(runTask(sockets.control->receive(1)), QByteArray("C"));
    // What the server prints reaches the log.
    EXPECT_TRUE(processEventsUntil([&] { return !log.lines("info").isEmpty(); }));
    EXPECT_EQ(log.lines("info"),
              QStringList{"scrcpy-server: [server] INFO: Device: [samsung] samsung SM-F946B (Android 14)\n"});

    runTask(rig.launcher.stop());
    expectScriptsMet(rig.adbServer);
    // Four connections in all: tunnel and shell from the launch, then tunnel removal and kill
    // command from stop.
    EXPECT_EQ(rig.adbServer.connectionCount(), 4);
    // Connection index 1, the second connection, is the shell.
    EXPECT_TRUE(rig.adbServer.clientClosed(1)) << "the shell that runs the server is closed";
    // Asked of the launcher, not of the port: once freed, the port may be
    // anyone's.
    EXPECT_FALSE(rig.launcher.isListening());
    // The handed-over sockets are the caller's: stop leaves them open.
    controlPeer.write("D");
    EXPECT_EQ(runTask(sockets.control->receive(1)), QByteArray("D"));
}

// With the camera as source only the video socket is awaited. No teardown is scripted because stop
// is never called here.
TEST(ScrcpyServerLauncher, ACameraTakesOnlyTheVideoSocket) {
    LaunchRig rig;
    ScrcpyOptions options = mirrorOptions();
    options.videoSource = QStringLiteral("camera");
    auto launch = rig.begin(options, false);
    ServerPeer server;
    server.connect(rig.port, ServerPeer::videoHeader("", 0x68323634, 1920, 1080));
    const auto sockets = runTask(std::move(launch));
    EXPECT_FALSE(sockets.audio);
    EXPECT_FALSE(sockets.control);
    EXPECT_EQ(sockets.deviceName, QString());
    EXPECT_EQ(sockets.videoWidth, 1920u);
    expectScriptsMet(rig.adbServer);
}

// The audio socket never connects. The time-out fires at exactly 10 s, not at 9999 ms, and the
// failure becomes audioUnavailable, with the time-out as its original error. Before failing, the
// launch closes the video socket, the shell and the listener, removes the tunnel and kills the
// server.
TEST(ScrcpyServerLauncher, NoAudioSocketIsAudioUnavailableAndLeavesNothingBehind) {
    LogCapture log("com.sarnolt.app.scrcpy");
    LaunchRig rig;
    auto launch = rig.begin(mirrorOptions());
    const quint16 port = rig.port;
    // Video connects while the launch waits for it, so each wait has its timer.
    ASSERT_TRUE(rig.waitingForSocket(1));
    ServerPeer server;
    server.connect(port, ServerPeer::videoHeader("Pixel 8", 0x68323634, 1080, 2400));
    ASSERT_TRUE(rig.waitingForSocket(2));
    EXPECT_TRUE(rig.launcher.isListening());
    rig.clock.advance(9999ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.lines("warning").isEmpty()) << "no time-out before its 10 s";
    rig.clock.advance(1ms);

    const SarnoltError error = sarnoltErrorOf(std::move(launch));
    EXPECT_EQ(error.kind(), SarnoltError::Kind::audioUnavailable);
    EXPECT_EQ(error.description(),
              QStringLiteral("Audio unavailable: Audio socket did not connect within timeout. The device may lack an "
                             "audio HAL (e.g. ZTE F50). Original error: Mirror connection error: timeout waiting for "
                             "the phone to respond"));
    EXPECT_EQ(log.lines("warning"), QStringList{"audio socket failed — device may lack audio support: Mirror "
                                                "connection error: timeout waiting for the phone to respond"});
    EXPECT_TRUE(server.closedByUs(0)) << "the accepted video socket is closed";
    EXPECT_TRUE(rig.adbServer.clientClosed(1)) << "the shell is closed";
    EXPECT_FALSE(rig.launcher.isListening()) << "the listener is closed";
    EXPECT_EQ(rig.adbServer.connectionCount(), 4) << "tunnel removed and server killed";
    expectScriptsMet(rig.adbServer);
}

// A server that ends at once with its own error: the launch fails with the
// server's last error line as soon as the server has ended, not with the
// socket wait's time-out; a server that ended without an error line still
// waits out its time.
TEST(ScrcpyServerLauncher, AServerThatEndsWithItsOwnErrorIsQuoted) {
    struct Case {
        const char* name;
        QByteArray printed;
        std::optional<QString> said; // nothing: the wait's time-out
    };
    const QByteArray exception =
        "[server] INFO: Device: [samsung] samsung SM-F946B (Android 14)\n"
        "[server] ERROR: Exception on thread Thread[main,5,main]\n"
        "java.lang.IllegalStateException: Could not create display\n"
        "\tat com.genymobile.scrcpy.video.ScreenCapture.start(ScreenCapture.java:88)\n"
        "\tat com.genymobile.scrcpy.Server.main(Server.java:170)\n"
        "Caused by: java.lang.SecurityException: Permission denial: display 3 is private\r\n"
        "\t... 4 more\n";
    // The line quoted is the last error-like one. It loses its "[server] ERROR: " prefix and any
    // trailing carriage return, indented trace lines after it are skipped, and a final line
    // without a line feed still counts.
    const std::vector<Case> cases = {
        {"a Java exception with its cause", exception,
         QStringLiteral("Caused by: java.lang.SecurityException: Permission denial: display 3 is private")},
        {"the server's own error line", "[server] ERROR: Display 7 not found\n",
         QStringLiteral("Display 7 not found")},
        {"an error at the end of the stream without a line feed", "[server] INFO: x\njava.lang.AssertionError: broken",
         QStringLiteral("java.lang.AssertionError: broken")},
        {"nothing but information", "[server] INFO: Device: [samsung] samsung SM-F946B (Android 14)\n", std::nullopt},
        {"nothing at all", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRig rig;
        const ScrcpyOptions options = mirrorOptions();
        rig.expectTunnel();
        // This shell closes after printing, so the server appears to have ended while the launch
        // is still waiting for video.
        rig.adbServer.addScript(transportTo(serial)
                                    .expectRequest(QStringLiteral("shell:")
                                                   + ScrcpyServerLauncher::buildAppProcessCommand(options, rig.id()))
                                    .okay()
                                    .send(c.printed)
                                    .close());
        rig.expectTeardown();
        auto launch = rig.launcher.launch(options);
        ASSERT_NE(rig.listeningPort(), 0);
        ASSERT_TRUE(rig.waitingForSocket(1));
        // A server that said why it ended ends the launch by itself; without
        // that, only the wait's own end does.
        EXPECT_EQ(processEventsUntil([&] { return launch.isReady(); }, c.said ? 5000ms : 300ms), c.said.has_value());
        EXPECT_EQ(rig.launcher.isListening(), !c.said) << "a launch that still waits still listens";
        rig.clock.advance(10s);
        const SarnoltError error = sarnoltErrorOf(std::move(launch));
        EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
        // serverStoppedMessage is put in front of the quoted line.
        EXPECT_EQ(error.message(), c.said ? ScrcpyServerLauncher::serverStoppedMessage + *c.said
                                          : QStringLiteral("timeout waiting for the phone to respond"));
        EXPECT_FALSE(rig.launcher.isListening()) << "the listener is closed";
        expectScriptsMet(rig.adbServer);
    }
}

// Each case fails before any adb server connection. A missing executable and an option refused by
// validate() both stop before the push; a refused push stops after it.
TEST(ScrcpyServerLauncher, FailuresBeforeThePhoneIsAskedOpenNothing) {
    struct Case {
        const char* name;
        QString adb;
        bool withAdb;
        std::function<void(ScrcpyOptions&)> change;
        QString message;
        bool pushRan;
    } cases[] = {
        {"no adb executable", pushes, false, [](ScrcpyOptions&) {},
         "adb is missing; install Debian's adb package (apt-get install adb), which provides it", false},
        {"the push refused", refuses, true, [](ScrcpyOptions&) {},
         "adb push failed: adb: error: failed to copy: device 'R5CT1' not found\n", true},
        {"a command in a setting", pushes, true,
         [](ScrcpyOptions& o) { o.videoCodec = QStringLiteral("h264 ; reboot"); },
         "refusing server option video_codec=h264 ; reboot", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRig rig(c.adb, c.withAdb);
        ScrcpyOptions options = mirrorOptions();
        c.change(options);
        const SarnoltError error = sarnoltErrorOf(rig.launcher.launch(options));
        EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(rig.pushRan(), c.pushRan);
        EXPECT_EQ(rig.adbServer.connectionCount(), 0);
    }
}

// The push's 60 s limit is the only delay requested while it runs, and no adb server connection
// follows once it expires.
TEST(ScrcpyServerLauncher, AHungPushEndsAtItsTimeOut) {
    LaunchRig rig(hangs);
    auto launch = rig.launcher.launch(mirrorOptions());
    ASSERT_TRUE(processEventsUntil([&] { return rig.pushRan(); }));
    EXPECT_EQ(rig.clock.requestedDelays(), (std::vector<Clock::Duration>{60s}));
    rig.clock.advance(60s);
    EXPECT_EQ(sarnoltErrorOf(std::move(launch)).message(),
              QStringLiteral("adb push timed out after 60 s"));
    EXPECT_EQ(rig.adbServer.connectionCount(), 0);
}

// stop() must return within 5 s while the push is still blocked, making its two teardown
// connections. Releasing the push afterwards lets the launch see the stop and fail with "launcher
// stopped" instead of setting anything up.
TEST(ScrcpyServerLauncher, StopDuringThePushReturnsAtOnceAndTheLaunchGoesNoFurther) {
    LaunchRig rig(waitsForGo);
    rig.expectTeardown();
    auto launch = rig.launcher.launch(mirrorOptions());
    ASSERT_TRUE(processEventsUntil([&] { return rig.pushRan(); }));
    runTask(rig.launcher.stop(), 5s);
    EXPECT_EQ(rig.adbServer.connectionCount(), 2);
    // Creating the go file releases the waiting push snippet.
    QFile(rig.adb.folder() + QStringLiteral("/go")).open(QIODevice::WriteOnly);
    EXPECT_EQ(sarnoltErrorOf(std::move(launch)).message(), QStringLiteral("launcher stopped"));
    // No listener, tunnel or server was set up after the stop.
    EXPECT_EQ(rig.adbServer.connectionCount(), 2);
    expectScriptsMet(rig.adbServer);
}

// Forty bytes fall short of the video header, and then the peer disconnects. The launch fails with
// a short read and still tears everything down.
TEST(ScrcpyServerLauncher, AVideoHeaderCutShortFailsAndClosesEverything) {
    LaunchRig rig;
    auto launch = rig.begin(mirrorOptions());
    EXPECT_TRUE(rig.launcher.isListening());
    ServerPeer server;
    server.connect(rig.port, ServerPeer::videoHeader("SM-F946B", 0, 1080, 2340).left(40)).disconnectFromHost();
    EXPECT_EQ(sarnoltErrorOf(std::move(launch)).message(), QStringLiteral("short read on video socket"));
    EXPECT_TRUE(rig.adbServer.clientClosed(1));
    EXPECT_FALSE(rig.launcher.isListening()) << "the listener is closed";
    EXPECT_EQ(rig.adbServer.connectionCount(), 4);
    expectScriptsMet(rig.adbServer);
}

// stop() during the video wait fails the launch with "acceptor stopped". The launch's own failure
// path must not add a second teardown, so the count stays at four after events run.
TEST(ScrcpyServerLauncher, StopWhileWaitingForVideoFailsTheLaunchOnce) {
    LaunchRig rig;
    auto launch = rig.begin(mirrorOptions());
    ASSERT_TRUE(rig.waitingForSocket(1));
    EXPECT_TRUE(rig.launcher.isListening());
    runTask(rig.launcher.stop());
    EXPECT_EQ(sarnoltErrorOf(std::move(launch)).message(), QStringLiteral("acceptor stopped"));
    EXPECT_TRUE(rig.adbServer.clientClosed(1));
    EXPECT_FALSE(rig.launcher.isListening()) << "the listener is closed";
    // stop() removed the tunnel and ended the server; the failing launch does not again.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.adbServer.connectionCount(), 4);
    expectScriptsMet(rig.adbServer);
}

// The shell's transport is refused after the tunnel was made, so the launch fails with adb's FAIL
// text as an adbProtocol error. The held connection must be closed by the launcher, and cleanup
// still closes the listener and removes the tunnel.
TEST(ScrcpyServerLauncher, ARefusedShellClosesTheListenerAndRemovesTheTunnel) {
    LaunchRig rig;
    rig.expectTunnel();
    rig.adbServer.addScript(Script().expectRequest(QStringLiteral("host:transport:") + serial).fail("device offline").hold());
    rig.expectTeardown();
    auto launch = rig.launcher.launch(mirrorOptions());
    ASSERT_NE(rig.listeningPort(), 0);
    const SarnoltError error = sarnoltErrorOf(std::move(launch));
    EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
    EXPECT_EQ(error.message(), QStringLiteral("FAIL: device offline"));
    EXPECT_TRUE(rig.adbServer.clientClosed(1)) << "the refused connection is closed, not dropped";
    EXPECT_FALSE(rig.launcher.isListening()) << "the listener is closed";
    EXPECT_EQ(rig.adbServer.connectionCount(), 4);
    expectScriptsMet(rig.adbServer);
}

// stop() with nothing launched still attempts the teardown and swallows each failure. The tunnel
// removal is tried once and the kill command three times. With no adb server at all, repeated
// stops still return normally.
TEST(ScrcpyServerLauncher, StopBeforeAnyLaunchStillRemovesTunnelAndServerAndNeverFails) {
    LaunchRig rig;
    rig.adbServer.addScript(Script().expectRequest("host:transport:R5CT1").fail("device 'R5CT1' not found").close());
    for (int attempt = 0; attempt < 3; ++attempt)
        rig.adbServer.addScript(Script().expectRequest("host:transport:R5CT1").fail("device 'R5CT1' not found").close());
    EXPECT_NO_THROW(runTask(rig.launcher.stop()));
    EXPECT_EQ(rig.adbServer.connectionCount(), 4) << "one removal, three attempts of the kill command";
    expectScriptsMet(rig.adbServer);
    // And with no adb server at all.
    ScrcpyServerLauncher alone(ADBClient(ADBClient::Config{QStringLiteral("127.0.0.1"), FakeAdbServer::unusedPort()},
                                         rig.retryClock),
                               serial, {rig.archive, std::nullopt});
    EXPECT_NO_THROW(runTask(alone.stop()));
    EXPECT_NO_THROW(runTask(alone.stop()));
}

// A push started by pushAhead is claimed by the next launch instead of a second push being made. A
// repeated pushAhead while it is pending starts nothing, and the launch makes no adb server
// connection until the push finishes.
TEST(ScrcpyServerLauncher, APushStartedAheadIsTheOneTheLaunchAwaits) {
    LaunchRig rig(waitsForGo);
    rig.launcher.pushAhead();
    ASSERT_TRUE(processEventsUntil([&] { return rig.pushRan(); }));
    // A second call while the first is unclaimed starts nothing.
    rig.launcher.pushAhead();
    rig.expectStart(mirrorOptions());
    auto launch = rig.launcher.launch(mirrorOptions());
    // The launch waits for that push: the phone is asked nothing yet.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(rig.adbServer.connectionCount(), 0);
    QFile(rig.adb.folder() + QStringLiteral("/go")).open(QIODevice::WriteOnly);
    const quint16 port = rig.listeningPort();
    ASSERT_NE(port, 0);
    ServerPeer server;
    server.connect(port, ServerPeer::videoHeader("SM-F946B", 0x68323634, 1080, 2340));
    server.connect(port, "raw ");
    server.connect(port, "C");
    const ScrcpyServerLauncher::Sockets sockets = runTask(std::move(launch));
    EXPECT_EQ(sockets.videoWidth, 1080u);
    EXPECT_EQ(rig.adb.calls().size(), 1) << "one push for the launch";
    rig.expectTeardown();
    runTask(rig.launcher.stop());
    expectScriptsMet(rig.adbServer);
}

// When a pushed-ahead archive fails, launch reports the push's own message, and no second push or
// adb server connection follows.
TEST(ScrcpyServerLauncher, APushAheadThatFailsFailsTheLaunchBeforeThePhoneIsAsked) {
    LaunchRig rig(refuses);
    rig.launcher.pushAhead();
    const SarnoltError error = sarnoltErrorOf(rig.launcher.launch(mirrorOptions()));
    EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
    EXPECT_EQ(error.message(), QStringLiteral("adb push failed: adb: error: failed to copy: device 'R5CT1' not found\n"));
    EXPECT_EQ(rig.adb.calls().size(), 1);
    EXPECT_EQ(rig.adbServer.connectionCount(), 0);
}
