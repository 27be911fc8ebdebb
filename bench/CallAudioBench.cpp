// The call-audio tunnel end to end: the time from the emulated phone's
// audio-only mirror server writing a sound packet to that packet's sound
// reaching the renderer, through the real adb server and the reverse tunnel.
// Runs on a quiet machine and again with every processor busy.
#include "MirrorEngine/AudioRenderer.h"
#include "Support/RunTask.h"
#include "Veltrane/Services/Calls/CallAudioTunnel.h"
#include "phone/AdbTestServer.h"
#include "phone/MirrorServer.h"
#include "phone/TestPhone.h"

#include "ADBKit/ADBClient.h"
#include "SharedModels/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

// Threads that keep every processor busy while they live.
class Load {
public:
    explicit Load(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
            });
    }
    ~Load() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> threads_;
};

void run(std::chrono::seconds length, int busyThreads) {
    AdbTestServer server;
    TestPhone& phone = server.addPhone();
    MirrorServer mirror(phone);
    QTemporaryDir folder;
    const QString jar = folder.filePath(QStringLiteral("scrcpy-server.jar"));
    QFile file(jar);
    file.open(QIODevice::WriteOnly);
    file.write("PK stand-in");
    file.close();

    std::mutex mutex;
    std::vector<double> latencies;
    QString scid;
    CallAudioTunnel::Environment env = CallAudioTunnel::defaultEnvironment();
    env.serverJar = [jar] { return jar; };
    const QString adbPath = server.adbPath();
    env.adb = [adbPath](QStringList args, double timeout) { return AdbProcess::run(adbPath, std::move(args), timeout); };
    env.makeRenderer = [&](AudioCodec codec) {
        auto renderer = std::make_shared<AudioRenderer>(codec);
        renderer->setOnAudioPCM([&](const std::vector<float>&, MediaTime pts) {
            const auto now = std::chrono::steady_clock::now();
            const auto sent = mirror.soundSentAt(scid, pts.value);
            std::lock_guard lock(mutex);
            if (sent) latencies.push_back(std::chrono::duration<double, std::milli>(now - *sent).count());
        });
        return renderer;
    };
    env.sessionId = [&scid] {
        scid = CallAudioTunnel::newSessionId();
        return scid;
    };
    CallAudioTunnel tunnel(std::move(env));
    if (!runTask(tunnel.start(phone.endpoint()))) {
        std::printf("call audio: the tunnel did not start\n");
        return;
    }
    {
        Load load(busyThreads);
        const auto begin = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begin < length) processEventsUntil([] { return false; }, 1s);
    }
    const qint64 played = tunnel.packetsPlayed();
    runTask(tunnel.stop());

    std::lock_guard lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))];
    };
    std::printf("call audio, %lld s, %s: %lld packets played, %zu timed; server's packet to renderer median %.2f ms, "
                "p99 %.2f ms\n",
                static_cast<long long>(length.count()),
                busyThreads ? (std::to_string(busyThreads) + " busy threads").c_str() : "quiet",
                static_cast<long long>(played), latencies.size(), at(0.5), at(0.99));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("SDL_AUDIODRIVER", "dummy");
    QCoreApplication app(argc, argv);
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    run(10s, 0);
    run(10s, processors);
    return 0;
}
