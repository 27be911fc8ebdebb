// The logcat stream and model against the real adb server and the emulated
// phone: the replay and the live lines, how a stream ends, the package
// filter over the phone's process list, and restarts.
#include "EndToEnd/PhoneFixture.h"
#include "TestSupport/ChosenLanguage.h"
#include "TestSupport/RunTask.h"

#include "phone/PhoneLogcat.h"

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Tools/LogTextSink.h"
#include "Veltrane/Core/Tools/LogcatStreamer.h"
#include "Veltrane/Core/Tools/LogcatViewModel.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <csignal>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Builds one threadtime log line as UTF-8 bytes. The pid fills both the process and the thread
// column, so the package-filter test passes the same number as line number and pid and gets lines
// it can tell apart both by text and by process.
QByteArray logLine(int n, int pid = 100, char level = 'I') {
    return QStringLiteral("05-10 12:34:56.789 %1 %1 %2 Tag: line %3").arg(pid).arg(QLatin1Char(level)).arg(n).toUtf8();
}

// Records the raw text of whatever the model shows. appendLines adds at the end and setLines
// replaces everything, so `lines` always equals what a real view would hold. isAtBottom always
// answers true, so every append may scroll, and scrollToEnd does nothing.
class ShownLines : public LogTextSink {
public:
    void appendLines(const QList<LogcatLine>& added) override {
        for (const LogcatLine& line : added) lines << line.raw;
    }
    void setLines(const QList<LogcatLine>& all) override {
        lines.clear();
        for (const LogcatLine& line : all) lines << line.raw;
    }
    bool isAtBottom() const override { return true; }
    void scrollToEnd() override {}
    QStringList lines;
};

class LogcatStream : public PhoneFixture {
protected:
    // The PhoneLogcat is built over the fixture's phone only after PhoneFixture::SetUp has run.
    // The device takes the fixture's serial, so models made from it address the emulated phone.
    void SetUp() override {
        PhoneFixture::SetUp();
        logcat = std::make_unique<PhoneLogcat>(*phone);
        device.id = serial;
    }
    void TearDown() override {
        // The logcat helper holds a reference to the phone, so it is released before the base
        // teardown.
        logcat.reset();
        PhoneFixture::TearDown();
    }

    // A model on the clock, started, showing its lines in `view`.
    std::unique_ptr<LogcatViewModel> startedModel(ManualClock& clock, ShownLines& view) {
        // The manual clock is handed to the model, so its timed work, such as the process lookup,
        // runs only when a test advances that clock.
        LogcatViewModel::Options options;
        options.adbBinary = server->adbPath();
        options.clock = &clock;
        auto model = std::make_unique<LogcatViewModel>(device, options);
        model->setTextView(&view);
        model->start();
        return model;
    }

    // A streamer whose batches and end are recorded.
    struct Recorded {
        // The streamer and everything its signals collected live in one heap object. The raw
        // pointer the lambdas capture therefore stays valid however the returned unique_ptr is
        // moved.
        std::unique_ptr<LogcatStreamer> streamer;
        QStringList lines;
        QList<int> batchSizes;
        QStringList ends;
    };
    std::unique_ptr<Recorded> stream() {
        auto recorded = std::make_unique<Recorded>();
        recorded->streamer = std::make_unique<LogcatStreamer>(serial);
        Recorded* r = recorded.get();
        // Each batch is appended whole and its size recorded, so a test can compare the number of
        // batches with the number of lines. The expectation fails the test if any batch comes
        // after an end text.
        QObject::connect(r->streamer.get(), &LogcatStreamer::linesReady, [r](const QStringList& lines) {
            EXPECT_TRUE(r->ends.isEmpty()) << "lines after the end";
            r->lines += lines;
            r->batchSizes << int(lines.size());
        });
        // Every end text is kept, not just the last, so tests can check that exactly one arrived.
        QObject::connect(r->streamer.get(), &LogcatStreamer::ended, [r](const QString& text) { r->ends << text; });
        // start runs only after both connections exist, so no early batch or end can be missed.
        r->streamer->start(server->adbPath());
        return recorded;
    }

    bool streamOpen(int count = 1) {
        // Counts streams as the phone side sees them. count 0 checks that a stopped or ended
        // stream really closed on the phone, not just in the streamer.
        return processEventsUntil([&] { return logcat->openStreams() == count; }, 15s);
    }

    // Moves the clock on once the process lookup sleeps, so its next round runs.
    static void wakeLookup(ManualClock& clock) {
        // A pending timer on the manual clock means the lookup is asleep. Advancing by 2 s then
        // fires it, which matches the 2 s gap between tries that the package-filter test relies
        // on.
        ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }, 15s));
        clock.advance(2s);
    }

    std::unique_ptr<PhoneLogcat> logcat;
    Device device;
};

TEST_F(LogcatStream, ReplaysTheLast500ThenFollowsInBatches) {
    QList<QByteArray> history;
    for (int i = 0; i < 600; ++i) history << logLine(i);
    logcat->setHistory(history);
    auto r = stream();
    ASSERT_TRUE(streamOpen());
    EXPECT_TRUE(phone->shellCommands().last().contains(QStringLiteral("logcat")));
    // Only the last 500 of the 600 history lines are replayed: 600 − 500 = 100, so the first line
    // received is number 100.
    ASSERT_TRUE(processEventsUntil([&] { return r->lines.size() == 500; }, 15s));
    EXPECT_EQ(r->lines.first(), QString::fromUtf8(logLine(100)));
    for (int i = 600; i < 700; ++i) logcat->log(logLine(i));
    // The 100 live lines, numbered 600 to 699, bring the total to 600, with 699 last.
    ASSERT_TRUE(processEventsUntil([&] { return r->lines.size() == 600; }, 15s));
    EXPECT_EQ(r->lines.last(), QString::fromUtf8(logLine(699)));
    // If every line came in its own batch there would be 600 batches, so fewer than that shows the
    // lines are grouped.
    EXPECT_LT(r->batchSizes.size(), 600) << "lines arrive in batches, not one by one";
    EXPECT_TRUE(r->ends.isEmpty());
}

TEST_F(LogcatStream, TheStreamIsReadAndCutOnAThreadOfItsOwn) {
    auto r = stream();
    ASSERT_TRUE(streamOpen());
    // QPointer lets the test see the reader thread object being deleted. A plain pointer would
    // dangle instead.
    QPointer<QThread> reader = r->streamer->readerThread();
    ASSERT_FALSE(reader.isNull());
    EXPECT_NE(reader.data(), QThread::currentThread()) << "the window's thread reads nothing";
    EXPECT_TRUE(reader->isRunning());
    // The batches still arrive on the streamer's thread.
    QList<QThread*> deliveredOn;
    // This connection is made after start. Its lambda records the thread it runs on for each
    // batch, which must be the test's thread, where the streamer was created.
    QObject::connect(r->streamer.get(), &LogcatStreamer::linesReady,
                     [&deliveredOn](const QStringList&) { deliveredOn << QThread::currentThread(); });
    for (int i = 0; i < 50; ++i) logcat->log(logLine(i));
    ASSERT_TRUE(processEventsUntil([&] { return r->lines.size() == 50; }, 15s));
    ASSERT_FALSE(deliveredOn.isEmpty());
    for (QThread* thread : std::as_const(deliveredOn)) EXPECT_EQ(thread, QThread::currentThread());
    // A restart reads on a new thread; the old one ends with its process.
    r->streamer->start(server->adbPath());
    QPointer<QThread> second = r->streamer->readerThread();
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(second.data(), reader.data());
    ASSERT_TRUE(processEventsUntil([&] { return reader.isNull(); }, 15s)) << "the first reader's thread ended";
    // stop clears readerThread at once, but the thread object goes later, hence the separate wait
    // on `second`.
    r->streamer->stop();
    EXPECT_EQ(r->streamer->readerThread(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return second.isNull(); }, 15s));
    ASSERT_TRUE(streamOpen(0));
    // Neither the restart nor stop may emit an end text.
    EXPECT_TRUE(r->ends.isEmpty());
}

TEST_F(LogcatStream, EndTextsFollowHowTheStreamEnded) {
    // Exit 0 and a chosen status, each with an unterminated last line that
    // still arrives, before the end text.
    const struct {
        int status;
        const char* text;
    } cases[] = {{0, "Stopped"}, {1, "Disconnected from the phone"}, {255, "Disconnected from the phone"}};
    // Status 0 gives "Stopped"; both nonzero statuses tried here give the disconnection text. Each
    // round makes a fresh stream, and the previous Recorded is destroyed at the end of the round.
    for (const auto& c : cases) {
        auto r = stream();
        ASSERT_TRUE(streamOpen());
        // Only the first line ends in a newline, so just one line can arrive before the end. The
        // second must arrive before the end text, or the linesReady lambda fails the test.
        logcat->writeRaw(logLine(1) + "\n" + logLine(2));
        ASSERT_TRUE(processEventsUntil([&] { return r->lines.size() == 1; }, 15s));
        logcat->endStreams(c.status);
        ASSERT_TRUE(processEventsUntil([&] { return !r->ends.isEmpty(); }, 15s)) << c.status;
        EXPECT_EQ(r->ends, QStringList{QString::fromUtf8(c.text)}) << c.status;
        EXPECT_EQ(r->lines, (QStringList{QString::fromUtf8(logLine(1)), QString::fromUtf8(logLine(2))})) << c.status;
        // After the end, the streamer reports not running and the phone holds no open stream.
        EXPECT_FALSE(r->streamer->isRunning());
        ASSERT_TRUE(streamOpen(0));
    }
}

TEST_F(LogcatStream, ASignalFromOutsideOrADroppedLinkStops) {
    auto killed = stream();
    ASSERT_TRUE(streamOpen());
    // The pid must be positive before it is signalled, since kill with pid 0 targets the whole
    // process group.
    ASSERT_GT(killed->streamer->processId(), 0);
    ::kill(pid_t(killed->streamer->processId()), SIGTERM);
    ASSERT_TRUE(processEventsUntil([&] { return !killed->ends.isEmpty(); }, 15s));
    // A SIGTERM from outside reads as "Stopped", the same text as a clean exit.
    EXPECT_EQ(killed->ends, QStringList{QStringLiteral("Stopped")});
    ASSERT_TRUE(streamOpen(0));

    // adb 29 ends a shell whose link dropped with status 0: the stream
    // ends instead of waiting for ever, and its lines are all there.
    auto dropped = stream();
    ASSERT_TRUE(streamOpen());
    logcat->log(logLine(7));
    ASSERT_TRUE(processEventsUntil([&] { return dropped->lines.size() == 1; }, 15s));
    phone->dropConnections();
    // This wait is 20 s, not 15. The stream must end by itself, with the one line sent before the
    // drop still delivered.
    ASSERT_TRUE(processEventsUntil([&] { return !dropped->ends.isEmpty(); }, 20s));
    EXPECT_EQ(dropped->ends, QStringList{QStringLiteral("Stopped")});
    EXPECT_EQ(dropped->lines, QStringList{QString::fromUtf8(logLine(7))});
}

TEST_F(LogcatStream, StopEndsTheProcessWithoutAWord) {
    auto r = stream();
    ASSERT_TRUE(streamOpen());
    // isRunning is false immediately after stop, without waiting for events.
    r->streamer->stop();
    EXPECT_FALSE(r->streamer->isRunning());
    EXPECT_TRUE(streamOpen(0)) << "the phone saw the stream go";
    // The condition is never true, so this simply pumps events for 300 ms, giving a late ended
    // signal the chance to show up. None may.
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_TRUE(r->ends.isEmpty());
}

TEST_F(LogcatStream, AMissingAdbCannotStart) {
    LogcatViewModel::Options options;
    options.adbBinary = QStringLiteral("/nonexistent/adb");
    LogcatViewModel model(device, options);
    model.start();
    // With a path that does not exist, start fails by itself and running turns false within 10 s.
    ASSERT_TRUE(processEventsUntil([&] { return !model.running(); }, 10s));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("Couldn't start adb: "))) << model.status().toStdString();
    // The size check proves that some reason follows the prefix.
    EXPECT_GT(model.status().size(), QStringLiteral("Couldn't start adb: ").size());
}

TEST_F(LogcatStream, ModelShowsStreamEndsAndRestarts) {
    logcat->setHistory({logLine(1)});
    LogcatViewModel::Options options;
    options.adbBinary = server->adbPath();
    LogcatViewModel model(device, options);
    ShownLines view;
    model.setTextView(&view);
    model.start();
    // running and "Streaming" hold right after start, before any line has come in.
    EXPECT_TRUE(model.running());
    EXPECT_EQ(model.status(), QStringLiteral("Streaming"));
    ASSERT_TRUE(processEventsUntil([&] { return view.lines.size() == 1; }, 15s));
    ASSERT_TRUE(streamOpen());
    logcat->endStreams(1);
    ASSERT_TRUE(processEventsUntil([&] { return !model.running(); }, 15s));
    EXPECT_EQ(model.status(), QStringLiteral("Disconnected from the phone"));
    // A restart keeps the lines and replays the phone's log after them.
    model.stop();
    model.start();
    ASSERT_TRUE(processEventsUntil([&] { return view.lines.size() == 2; }, 15s));
    EXPECT_EQ(view.lines, (QStringList{QString::fromUtf8(logLine(1)), QString::fromUtf8(logLine(1))}));
    EXPECT_EQ(logcat->streamsStarted(), 2);
    model.stop();
    EXPECT_FALSE(model.running());
    // stop does not touch the status, so after the restart it still reads "Streaming".
    EXPECT_EQ(model.status(), QStringLiteral("Streaming")) << "a stop leaves the status";
    EXPECT_TRUE(streamOpen(0));
}

TEST_F(LogcatStream, TheStatusSpeaksTheChosenLanguage) {
    // Loads the German translations from the resources' Languages folder. Both the starting status
    // and the waiting status must come back translated.
    ChosenLanguage german(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    ManualClock clock;
    ShownLines view;
    const auto started = startedModel(clock, view);
    LogcatViewModel& model = *started;
    EXPECT_EQ(model.status(), QStringLiteral("Wird empfangen"));
    ASSERT_TRUE(streamOpen());
    model.setFilterText(QStringLiteral("com.example.app"));
    EXPECT_EQ(model.status(), QString::fromUtf8("Warten, bis com.example.app l\u00e4uft\u2026"));
    model.stop();
}

TEST_F(LogcatStream, PackageFilterFollowsTheProcessListAndResumesAfterRestart) {
    ManualClock clock;
    ShownLines view;
    const auto started = startedModel(clock, view);
    LogcatViewModel& model = *started;
    ASSERT_TRUE(streamOpen());
    // The spaces around the name are trimmed, and the status names the package without them.
    model.setFilterText(QStringLiteral(" com.example.app "));
    EXPECT_EQ(model.status(), QString::fromUtf8("Waiting for com.example.app to run…"));
    // The first process-list run happens as soon as the filter is set, with the clock unmoved.
    ASSERT_TRUE(processEventsUntil([&] { return logcat->processListRuns() == 1; }, 15s));

    // The exact name and its ":remote" process match. "com.example.application" only shares a
    // prefix, so the expected PIDs are 4211 and 4300.
    logcat->setProcesses({{4211, "com.example.app"}, {4300, "com.example.app:remote"}, {4400, "com.example.application"}});
    wakeLookup(clock);
    ASSERT_TRUE(processEventsUntil([&] { return model.packagePIDs() == QSet<int>{4211, 4300}; }, 15s));
    EXPECT_EQ(model.status(), QStringLiteral("Streaming"));
    // The pid doubles as line number. All four lines enter the buffer, but only 4211 and 4300
    // reach the view; 4400 (prefix only) and 612 (not listed) are held back.
    for (int pid : {4211, 4300, 4400, 612}) logcat->log(logLine(pid, pid));
    ASSERT_TRUE(processEventsUntil([&] { return model.lines().size() == 4; }, 15s));
    EXPECT_EQ(view.lines, (QStringList{QString::fromUtf8(logLine(4211, 4211)), QString::fromUtf8(logLine(4300, 4300))}));

    // A failing list changes nothing; the next try follows 2 s later.
    logcat->setProcessListFails(true);
    wakeLookup(clock);
    // Three runs so far: one when the filter was set, one at the first wake and this failing one.
    // The 200 ms wait lets any late result land before the PIDs are checked.
    ASSERT_TRUE(processEventsUntil([&] { return logcat->processListRuns() == 3; }, 15s));
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(model.packagePIDs(), (QSet<int>{4211, 4300}));
    logcat->setProcessListFails(false);

    // Restart: the lookup goes on without the filter being touched.
    model.stop();
    const int runs = logcat->processListRuns();
    // Advancing 4 s covers two 2 s gaps, yet a stopped model runs no lookup.
    clock.advance(4s);
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(logcat->processListRuns(), runs) << "a stopped model asks nothing";
    logcat->setProcesses({{5000, "com.example.app"}});
    model.start();
    // After the restart, the same filter picks up the new process, 5000.
    ASSERT_TRUE(processEventsUntil([&] { return model.packagePIDs() == QSet<int>{5000}; }, 15s));

    // Leaving the package filter forgets its processes and asks no more.
    model.setFilterText(QStringLiteral("plain text"));
    const int before = logcat->processListRuns();
    clock.advance(6s);
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_TRUE(model.packagePIDs().isEmpty());
    EXPECT_EQ(logcat->processListRuns(), before);
}

} // namespace
} // namespace veltrane::test
