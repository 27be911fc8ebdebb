// A phone from the moment the adb server lists it to its first picture
// painted, through the program's own device monitor, session coordinator and
// mirror window, against the emulated phone behind the real adb server. Each
// attach is timed step by step (AttachTrace marks, the paint seen by the
// window's renderer); the median of several attaches is printed as a
// breakdown. Offscreen by default; with a DISPLAY (scripts/bench runs it
// under xvfb-run) the window draws with OpenGL.
#include "BenchApplication.h"
#include "CoordinatedPhone.h"

#include "MirrorView/FrameRenderer.h"
#include "SharedModels/AttachTrace.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <QApplication>

extern "C" {
#include <libavutil/frame.h>
}
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;
using Step = AttachTrace::Step;
using TimePoint = AttachTrace::TimePoint;

constexpr int steps = AttachTrace::stepCount;

// When each step of the current attach was first reached.
class Marks {
public:
    void reset(const QString& serial) {
        QMutexLocker lock(&mutex_);
        serial_ = serial;
        at_.fill(std::nullopt);
    }
    void mark(const QString& serial, Step step, TimePoint at) {
        QMutexLocker lock(&mutex_);
        if (serial != serial_) return;
        auto& slot = at_[std::size_t(step)];
        if (!slot) slot = at;
    }
    std::array<std::optional<TimePoint>, steps> taken() {
        QMutexLocker lock(&mutex_);
        return at_;
    }

private:
    QMutex mutex_;
    QString serial_;
    std::array<std::optional<TimePoint>, steps> at_;
};

// The first paint of a window that has a picture.
class PaintWatch : public QObject {
public:
    PaintWatch(FrameRenderer& renderer, Marks& marks, QString serial)
        : renderer_(renderer), marks_(marks), serial_(std::move(serial)) {}
    // The stamp of the first picture painted.
    std::optional<std::int64_t> firstPts;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint || firstPts) return false;
        const PixelBuffer frame = renderer_.lastPixelBuffer();
        if (frame.isNull()) return false;
        firstPts = frame.avFrame()->pts;
        marks_.mark(serial_, Step::firstPaint, std::chrono::steady_clock::now());
        return false;
    }

private:
    FrameRenderer& renderer_;
    Marks& marks_;
    QString serial_;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms(TimePoint from, TimePoint to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

int run() {
    const int attaches = std::max(1, qEnvironmentVariableIntValue("VELTRANE_BENCH_ATTACHES") > 0
                                         ? qEnvironmentVariableIntValue("VELTRANE_BENCH_ATTACHES")
                                         : 7);
    CoordinatedPhone bench;
    const QString& serial = bench.serial;
    RealWindows& windows = bench.windows;
    Marks marks;
    AttachTrace::setSink([&marks](const QString& s, Step step, TimePoint at) { marks.mark(s, step, at); });
    std::vector<std::unique_ptr<PaintWatch>> watches;
    windows.onMade = [&](MirrorWindowController& window) {
        auto watch = std::make_unique<PaintWatch>(window.renderer(), marks, serial);
        window.renderer().installEventFilter(watch.get());
        for (QObject* child : window.renderer().children()) child->installEventFilter(watch.get());
        watches.push_back(std::move(watch));
    };

    std::array<std::vector<double>, steps> offsets; // from listed
    std::vector<double> connectToListed;
    // When the phone itself sent the picture that was painted first: what
    // comes before it is the phone's own start and encoder, not the program.
    std::vector<double> phoneSent;
    for (int round = 0; round < attaches; ++round) {
        marks.reset(serial);
        const auto connectStart = std::chrono::steady_clock::now();
        QProcess connect;
        bench.plugIn(connect);
        const bool painted = processEventsUntil([&] { return marks.taken()[std::size_t(Step::firstPaint)].has_value(); },
                                                30s);
        connect.waitForFinished(5000);
        if (!painted) {
            std::fprintf(stderr, "attach %d: no picture painted; alerts: %s\n", round + 1,
                         qPrintable(bench.alerts.join(QLatin1Char('\n'))));
            return 1;
        }
        const auto taken = marks.taken();
        const TimePoint listed = *taken[std::size_t(Step::listed)];
        connectToListed.push_back(ms(connectStart, listed));
        for (int i = 0; i < steps; ++i)
            if (taken[std::size_t(i)]) offsets[std::size_t(i)].push_back(ms(listed, *taken[std::size_t(i)]));
        std::optional<double> sent;
        if (!watches.empty() && watches.back()->firstPts && !bench.mirror.runs().isEmpty())
            if (const auto at = bench.mirror.pictureSentAt(bench.mirror.runs().last().scid, *watches.back()->firstPts))
                sent = ms(listed, *at);
        if (sent) phoneSent.push_back(*sent);
        std::printf("attach %d: listed to painted %.0f ms (the phone sent that picture at %.0f ms)\n", round + 1,
                    ms(listed, *taken[std::size_t(Step::firstPaint)]), sent.value_or(-1));
        std::fflush(stdout);

        bench.unplugOnceStarted();
        watches.clear();
    }
    AttachTrace::setSink({});

    std::printf("\nbench_attach (%s, %d attaches, codec %s): median time of each step after the phone was listed\n",
                qPrintable(QGuiApplication::platformName()), attaches,
                qPrintable(MirrorPreferences::codec.text(bench.defaults.value(MirrorPreferences::codec))));
    std::printf("  %-18s %9.1f ms (adb connect to the listing)\n", "connect", median(connectToListed));
    double before = 0;
    for (int i = 0; i < steps; ++i) {
        const auto& values = offsets[std::size_t(i)];
        if (values.empty()) {
            std::printf("  %-18s %9s\n", AttachTrace::name(Step(i)), "not reached");
            continue;
        }
        const double at = median(values);
        std::printf("  %-18s at %7.1f ms  (+%.1f)\n", AttachTrace::name(Step(i)), at, at - before);
        if (Step(i) != Step::enriched) before = at;
    }
    const double total = median(offsets[std::size_t(Step::firstPaint)]);
    const double serverStarted = median(offsets[std::size_t(Step::serverStarted)]);
    const double sent = median(phoneSent);
    std::printf("  (the emulated phone: from the server's start to its send of the first painted picture %.1f ms)\n",
                sent - serverStarted);
    std::printf("listed to painted: median %.0f ms; goal 1500 ms; ratio %.2f\n", total, total / 1500.0);
    std::printf("the program's own share (all but the phone's start and encoder): %.0f ms\n",
                total - (sent - serverStarted));
    return 0;
}

} // namespace

int main(int argc, char** argv) { return veltrane::test::runWindowBench(argc, argv, run); }
