/*
 * Tests AdbProcess::run, which starts a program with arguments and a time-out in seconds. runTask
 * waits for the result: an exit status, stdout and stderr trimmed at both ends, and a timedOut
 * flag. Each StandInExecutable is a script that logs the arguments it gets and can leave files
 * beside itself. The tests cover a missing program, decoding, time-outs and large output on both
 * pipes. They also cover the overload that finds the program through VELTRANE_RESOURCES.
 */
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"
#include "Veltrane/Core/Common/AdbProcess.h"

#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::isProcessRunning;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;
using veltrane::test::StandInExecutable;

TEST(AdbProcess, AMissingExecutableReportsMinusOneAndWhy) {
    // With no program to start, the status is -1, the reason is in stderr, and there is no
    // time-out.
    const auto result = runTask(AdbProcess::run(QStringLiteral("/nonexistent/bin/adb"), {QStringLiteral("devices")}, 5));
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.stdout.isEmpty());
    EXPECT_FALSE(result.stderr.isEmpty());
    EXPECT_FALSE(result.timedOut);
}

TEST(AdbProcess, OutputIsDecodedAndTrimmed) {
    const struct {
        const char* script;
        int status;
        QString out;
        QString err;
    } cases[] = {
        {"echo 'model:SM-F946B'", 0, QStringLiteral("model:SM-F946B"), QString()},
        {"printf '  one\\n two \\n\\n'", 0, QStringLiteral("one\n two"), QString()},
        {"echo 'error: device offline' >&2; exit 1", 1, QString(), QStringLiteral("error: device offline")},
        {"printf 'a\\377b'", 0, QStringLiteral("a\uFFFDb"), QString()},
        {"exit 3", 3, QString(), QString()},
    };
    // Only the ends are trimmed, e.g. "  one\n two \n\n" becomes "one\n two". A byte that is not
    // valid UTF-8 becomes U+FFFD.
    for (const auto& c : cases) {
        StandInExecutable child(QString::fromUtf8(c.script));
        const auto result = runTask(AdbProcess::run(child.path(), {QStringLiteral("-s"), QStringLiteral("R5CT1")}, 30));
        EXPECT_EQ(result.status, c.status) << c.script;
        EXPECT_EQ(result.stdout, c.out) << c.script;
        EXPECT_EQ(result.stderr, c.err) << c.script;
        EXPECT_FALSE(result.timedOut) << c.script;
        // The arguments arrive at the child exactly as given, once.
        EXPECT_EQ(child.calls(), (QList<QStringList>{{"-s", "R5CT1"}})) << c.script;
    }
}

TEST(AdbProcess, ATimeOutEndsAChildWhoseDescendantKeepsThePipe) {
    // The background sleep holds standard output open; the run must not wait for it.
    StandInExecutable child(QStringLiteral("sleep 60 & echo $! > \"$HERE/pid\"; echo started; wait"));
    // The run gives up after 0.3 seconds, and runTask waits up to 20 seconds for it.
    const auto result = runTask(AdbProcess::run(child.path(), {}, 0.3), 20s);
    EXPECT_TRUE(result.timedOut);
    // After a time-out the status holds the signal number that ended the child.
    EXPECT_EQ(result.status, SIGTERM);
    EXPECT_EQ(result.stdout, QStringLiteral("started"));
    // The script wrote the background sleep's process id to this file.
    const qint64 descendant = child.fileText(QStringLiteral("pid")).trimmed().toLongLong();
    ASSERT_GT(descendant, 0);
    // SIGTERM reached the whole group, long before the grace's SIGKILL.
    EXPECT_TRUE(processEventsUntil([&] { return !isProcessRunning(descendant); }, 1s));
}

TEST(AdbProcess, ATimeOutOfZeroEndsTheChildAtOnce) {
    StandInExecutable child(QStringLiteral("exec sleep 60"));
    // A time-out of 0 still starts the child, then ends it with SIGTERM.
    const auto result = runTask(AdbProcess::run(child.path(), {}, 0), 20s);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, SIGTERM);
}

TEST(AdbProcess, MegabytesOnBothPipesArriveWhole) {
    // Standard error fills first while standard output still waits: a runner
    // that read one stream after the other would stall here.
    StandInExecutable child(QStringLiteral("head -c 5000000 /dev/zero | tr '\\0' e >&2; "
                                           "head -c 6000000 /dev/zero | tr '\\0' o"));
    const auto result = runTask(AdbProcess::run(child.path(), {}, 60), 60s);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timedOut);
    // Every byte from both pipes arrives: 5,000,000 on stderr and 6,000,000 on stdout.
    EXPECT_EQ(result.stderr.size(), 5000000);
    EXPECT_EQ(result.stdout.size(), 6000000);
    EXPECT_EQ(result.stdout.count(QLatin1Char('o')), 6000000);
}

TEST(AdbProcess, RunsTheAdbOfTheResourcesFolder) {
    StandInExecutable adb(QStringLiteral("echo \"resources adb $*\""));
    const QByteArray previous = qgetenv("VELTRANE_RESOURCES");
    // The variable is set just for this run and restored right after, so later tests see its
    // earlier value.
    qputenv("VELTRANE_RESOURCES", adb.folder().toUtf8());
    const auto result = runTask(AdbProcess::run({QStringLiteral("shell"), QStringLiteral("true")}, 30));
    qputenv("VELTRANE_RESOURCES", previous);
    EXPECT_EQ(result.stdout, QStringLiteral("resources adb shell true"));
}
