#pragma once

#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "phone/AdbTestServer.h"
#include "phone/MirrorServer.h"
#include "phone/TestPhone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sched.h>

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

    // Gives the emulated phone's threads (and the encoder threads they start
    // later) the first half of the processors and the calling thread (and the
    // threads it starts later: the program's) the other half, as if the phone
    // encoded on processors of its own. Returns how many processors the
    // program keeps; on a machine of fewer than four it changes nothing and
    // returns them all.
    static int keepPhoneApart() {
        const int processors = std::max(1, int(std::thread::hardware_concurrency()));
        if (processors < 4) return processors;
        cpu_set_t phone, program;
        CPU_ZERO(&phone);
        CPU_ZERO(&program);
        for (int cpu = 0; cpu < processors; ++cpu) CPU_SET(cpu, cpu < processors / 2 ? &phone : &program);
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("TestPhone"))
                sched_setaffinity(pid_t(tid.toInt()), sizeof phone, &phone);
        }
        sched_setaffinity(0, sizeof program, &program);
        return processors - processors / 2;
    }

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
