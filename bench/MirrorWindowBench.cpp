// The mirror window against the emulated phone behind the real adb server.
//   bench_mirror_input: a mouse press on the window to its line in the
//     phone's control log (median, 99th percentile).
//   bench_mirror_window: the phone's send of a picture to the window's paint
//     of it (median, 99th percentile), on the platform it runs on (offscreen
//     by default; scripts/bench runs it again under xvfb-run for OpenGL).
#include "BenchApplication.h"
#include "BenchPhone.h"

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

ScrcpyOptions options() {
    return ScrcpyOptions(8'000'000, 60, QStringLiteral("h264"), QStringLiteral("raw"), true, true, 1080, 0, std::nullopt,
                         true, false, false, QStringLiteral("display"), std::nullopt, std::nullopt, std::nullopt);
}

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
    PaintWatch watch(window.renderer(), mirror, scid);
    window.renderer().installEventFilter(&watch);
    for (QObject* child : window.renderer().children()) child->installEventFilter(&watch);
    const int seconds = qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS")
                            : 10;
    processEventsUntil([] { return false; }, std::chrono::seconds(seconds));
    report("phone's send of a picture to the window's paint of it", watch.latencies);
#endif
    window.close();
    runTask(window.closed(), 30s);
    return 0;
}

} // namespace

int main(int argc, char** argv) { return veltrane::test::runWindowBench(argc, argv, run); }
