#pragma once

#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "phone/AdbTestServer.h"
#include "phone/MirrorServer.h"
#include "phone/TestPhone.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace veltrane::test {

// The emulated phone behind the real adb server, with its mirror server, and a
// launcher for it whose server archive is a stand-in (the phone only checks
// that it arrived).
struct BenchPhone {
    BenchPhone() {
        const QString jar = archive();
        QFile file(jar);
        file.open(QIODevice::WriteOnly);
        file.write("PK stand-in");
        file.close();
        launcher = std::make_shared<ScrcpyServerLauncher>(ADBClient(ADBClient::Config::local()), phone.endpoint(),
                                                          ScrcpyServerLauncher::Resources{jar, server.adbPath()});
    }

    // The stand-in server archive.
    QString archive() const { return folder.filePath(QStringLiteral("scrcpy-server.jar")); }

    AdbTestServer server;
    TestPhone& phone = server.addPhone();
    MirrorServer mirror{phone};
    QTemporaryDir folder;
    std::shared_ptr<ScrcpyServerLauncher> launcher;
};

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

// The value at quantile `q` (0 to 1) of values sorted from the least; 0 when
// there are none.
inline double quantile(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, std::size_t(q * sorted.size()))];
}

} // namespace veltrane::test
