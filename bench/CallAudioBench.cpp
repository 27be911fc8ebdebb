// The call-audio tunnel end to end: the time from the emulated phone's
// audio-only mirror server writing a sound packet to that packet's sound
// reaching the renderer, through the real adb server and the reverse tunnel.
// Runs on a quiet machine and again with every processor busy.
#include "BenchPhone.h"

#include "MirrorEngine/AudioRenderer.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Calls/CallAudioTunnel.h"

#include "ADBKit/ADBClient.h"
#include "SharedModels/Clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

// Starts the tunnel, lets it play for `length` while `busyThreads` threads spin, then prints how
// many packets played and the median and 99th-percentile delay. A delay is the renderer callback's
// time minus the time the mirror server recorded for the packet with the same session id and pts.
void run(std::chrono::seconds length, int busyThreads) {
    BenchPhone bench;
    MirrorServer& mirror = bench.mirror;
    const QString jar = bench.archive();

    // The lock is held around every touch of `latencies`, both in the renderer callback and when
    // the results are sorted and printed.
    std::mutex mutex;
    std::vector<double> latencies;
    // Filled when the tunnel asks `sessionId` for a new id, and read by the renderer callback to
    // find send times, so the callback can only match packets of the session the tunnel itself
    // named.
    QString scid;
    CallAudioTunnel::Environment env = CallAudioTunnel::defaultEnvironment();
    env.serverJar = [jar] { return jar; };
    const QString adbPath = bench.server.adbPath();
    env.adb = [adbPath](QStringList args, double timeout) { return AdbProcess::run(adbPath, std::move(args), timeout); };
    // Everything here is captured by reference; that holds only because the tunnel is stopped
    // before `run` returns and these locals go away.
    env.makeRenderer = [&](AudioCodec codec) {
        auto renderer = std::make_shared<AudioRenderer>(codec);
        renderer->setOnAudioPCM([&](const std::vector<float>&, MediaTime pts) {
            const auto now = std::chrono::steady_clock::now();
            const auto sent = mirror.soundSentAt(scid, pts.value);
            std::lock_guard lock(mutex);
            // A packet the mirror server has no send time for is played but not timed, so "timed"
            // can be lower than "played".
            if (sent) latencies.push_back(std::chrono::duration<double, std::milli>(now - *sent).count());
        });
        return renderer;
    };
    env.sessionId = [&scid] {
        scid = CallAudioTunnel::newSessionId();
        return scid;
    };
    CallAudioTunnel tunnel(std::move(env));
    // If the tunnel never starts, only a message is printed and no table.
    if (!runTask(tunnel.start(bench.phone.endpoint()))) {
        std::printf("call audio: the tunnel did not start\n");
        return;
    }
    {
        // The busy threads live only inside this block and are joined before the played count is
        // read and the tunnel stopped.
        Load load(busyThreads);
        const auto begin = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begin < length) processEventsUntil([] { return false; }, 1s);
    }
    const qint64 played = tunnel.packetsPlayed();
    runTask(tunnel.stop());

    std::lock_guard lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    // With `busyThreads` 0 the label is "quiet". The temporary string lives to the end of the full
    // expression, so its `c_str()` stays valid through the call.
    std::printf("call audio, %lld s, %s: %lld packets played, %zu timed; server's packet to renderer median %.2f ms, "
                "p99 %.2f ms\n",
                static_cast<long long>(length.count()),
                busyThreads ? (std::to_string(busyThreads) + " busy threads").c_str() : "quiet",
                static_cast<long long>(played), latencies.size(), quantile(latencies, 0.5), quantile(latencies, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    // Sends sound to SDL's dummy driver, so the renderer needs no sound hardware.
    qputenv("SDL_AUDIODRIVER", "dummy");
    QCoreApplication app(argc, argv);
    // `hardware_concurrency` may return 0; the floor of 1 keeps the second run busy with at least
    // one thread.
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    run(10s, 0);
    run(10s, processors);
    return 0;
}
