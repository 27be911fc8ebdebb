#include "ADBKit/AdbServerController.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeAdbServer;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;
using veltrane::test::StandInExecutable;
using Script = FakeAdbServer::Script;

namespace {

// Answers the version request like a live server and then holds the socket open, so a closed
// connection can only come from the probe itself.
Script answeringVersion() {
    return Script().expectRequest(QStringLiteral("host:version")).okay().sendLengthPrefixed("0029").hold();
}

// The argument list the controller is expected to pass; serverCommand(5037, "kill-server") gives
// -P, 5037, kill-server.
QStringList serverCommand(int port, const char* command) {
    return {QStringLiteral("-P"), QString::number(port), QString::fromLatin1(command)};
}

} // namespace

TEST(AdbServerController, AnAbsentServerIsReportedDeadWithoutWaitingForTheTimeOut) {
    // The manual clock never moves here: only the refused connection can end the probe.
    ManualClock clock;
    const AdbServerController controller(std::nullopt, FakeAdbServer::unusedPort(), clock);
    EXPECT_FALSE(runTask(controller.isAlive(2.0)));
    // isAlive(2.0) asks the clock for one 2000 ms delay; since that delay never elapses, the false
    // result came from the refused connection.
    EXPECT_EQ(clock.requestedDelays(), std::vector<Clock::Duration>{2000ms});
}

TEST(AdbServerController, AnAnsweringServerIsAliveAndTheProbeClosesItsConnection) {
    FakeAdbServer server;
    server.addScript(answeringVersion());
    ManualClock clock;
    const AdbServerController controller(std::nullopt, server.port(), clock);
    EXPECT_TRUE(runTask(controller.isAlive(2.0)));
    EXPECT_TRUE(server.mismatches().isEmpty());
    // clientClosed(0) looks at the first accepted connection, which the probe must close after
    // reading the reply.
    EXPECT_TRUE(processEventsUntil([&] { return server.clientClosed(0); }));
}

TEST(AdbServerController, ASilentServerIsDeadAtTheTimeOutAndItsConnectionClosed) {
    FakeAdbServer server;
    // The connection is accepted but never answered, so only the time-out can end the probe.
    server.addScript(Script().hold());
    ManualClock clock;
    clock.setAutoAdvance(true);
    const auto before = clock.now();
    const AdbServerController controller(std::nullopt, server.port(), clock);
    EXPECT_FALSE(runTask(controller.isAlive(2.0)));
    // Auto-advance moves the clock by exactly the requested 2 s delay and no further.
    EXPECT_EQ(clock.now() - before, 2s);
    EXPECT_TRUE(processEventsUntil([&] { return server.clientClosed(0); }));
}

TEST(AdbServerController, EnsureRunningWithAServerUpStartsNothing) {
    FakeAdbServer server;
    server.addScript(answeringVersion());
    StandInExecutable adb(QStringLiteral("echo started"));
    ManualClock clock;
    const AdbServerController controller(adb.path(), server.port(), clock);
    EXPECT_TRUE(runTask(controller.ensureRunning()));
    EXPECT_TRUE(adb.calls().isEmpty());
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(AdbServerController, EnsureRunningStartsTheServerAndProbesAgain) {
    FakeAdbServer server;
    server.addScript(Script().close()); // nothing answers the first probe
    server.addScript(answeringVersion());
    StandInExecutable adb(QStringLiteral("echo '* daemon started successfully'"));
    ManualClock clock;
    const AdbServerController controller(adb.path(), server.port(), clock);
    EXPECT_TRUE(runTask(controller.ensureRunning()));
    // start-server runs once, with the port passed ahead of the command.
    EXPECT_EQ(adb.calls(), QList<QStringList>{serverCommand(server.port(), "start-server")});
    // Two connections: the failed first probe and the one after start-server.
    EXPECT_EQ(server.connectionCount(), 2);
    // Probes of 2 s and 4 s around the start-server run and its own time-out.
    EXPECT_EQ(clock.requestedDelays(),
              (std::vector<Clock::Duration>{2000ms, 10000ms, 4000ms}));
}

TEST(AdbServerController, EnsureRunningWithoutAnExecutableOnlyProbesTwice) {
    ManualClock clock;
    const AdbServerController controller(std::nullopt, FakeAdbServer::unusedPort(), clock);
    // With no binary nothing runs between the probes, yet the second probe still uses the longer 4
    // s time-out.
    EXPECT_FALSE(runTask(controller.ensureRunning()));
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{2000ms, 4000ms}));
}

TEST(AdbServerController, CommandsPassThePortFirstAndReturnBothStreamsInOneText) {
    StandInExecutable adb(QStringLiteral("echo out; echo err >&2"));
    const AdbServerController controller(adb.path(), 5037);
    EXPECT_EQ(runTask(controller.start()), QStringLiteral("out\nerr\n"));
    EXPECT_EQ(runTask(controller.kill()), QStringLiteral("out\nerr\n"));
    // The recorded calls show that reset runs kill-server and then start-server.
    runTask(controller.reset());
    EXPECT_EQ(adb.calls(), (QList<QStringList>{serverCommand(5037, "start-server"), serverCommand(5037, "kill-server"),
                                               serverCommand(5037, "kill-server"),
                                               serverCommand(5037, "start-server")}));
}

TEST(AdbServerController, OutputThatIsNotUtf8ReadsAsEmpty) {
    // The output begins with bytes that are not valid UTF-8, so the whole text is dropped rather
    // than partly decoded.
    StandInExecutable adb(QStringLiteral("printf '\\377\\376 started'"));
    const AdbServerController controller(adb.path(), 5037);
    EXPECT_EQ(runTask(controller.start()), QString());
}

TEST(AdbServerController, AnExecutableThatCannotRunIsReportedInTheText) {
    const AdbServerController controller(QStringLiteral("/nonexistent/adb"), 5037);
    // A binary that fails to launch yields text starting with this prefix rather than an
    // exception; with no binary configured, start returns an empty string.
    EXPECT_TRUE(runTask(controller.start()).startsWith(QStringLiteral("failed to run adb: ")));
    EXPECT_TRUE(runTask(controller.kill()).startsWith(QStringLiteral("failed to run adb: ")));
    const AdbServerController absent(std::nullopt, 5037);
    EXPECT_EQ(runTask(absent.start()), QString());
}

TEST(AdbServerController, AHungAdbIsStoppedAtTheCommandsTimeOut) {
    StandInExecutable adb(QStringLiteral("echo waiting; echo $$ > \"$HERE/pid-$3\"; exec sleep 60"));
    ManualClock clock;
    const AdbServerController controller(adb.path(), 5037, clock);
    const struct {
        const char* command;
        Clock::Duration timeout;
    } cases[] = {{"start-server", 10s}, {"kill-server", 5s}};
    for (const auto& c : cases) {
        auto task = QString::fromLatin1(c.command) == QLatin1String("start-server") ? controller.start()
                                                                                    : controller.kill();
        const QString pidFile = QStringLiteral("pid-") + QString::fromLatin1(c.command);
        ASSERT_TRUE(processEventsUntil([&] { return !adb.fileText(pidFile).isEmpty(); })) << c.command;
        // Just short of the time-out the run still waits; at the time-out it ends.
        clock.advance(c.timeout - 1ms);
        // A 100 ms real wait after advancing to 1 ms short of the time-out shows the task is still
        // pending.
        EXPECT_FALSE(processEventsUntil([&] { return task.isReady(); }, 100ms)) << c.command;
        clock.advance(1ms);
        // Once the time-out is reached the hung process is stopped, and the output written before
        // it, "waiting\n", is returned.
        EXPECT_EQ(runTask(std::move(task), 10s), QStringLiteral("waiting\n")) << c.command;
    }
}

TEST(AdbServerController, TheLocalControllerFollowsTheServerPortOfTheEnvironment) {
    // The variable is saved and put back afterwards, but only if it held a value; otherwise it is
    // left unset.
    const QByteArray previous = qgetenv("ANDROID_ADB_SERVER_PORT");
    qputenv("ANDROID_ADB_SERVER_PORT", "5041");
    const auto controller = AdbServerController::local(QStringLiteral("/usr/bin/adb"));
    qunsetenv("ANDROID_ADB_SERVER_PORT");
    // With the variable unset, local falls back to port 5037.
    const auto standard = AdbServerController::local(std::nullopt);
    if (!previous.isEmpty()) qputenv("ANDROID_ADB_SERVER_PORT", previous);
    EXPECT_EQ(controller.port(), 5041);
    EXPECT_EQ(controller.binary(), std::optional<QString>(QStringLiteral("/usr/bin/adb")));
    EXPECT_EQ(standard.port(), 5037);
}
