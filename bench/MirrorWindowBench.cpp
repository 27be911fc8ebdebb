// The mirror window against the emulated phone behind the real adb server.
//   bench_mirror_input: a mouse press on the window to its line in the
//     phone's control log (median, 99th percentile).
//   bench_mirror_window: the phone's send of a picture to the window's paint
//     of it (median, 99th percentile), and the processor time of the whole
//     program per picture beside that of its decoding thread alone (the
//     emulated phone's threads left out), on the platform it runs on
//     (offscreen by default; scripts/bench runs it again under xvfb-run, with
//     the drawing the window chooses there and once more with Mesa's
//     OpenGL on the processor, which the window leaves for the painter).
//     VELTRANE_BENCH_CODEC picks the codec (h265 by default),
//     VELTRANE_BENCH_SECONDS the length, VELTRANE_BENCH_SOFTWARE_OPENGL=1
//     lets the window draw with OpenGL on the processor.
#include "BenchApplication.h"
#include "BenchPhone.h"
#include "ThreadCpu.h"

#include "MirrorView/FrameRenderer.h"
#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStandardPaths>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdio>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

class NoActivities final : public ActivityInhibitor {
public:
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return std::make_unique<ActivityToken>(); }
};

#ifdef VELTRANE_BENCH_INPUT
ScrcpyOptions options() {
    return ScrcpyOptions(8'000'000, 60, QStringLiteral("h264"), QStringLiteral("raw"), true, true, 1080, 0, std::nullopt,
                         true, false, false, QStringLiteral("display"), std::nullopt, std::nullopt, std::nullopt);
}
#else
// The phone's inner display at full size (1808 x 2176 as encoded), 30 fps,
// without sound: what the window costs beside the decoding.
ScrcpyOptions options() {
    const QString codec = qEnvironmentVariable("VELTRANE_BENCH_CODEC", QStringLiteral("h265"));
    return ScrcpyOptions(8'000'000, 30, codec, QStringLiteral("raw"), false, true, 0, 1, std::nullopt, true, false, false,
                         QStringLiteral("display"), std::nullopt, std::nullopt, std::nullopt);
}
#endif

void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s (%s): %zu samples, median %.2f ms, p99 %.2f ms\n", what, qPrintable(QGuiApplication::platformName()),
                values.size(), quantile(values, 0.5), quantile(values, 0.99));
}

// Records when the window's picture is painted, and which picture it was.
class PaintWatch : public QObject {
public:
    PaintWatch(FrameRenderer& renderer, MirrorServer& mirror, QString scid)
        : renderer_(renderer), mirror_(mirror), scid_(std::move(scid)) {}
    std::vector<double> latencies;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        const auto now = Steady::now();
        const PixelBuffer frame = renderer_.lastPixelBuffer();
        if (frame.isNull()) return false;
        const std::int64_t pts = frame.avFrame()->pts;
        if (pts == lastPts_) return false;
        lastPts_ = pts;
        if (const auto sent = mirror_.pictureSentAt(scid_, pts))
            latencies.push_back(std::chrono::duration<double, std::milli>(now - *sent).count());
        return false;
    }

private:
    FrameRenderer& renderer_;
    MirrorServer& mirror_;
    QString scid_;
    std::int64_t lastPts_ = -1;
};

int run() {
    BenchPhone bench;
    TestPhone& phone = bench.phone;
    MirrorServer& mirror = bench.mirror;
    const std::shared_ptr<ScrcpyServerLauncher> launcher = bench.launcher;
    const QString scid = launcher->sessionId();
    NoActivities activities;
    if (qEnvironmentVariableIntValue("VELTRANE_BENCH_SOFTWARE_OPENGL") == 1) FrameRenderer::setSoftwareOpenGLAllowed(true);
    MirrorWindowController window(QStringLiteral("Bench Phone"), Clock::system(), activities);
    window.setDeviceSerial(phone.endpoint());
    window.show();
    runTask(window.startSession(launcher, options()));
    runTask(window.bindControl());
    processEventsUntil([&] { return window.hasSetInitialFrame(); });

#ifdef VELTRANE_BENCH_INPUT
    MirrorEventView& view = window.eventView();
    const QPointF at(view.width() / 2.0, view.height() / 2.0);
    std::vector<double> latencies;
    for (int i = 0; i < 300; ++i) {
        const int before = mirror.run(scid) ? int(mirror.run(scid)->control.size()) : 0;
        const bool press = i % 2 == 0;
        QMouseEvent event(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, at, view.mapToGlobal(at),
                          Qt::LeftButton, press ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        event.setTimestamp(quint64(i) * 1000);
        const auto sent = Steady::now();
        QApplication::sendEvent(&view, &event);
        std::optional<MirrorServer::Run> arrived;
        processEventsUntil([&] {
            arrived = mirror.run(scid);
            return arrived && int(arrived->control.size()) > before;
        });
        if (arrived && int(arrived->controlArrivals.size()) > before)
            latencies.push_back(std::chrono::duration<double, std::milli>(arrived->controlArrivals[before] - sent).count());
    }
    report("press or release to the phone's control log", latencies);
#else
    // Pictures the renderer was handed (in place of the recorder's tap: nothing records here).
    std::atomic<std::size_t> pictures = 0;
    window.renderer().setOnFrame([&pictures](const PixelBuffer&, MediaTime) { pictures.fetch_add(1); });
    PaintWatch watch(window.renderer(), mirror, scid);
    window.renderer().installEventFilter(&watch);
    for (QObject* child : window.renderer().children()) child->installEventFilter(&watch);
    const int seconds = qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS")
                            : 10;
    // The first second settles the window and the caches.
    processEventsUntil([] { return false; }, std::chrono::seconds(1));
    watch.latencies.clear();
    const ThreadCpu before = ThreadCpu::now();
    const std::size_t sinkBefore = pictures.load();
    processEventsUntil([] { return false; }, std::chrono::seconds(seconds));
    const ThreadCpu after = ThreadCpu::now();
    const double decoded = double(pictures.load() - sinkBefore);
    report("phone's send of a picture to the window's paint of it", watch.latencies);

    const double phoneCpu = after.threadsSince(before, QStringLiteral("TestPhone"));
    const double program = after.processMs - before.processMs - phoneCpu;
    const double decode = after.threadsSince(before, QStringLiteral("decoder")) + after.unnamedSince(before);
    const auto backend = window.renderer().backend() == FrameRenderer::Backend::openGL ? "OpenGL" : "QPainter";
    const auto run = mirror.run(scid);
    std::printf("%s %dx%d, %s drawing (%s): %d pictures sent in all, %.0f decoded and %zu painted in %d s\n",
                qPrintable(qEnvironmentVariable("VELTRANE_BENCH_CODEC", QStringLiteral("h265"))), run ? run->width : 0,
                run ? run->height : 0, backend, qPrintable(QGuiApplication::platformName()),
                run ? run->videoPackets - 1 : 0, decoded, watch.latencies.size(), seconds);
    std::printf("  window %dx%d, picture drawn at %dx%d\n", window.width(), window.height(), window.renderer().width(),
                window.renderer().height());
    if (decoded > 0 && decode > 0)
        std::printf("  CPU per picture: whole program %.2f ms, decoding alone %.2f ms, ratio %.2f (goal at most 1.5)\n",
                    program / decoded, decode / decoded, program / decode);
    // Where the rest goes, by thread name (the phone's threads left out).
    std::map<QString, double> byName;
    for (const auto& [tid, thread] : after.threads) {
        const auto earlier = before.threads.find(tid);
        if (earlier != before.threads.end() && !thread.first.startsWith(QLatin1String("TestPhone")))
            byName[thread.first] += thread.second - earlier->second.second;
    }
    for (const auto& [name, ms] : byName)
        if (ms / seconds >= 1) std::printf("    %-16s %7.1f ms/s\n", qPrintable(name), ms / seconds);
#endif
    window.close();
    runTask(window.closed(), 30s);
    return 0;
}

} // namespace

int main(int argc, char** argv) { return veltrane::test::runWindowBench(argc, argv, run); }
