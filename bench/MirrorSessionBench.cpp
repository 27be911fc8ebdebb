// A whole mirror session against the emulated phone behind the real adb
// server, drawn by a frame renderer (offscreen): the time from the phone
// handing a picture to its video socket to the decoded picture reaching the
// session's frame sink, how far behind the picture on screen ever fell, and
// the process's memory over a long stream, which must stay flat. The program's
// own lag counts from each picture the phone sent to the paint of it (or of a
// later one), so the phone's encoder falling silent does not count against
// the program; the screen's age counts it too. Each stream runs on a quiet
// machine and again with as many busy threads as the program has
// processors; the emulated phone encodes on processors of its own.
#include "BenchPhone.h"

#include "MirrorEngine/MirrorSession.h"
#include "MirrorView/FrameRenderer.h"
#include "TestSupport/RunTask.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QStandardPaths>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <map>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024) : 0;
}

using Steady = std::chrono::steady_clock;

// When each picture was painted, by its presentation time.
class PaintLog : public QObject {
public:
    explicit PaintLog(FrameRenderer& renderer) : renderer_(renderer) {
        renderer.installEventFilter(this);
        for (QObject* child : renderer.children()) child->installEventFilter(this);
    }
    std::vector<std::pair<std::int64_t, Steady::time_point>> painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        const PixelBuffer frame = renderer_.lastPixelBuffer();
        if (!frame.isNull() && (painted.empty() || painted.back().first != frame.avFrame()->pts))
            painted.emplace_back(frame.avFrame()->pts, Steady::now());
        return false;
    }

private:
    FrameRenderer& renderer_;
};

// The worst time from a picture the phone sent to the paint of it or of a
// later picture (or the end, when none was painted): how far behind the
// phone the program ever was.
double programLag(const std::map<std::int64_t, Steady::time_point>& sent,
                  const std::vector<std::pair<std::int64_t, Steady::time_point>>& painted, Steady::time_point end) {
    double worst = 0;
    std::size_t next = 0;
    for (const auto& [pts, at] : sent) {
        if (at > end) break;
        while (next < painted.size() && painted[next].first < pts) ++next;
        const Steady::time_point caughtUp = next < painted.size() ? std::min(painted[next].second, end) : end;
        worst = std::max(worst, std::chrono::duration<double, std::milli>(caughtUp - at).count());
    }
    return worst;
}

// The phone's inner display (1812 × 2176) under `maxSize` (0: full size),
// 8 Mbit/s, 60 fps.
ScrcpyOptions optionsFor(const QString& codec, int maxSize) {
    return ScrcpyOptions(8'000'000, 60, codec, QStringLiteral("raw"), true, true, maxSize, 1, std::nullopt, true, false,
                         false, QStringLiteral("display"), std::nullopt, std::nullopt, std::nullopt);
}

// The emulated phone encodes on this machine's processors too: it gets half
// of them, so that its encoder does not compete with the program under
// measurement, which keeps the other half (and shares them with the busy
// threads).
void run(const char* codec, int maxSize, std::chrono::seconds length, int busyThreads) {
    BenchPhone bench;
    BenchPhone::keepPhoneApart();
    MirrorServer& mirror = bench.mirror;
    const std::shared_ptr<ScrcpyServerLauncher> launcher = bench.launcher;
    const QString scid = launcher->sessionId();

    std::mutex mutex;
    std::vector<double> latencies;
    // When each shown picture was sent and shown: the picture on screen ages
    // until the next one replaces it.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> shown;
    std::size_t frames = 0;
    FrameRenderer renderer;
    renderer.resize(452, 544);
    renderer.show();
    PaintLog paints(renderer);
    MirrorSession session([&](const PixelBuffer& frame, MediaTime pts) {
        renderer.render(frame);
        const auto now = std::chrono::steady_clock::now();
        const auto sent = mirror.pictureSentAt(scid, pts.value);
        std::lock_guard lock(mutex);
        ++frames;
        if (sent) {
            latencies.push_back(std::chrono::duration<double, std::milli>(now - *sent).count());
            shown.emplace_back(*sent, now);
        }
    });
    runTask(session.start(launcher, optionsFor(QString::fromLatin1(codec), maxSize)));
    const auto streamed = mirror.run(scid);

    std::vector<double> memory;
    std::map<std::int64_t, Steady::time_point> sent;
    const auto begin = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point end;
    {
        Load load(busyThreads);
        while (std::chrono::steady_clock::now() - begin < length) {
            processEventsUntil([] { return false; }, 1s);
            memory.push_back(residentMiB());
            // The phone keeps its last thousand send times: gather them as they come.
            for (const auto& [pts, at] : mirror.picturesSent(scid)) sent[pts] = at;
        }
        end = std::chrono::steady_clock::now();
    }
    runTask(session.stop());
    for (const auto& [pts, at] : mirror.picturesSent(scid)) sent[pts] = at;

    std::lock_guard lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return quantile(latencies, q); };
    // The picture on screen was at its oldest just before the next one came
    // (or at the end of the run).
    double worstLag = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto replaced = i + 1 < shown.size() ? std::min(shown[i + 1].second, end) : end;
        if (shown[i].second > end) break;
        worstLag = std::max(worstLag, std::chrono::duration<double, std::milli>(replaced - shown[i].first).count());
    }
    const auto sentRun = mirror.run(scid);
    std::printf("%s %dx%d, %lld s, %s: %d pictures sent (%d held back by the phone), %zu in the sink; phone's send "
                "to sink median %.2f ms, p99 %.2f ms; screen's worst age %.0f ms; program's worst lag (send to paint) "
                "%.0f ms (goal at most 500)\n",
                codec, streamed ? streamed->width : 0, streamed ? streamed->height : 0,
                static_cast<long long>(length.count()),
                busyThreads ? (std::to_string(busyThreads) + " busy threads").c_str() : "quiet",
                sentRun ? sentRun->videoPackets - 1 : 0, sentRun ? sentRun->picturesHeldBack : 0, frames, at(0.5),
                at(0.99), worstLag, programLag(sent, paints.painted, end));
    if (memory.size() >= 4) {
        // The first seconds fill the caches and pools; growth after them is a leak.
        const double settled = memory[2];
        const double peak = *std::max_element(memory.begin() + 2, memory.end());
        std::printf("  resident memory: %.1f MiB after 3 s, %.1f MiB at the end, peak %.1f MiB (growth %.1f MiB)\n",
                    settled, memory.back(), peak, memory.back() - settled);
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qputenv("SDL_AUDIODRIVER", "dummy");
    const std::chrono::seconds length(qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS") > 0
                                          ? qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS")
                                          : 20);
    // VELTRANE_BENCH_CODECS narrows the runs, e.g. "av1" or "h264,h265".
    const QStringList codecs = qEnvironmentVariable("VELTRANE_BENCH_CODECS", QStringLiteral("h264,h265,av1"))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // As many busy threads as the program has processors.
    const int processors = BenchPhone::keepPhoneApart();
    for (const int busy : {0, processors})
        for (const int maxSize : {1024, 0})
            for (const QString& codec : codecs) run(codec.toLatin1().constData(), maxSize, length, busy);
    return 0;
}
