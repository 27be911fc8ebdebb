#include "ADBKit/ChildProcess.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::isProcessRunning;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;
using veltrane::test::StandInExecutable;

namespace {

// Fills only program and arguments; every other option keeps its default.
ChildProcess::Options optionsFor(const StandInExecutable& program, QStringList arguments = {}) {
    ChildProcess::Options options;
    options.program = program.path();
    options.arguments = std::move(arguments);
    return options;
}

} // namespace

TEST(ChildProcess, AnswersAPromptOnStandardInputOnceAndKeepsItOffTheCommandLine) {
    // Output on the other stream after the prompt must not make the answerer answer twice.
    StandInExecutable program(
        QStringLiteral("printf 'Enter secret: '; read answer; echo note >&2; sleep 0.1; echo \"got $answer\"; cat"));
    auto options = optionsFor(program, {QStringLiteral("ask")});
    int writes = 0;
    // The answerer keeps its own state, as real answerers do.
    options.onOutput = [&writes, answered = false](QProcess& process, const QByteArray& out, const QByteArray&) mutable {
        if (answered || !out.contains("Enter secret:")) return;
        answered = true;
        ++writes;
        process.write("123456\n");
        // Closing the write channel gives the script's trailing cat an end of input, so the
        // program can exit.
        process.closeWriteChannel();
    };
    const auto outcome = runTask(ChildProcess::run(std::move(options)));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(outcome.standardOutput, QByteArray("Enter secret: got 123456\n"));
    EXPECT_EQ(outcome.standardError, QByteArray("note\n"));
    // Only ask appears among the recorded arguments, because the answer went through standard
    // input.
    EXPECT_EQ(program.calls(), QList<QStringList>{{QStringLiteral("ask")}});
}

TEST(ChildProcess, WithoutAnAnswererTheInputIsEmptyAndNothingWaitsOnIt) {
    // cat ends at once because standard input is empty, so the run finishes well before its 20 s
    // time-out.
    StandInExecutable program(QStringLiteral("cat; echo done"));
    auto options = optionsFor(program);
    options.timeout = 20s;
    const auto outcome = runTask(ChildProcess::run(std::move(options)));
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.standardOutput, QByteArray("done\n"));
}

TEST(ChildProcess, MergedChannelsKeepTheOrderOfWriting) {
    StandInExecutable program(QStringLiteral("echo one; echo two >&2; echo three"));
    auto options = optionsFor(program);
    options.mergeChannels = true;
    const auto outcome = runTask(ChildProcess::run(std::move(options)));
    EXPECT_EQ(outcome.standardOutput, QByteArray("one\ntwo\nthree\n"));
    EXPECT_TRUE(outcome.standardError.isEmpty());
}

TEST(ChildProcess, ATimeOutEndsADescendantThatIgnoresTheTerminateSignal) {
    // The descendant ignores SIGTERM and keeps the output pipe; the run must
    // still return at its time-out and the descendant must go after the grace.
    StandInExecutable program(QStringLiteral("( trap '' TERM; exec sleep 60 ) & echo $! > \"$HERE/pid\"; wait"));
    auto options = optionsFor(program);
    options.timeout = 300ms;
    const auto outcome = runTask(ChildProcess::run(std::move(options)), 10s);
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.timedOut);
    // A timed-out run reports the signal that ended it, SIGTERM, as its status.
    EXPECT_EQ(outcome.status, SIGTERM);
    const qint64 descendant = program.fileText(QStringLiteral("pid")).trimmed().toLongLong();
    ASSERT_GT(descendant, 0);
    // The descendant ignores SIGTERM, so its end shows the run does more than send that signal
    // once the grace period is over.
    EXPECT_TRUE(processEventsUntil([&] { return !isProcessRunning(descendant); }, 10s));
}

TEST(ChildProcess, AFileSizeBoundStopsAChildThatWritesPastIt) {
    StandInExecutable program(QStringLiteral("head -c 100000 /dev/zero > \"$HERE/big\""));
    auto options = optionsFor(program);
    // The script tries to write 100000 bytes; the bound must stop it at 4096 and leave a non-zero
    // status.
    options.maxFileSize = 4096;
    const auto outcome = runTask(ChildProcess::run(std::move(options)));
    EXPECT_NE(outcome.status, 0);
    EXPECT_LE(QFileInfo(program.folder() + QStringLiteral("/big")).size(), 4096);
}

TEST(ChildProcess, AMissingProgramDoesNotStartAndSaysWhy) {
    ChildProcess::Options options;
    options.program = QStringLiteral("/nonexistent/veltrane-test-program");
    // No exception is raised for a missing program; the failure is carried in the outcome.
    const auto outcome = runTask(ChildProcess::run(std::move(options)));
    EXPECT_FALSE(outcome.started);
    EXPECT_EQ(outcome.status, -1);
    EXPECT_FALSE(outcome.launchError.isEmpty());
}
