/*
 * Tests SocketAcceptor, which listens on a port, takes a set number of expected connections and
 * hands them to callers of next in arrival order, each wait bounded by its own time-out on an
 * injected clock. Most tests use a ManualClock, so time-outs fire only when the test advances
 * time. A ServerPeer connects with a one-byte tag that nameOf reads back to tell the connections
 * apart. Failures come back as a SarnoltError read through failureOf, and the tests pin down how
 * start, stop and destruction bound accepting and waiting.
 */
#include "ScrcpyClient/SocketAcceptor.h"
#include "SharedModels/Clock.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"
#include "ServerPeer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::LogCapture;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;
using veltrane::test::sarnoltErrorOf;
using veltrane::test::ServerPeer;

namespace {

// Which of the phone's sockets a handed-out connection is.
char nameOf(ScrcpySocket socket) { return runTask(socket.receive(1)).at(0); }

// The message of the scrcpyProtocol error a wait ended with.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
    const SarnoltError error = sarnoltErrorOf(std::move(task));
    // The kind check does not stop the test, so the message is still returned and compared by the
    // caller even when the kind is wrong.
    EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
    return error.message();
}

// Takes the connection a wait yields and says when it came.
QCoro::Task<void> keepWhenServed(QCoro::Task<ScrcpySocket> wait, std::optional<ScrcpySocket>* socket, bool* done) {
    // If the wait fails, the exception leaves the coroutine here and done stays false.
    ScrcpySocket served = co_await std::move(wait);
    socket->emplace(served);
    *done = true;
}

// Lets queued resumptions run.
void settle() {
    // Several passes, since a resumption run in one pass can queue another.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

} // namespace

TEST(SocketAcceptor, PortZeroDrawsFrom30000To59999AndOtherPortsStand) {
    // Repeated 200 times because port 0 picks a port at random, and a single draw could land in
    // range by chance.
    for (int i = 0; i < 200; ++i) {
        SocketAcceptor acceptor(0, 1);
        EXPECT_GE(acceptor.port(), 30000);
        EXPECT_LE(acceptor.port(), 59999);
    }
    // A nonzero port is kept as given, and expected() reports the second constructor argument.
    SocketAcceptor fixed(5555, 3);
    EXPECT_EQ(fixed.port(), 5555);
    EXPECT_EQ(fixed.expected(), 3);
}

TEST(SocketAcceptor, StartFailsAtOnceOnABusyPort) {
    QTcpServer other;
    // Port 0 lets the system choose a free port, which stays held while the acceptor tries it.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    SocketAcceptor acceptor(other.serverPort(), 1);
    // start must throw NetworkError right away rather than report the busy port later; reaching
    // ADD_FAILURE means it did listen.
    try {
        acceptor.start();
        ADD_FAILURE() << "listened on a busy port";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), QAbstractSocket::AddressInUseError);
    }
}

TEST(SocketAcceptor, HandsOutConnectionsInArrivalOrderQueuedOrAwaited) {
    ManualClock clock;
    SocketAcceptor acceptor(0, 3, clock);
    const quint16 port = acceptor.start();
    ServerPeer server;
    // Two arrive while nobody waits: queued, oldest first.
    server.connect(port, "v");
    server.connect(port, "a");
    EXPECT_EQ(nameOf(runTask(acceptor.next(10))), 'v');
    EXPECT_EQ(nameOf(runTask(acceptor.next(10))), 'a');
    // A queued connection starts no timer.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // One arrives while a caller waits.
    auto next = acceptor.next(10);
    // next was called before this connection existed, so the connection must go to that pending
    // waiter rather than into the queue.
    server.connect(port, "c");
    EXPECT_EQ(nameOf(runTask(std::move(next))), 'c');
}

TEST(SocketAcceptor, ConnectionsBeyondTheExpectedOnesAreClosedAndLogged) {
    LogCapture log("com.sarnolt.app.scrcpy");
    ManualClock clock;
    // Only two connections are expected, so the third one made below is the one beyond the limit.
    SocketAcceptor acceptor(0, 2, clock);
    const quint16 port = acceptor.start();
    ServerPeer server;
    server.connect(port, "v");
    server.connect(port, "a");
    QTcpSocket third;
    bool closed = false;
    // closed is set from disconnected, which the socket emits once the acceptor closes the surplus
    // connection.
    QObject::connect(&third, &QTcpSocket::disconnected, [&] { closed = true; });
    third.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(processEventsUntil([&] { return closed; })) << "a third connection was kept";
    EXPECT_EQ(nameOf(runTask(acceptor.next(10))), 'v');
    EXPECT_EQ(nameOf(runTask(acceptor.next(10))), 'a');
    // The refused one is not queued: the next wait ends by its time-out.
    auto after = acceptor.next(10);
    // Advancing by the full 10 s fires this wait's timer; nothing else can serve it because the
    // third connection was dropped.
    clock.advance(10s);
    EXPECT_EQ(failureOf(std::move(after)), QStringLiteral("timeout waiting for the phone to respond"));
    const QStringList warnings = log.lines(QStringLiteral("warning"));
    // Exactly one warning: the surplus connection is logged once, and the two accepted ones log
    // nothing at warning level.
    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("all 2 expected connections came"))) << warnings[0].toStdString();
}

// Another user on this computer connects to the port before the phone does:
// that connection is closed and never handed out; ours still is.
TEST(SocketAcceptor, AConnectionOfAnotherUserIsClosedAndNotHandedOut) {
    // Switching to another user needs root, so the test runs only when the effective uid is 0.
    if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root, which this run does not have";
    LogCapture log("com.sarnolt.app.scrcpy");
    ManualClock clock;
    SocketAcceptor acceptor(0, 1, clock);
    const quint16 port = acceptor.start();

    // The child becomes "nobody", connects, says so through the pipe, then
    // reports whether the acceptor closed its connection.
    int ready[2];
    // The pipe lets the parent block until the child has connected, so the acceptor has a
    // connection to check.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // Group first, then user: once setuid drops root, setgid would no longer be permitted.
        // Exit code 3 is what the parent reads as failing to become another user.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Exit codes 4 and 5 tell a failed connect and a failed pipe write apart from the success
        // code 0.
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        if (write(ready[1], "c", 1) != 1) _exit(5);
        char byte;
        // The acceptor's answer: the end of the stream (or a reset).
        const ssize_t got = read(fd, &byte, 1);
        _exit(got <= 0 ? 0 : 6);
    }
    // The parent closes its write end so the read below sees end of file instead of hanging if the
    // child exits without writing.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not connect";
    close(ready[0]);

    int status = 0;
    pid_t ended = 0;
    const bool childDone = processEventsUntil([&] {
        // WNOHANG polls without blocking the event loop the acceptor needs to close the
        // connection; once waitpid has returned the child, ended keeps that value and waitpid is
        // not called on the reaped child again.
        if (ended != child) ended = waitpid(child, &status, WNOHANG);
        return ended == child;
    });
    // On time-out the child is killed and reaped so it does not stay behind blocked in read.
    if (!childDone) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(childDone) << "the other user's connection stayed open";
    ASSERT_TRUE(WIFEXITED(status));
    // Checked before the exit code 0 so that a run where dropping privileges failed reports that
    // cause rather than a bare mismatch.
    ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not become another user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const QStringList warnings = log.lines(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("belongs to user 65534"))) << warnings[0].toStdString();

    // The refused connection did not use up the one expected.
    ServerPeer server;
    // With only one connection expected, this one being handed out shows that the refused one did
    // not count toward it.
    server.connect(port, "v");
    EXPECT_EQ(nameOf(runTask(acceptor.next(10))), 'v');
}

TEST(SocketAcceptor, TheLongestWaitingCallerIsServedFirst) {
    ManualClock clock;
    SocketAcceptor acceptor(0, 2, clock);
    const quint16 port = acceptor.start();
    // Both waits are pending before any connection arrives; each arriving connection goes to the
    // oldest waiter.
    auto first = acceptor.next(10);
    auto second = acceptor.next(10);
    ServerPeer server;
    server.connect(port, "1");
    server.connect(port, "2");
    EXPECT_EQ(nameOf(runTask(std::move(first))), '1');
    EXPECT_EQ(nameOf(runTask(std::move(second))), '2');
}

TEST(SocketAcceptor, AWaitTimesOutAfterItsOwnTimeOut) {
    ManualClock clock;
    SocketAcceptor acceptor(0, 1, clock);
    acceptor.start();
    auto next = acceptor.next(10);
    // The wait asks the clock for exactly one delay of 10 s, which shows that the argument to next
    // is in seconds.
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{10s}));
    // 9999 ms and then 1 ms puts the deadline exactly at 10 s; settle in between lets anything
    // queued by the first advance run before the last millisecond passes.
    clock.advance(9999ms);
    settle();
    clock.advance(1ms);
    const QString message = failureOf(std::move(next));
    EXPECT_EQ(message, QStringLiteral("timeout waiting for the phone to respond"));
    // A time-out of 0 fails almost at once.
    auto immediate = acceptor.next(0);
    clock.advance(0ms);
    EXPECT_EQ(failureOf(std::move(immediate)), QStringLiteral("timeout waiting for the phone to respond"));
}

TEST(SocketAcceptor, AServedWaitsTimerNeverFailsALaterWait) {
    // The launcher waits for video, then audio, 10 s each. Video came after
    // 1 s; audio must still get its full 10 s, not fail when video's timer
    // would have run out.
    ManualClock clock;
    SocketAcceptor acceptor(0, 2, clock);
    const quint16 port = acceptor.start();
    ServerPeer server;
    auto videoWait = acceptor.next(10);
    // Video is served 1 s in, so its 10 s timer would have had 9 s left had it been kept.
    clock.advance(1s);
    server.connect(port, "v");
    EXPECT_EQ(nameOf(runTask(std::move(videoWait))), 'v');

    std::optional<ScrcpySocket> audio;
    bool audioDone = false;
    // audio and audioDone record whether the audio wait ended and with what socket.
    auto watch = keepWhenServed(acceptor.next(10), &audio, &audioDone);
    // Elapsed time is now 10.5 s, past video's original deadline but only 9.5 s into audio's.
    clock.advance(9500ms); // video's timer, had it been kept, would fire here
    settle();
    EXPECT_FALSE(audioDone);
    server.connect(port, "a");
    runTask(std::move(watch));
    ASSERT_TRUE(audio);
    EXPECT_EQ(nameOf(*audio), 'a');
}

TEST(SocketAcceptor, ListensFromItsStartUntilItsStop) {
    SocketAcceptor acceptor(0, 1);
    EXPECT_FALSE(acceptor.isListening());
    acceptor.start();
    EXPECT_TRUE(acceptor.isListening());
    acceptor.stop();
    EXPECT_FALSE(acceptor.isListening());
}

TEST(SocketAcceptor, StopFailsEveryWaiterAndKeepsTheQueue) {
    ManualClock clock;
    SocketAcceptor acceptor(0, 3, clock);
    const quint16 port = acceptor.start();
    ServerPeer server;
    server.connect(port, "q");
    // The queued connection is taken first, so the queue is empty at stop and both waiters can
    // only end through stop.
    EXPECT_EQ(nameOf(runTask(acceptor.next(10))), 'q');
    auto first = acceptor.next(10);
    auto second = acceptor.next(10);
    // stop fails each pending waiter with "acceptor stopped", checked here in the order the waits
    // were made.
    acceptor.stop();
    EXPECT_EQ(failureOf(std::move(first)), QStringLiteral("acceptor stopped"));
    EXPECT_EQ(failureOf(std::move(second)), QStringLiteral("acceptor stopped"));

    // Nothing new gets in.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    // The late connection ends unconnected because nothing is listening any more.
    EXPECT_TRUE(processEventsUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));

    // After stop a wait ends by its time-out.
    auto after = acceptor.next(4);
    // A wait made after stop is not failed at once with "acceptor stopped"; its own 4 s timer ends
    // it.
    clock.advance(4s);
    EXPECT_EQ(failureOf(std::move(after)), QStringLiteral("timeout waiting for the phone to respond"));
}

TEST(SocketAcceptor, AConnectionQueuedBeforeStopIsStillHandedOut) {
    ManualClock clock;
    SocketAcceptor acceptor(0, 1, clock);
    const quint16 port = acceptor.start();
    ServerPeer server;
    server.connect(port, "k");
    // The connection was accepted and queued before stop, and stop leaves the queue as it is.
    acceptor.stop();
    EXPECT_EQ(nameOf(runTask(acceptor.next(10))), 'k');
}

TEST(SocketAcceptor, DestroyingTheAcceptorFailsItsWaiters) {
    ManualClock clock;
    auto acceptor = std::make_unique<SocketAcceptor>(0, 1, clock);
    acceptor->start();
    auto next = acceptor->next(10);
    // Destroying the acceptor fails the pending wait the way stop does, so the task finishes
    // instead of hanging.
    acceptor.reset();
    EXPECT_EQ(failureOf(std::move(next)), QStringLiteral("acceptor stopped"));
}

TEST(SocketAcceptor, AConnectionClosedBeforeItIsTakenIsHandedOutAllTheSame) {
    ManualClock clock;
    SocketAcceptor acceptor(0, 1, clock);
    const quint16 port = acceptor.start();
    ServerPeer server;
    // The peer closes right after sending; the queued socket must still deliver the byte already
    // received and then an empty read for end of stream.
    server.connect(port, "g").disconnectFromHost();
    settle();
    ScrcpySocket socket = runTask(acceptor.next(10));
    EXPECT_EQ(runTask(socket.receive(1)), QByteArray("g"));
    EXPECT_TRUE(runTask(socket.receive(1)).isEmpty());
}
