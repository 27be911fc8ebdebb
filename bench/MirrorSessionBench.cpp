// A whole mirror session against the emulated phone behind the real adb
// server: the time from the phone handing a picture to its video socket to the
// decoded picture reaching the session's frame sink, and the process's memory
// over a long stream, which must stay flat.
#include "MirrorEngine/MirrorSession.h"
#include "Support/RunTask.h"
#include "phone/AdbTestServer.h"
#include "phone/MirrorServer.h"
#include "phone/TestPhone.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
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

// The phone's inner display (1812 × 2176) under `maxSize` (0: full size),
// 8 Mbit/s, 60 fps.
ScrcpyOptions optionsFor(const QString& codec, int maxSize) {
    return ScrcpyOptions(8'000'000, 60, codec, QStringLiteral("raw"), true, true, maxSize, 1, std::nullopt, true, false,
                         false, QStringLiteral("display"), std::nullopt, std::nullopt, std::nullopt);
}

// The emulated phone encodes on this machine's processors too, so at full
// size its encoder competes with the decoder under measurement.
void run(const char* codec, int maxSize, std::chrono::seconds length) {
    AdbTestServer server;
    TestPhone& phone = server.addPhone();
    MirrorServer mirror(phone);
    QTemporaryDir folder;
    const QString jar = folder.filePath(QStringLiteral("scrcpy-server.jar"));
    QFile file(jar);
    file.open(QIODevice::WriteOnly);
    file.write("PK stand-in");
    file.close();
    auto launcher = std::make_shared<ScrcpyServerLauncher>(ADBClient(ADBClient::Config::local()), phone.endpoint(),
                                                           ScrcpyServerLauncher::Resources{jar, server.adbPath()});
    const QString scid = launcher->sessionId();

    std::mutex mutex;
    std::vector<double> latencies;
    std::size_t frames = 0;
    MirrorSession session([&](const PixelBuffer&, MediaTime pts) {
        const auto now = std::chrono::steady_clock::now();
        const auto sent = mirror.pictureSentAt(scid, pts.value);
        std::lock_guard lock(mutex);
        ++frames;
        if (sent) latencies.push_back(std::chrono::duration<double, std::milli>(now - *sent).count());
    });
    runTask(session.start(launcher, optionsFor(QString::fromLatin1(codec), maxSize)));
    const auto streamed = mirror.run(scid);

    std::vector<double> memory;
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begin < length) {
        processEventsUntil([] { return false; }, 1s);
        memory.push_back(residentMiB());
    }
    runTask(session.stop());

    std::lock_guard lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))];
    };
    const auto sentRun = mirror.run(scid);
    std::printf("%s %dx%d, %lld s: %d pictures sent, %zu in the sink; phone's send to sink median %.2f ms, p99 %.2f ms\n",
                codec, streamed ? streamed->width : 0, streamed ? streamed->height : 0,
                static_cast<long long>(length.count()), sentRun ? sentRun->videoPackets - 1 : 0, frames, at(0.5),
                at(0.99));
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
    QCoreApplication app(argc, argv);
    qputenv("SDL_AUDIODRIVER", "dummy");
    const std::chrono::seconds length(qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS") > 0
                                          ? qEnvironmentVariableIntValue("VELTRANE_BENCH_SECONDS")
                                          : 20);
    for (const int maxSize : {1024, 0}) {
        run("h264", maxSize, length);
        run("h265", maxSize, length);
    }
    return 0;
}
