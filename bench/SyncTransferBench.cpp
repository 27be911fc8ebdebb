// File transfer through the SYNC session against the adb executable's own
// push and pull, both through one real adb server to one emulated phone
// (run as a process of its own, so that neither side pays for it): wall
// time, processor time and peak resident memory for a 100 MiB file, with
// the session's figure over adb's beside each.
#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncSession.h"
#include "TestSupport/RunTask.h"
#include "phone/AdbTestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

// One transfer's figures. For adb, measureAdb sets growthMiB equal to peakMiB, because the helper
// reports only adb's whole peak and not its starting size.
struct Figures {
    double wall = 0;       // seconds
    double cpu = 0;        // seconds, user and system
    double peakMiB = 0;    // the process's peak resident memory
    double growthMiB = 0;  // over its resident memory before the transfer
};

// Adds seconds and microseconds separately for user and system time. For example, 1 s 600000 µs
// plus 0 s 500000 µs gives 1 + 1.1 = 2.1 s.
double cpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/self/status in MiB ("VmHWM", "VmRSS").
double statusMiB(const char* field) {
    // Returns 0 when the file cannot be read or the field is missing. The value is in kB, so
    // "VmRSS:   204800 kB" becomes "204800" after the key is cut and the rest trimmed, and 204800
    // / 1024 gives 200 MiB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Starts the peak over from the current resident memory.
void resetPeak() {
    // Writing "5" to clear_refs makes the Linux kernel reset VmHWM to the current resident size.
    // If the file cannot be opened, the peak stays the one reached since the process started.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

Figures measureHere(const std::function<void()>& transfer) {
    // The peak is reset and the starting resident size read before the clocks start, so growthMiB
    // is the transfer's peak minus what the process already held.
    resetPeak();
    const double before = statusMiB("VmRSS");
    rusage start{};
    getrusage(RUSAGE_SELF, &start);
    const auto begin = std::chrono::steady_clock::now();
    transfer();
    const auto end = std::chrono::steady_clock::now();
    rusage stop{};
    getrusage(RUSAGE_SELF, &stop);
    const double peak = statusMiB("VmHWM");
    return {std::chrono::duration<double>(end - begin).count(), cpuSeconds(stop) - cpuSeconds(start), peak,
            peak - before};
}

// The kernel gives a process that was started by exec the peak resident
// memory of the one it replaced as a floor, so adb started from this
// (large) process would report this process's peak. A small helper, this
// program started with --measure before it builds anything, starts adb
// itself and reports adb's own figures: "wall cpu peak-KiB".
int measureChild(char** argv) {
    // The clock starts before fork, so adb's wall time includes the fork and the exec.
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        // adb's own output goes to /dev/null so that the parent reads only the one line printed
        // below. Standard error is left alone.
        if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // A failed fork, a failed wait, or an exec that fails (exit 127) all make the helper return 1.
    // measureAdb then throws.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    // wait4 fills ru_maxrss for the child alone, in KiB on Linux.
    std::printf("%.6f %.6f %ld\n", std::chrono::duration<double>(end - begin).count(), cpuSeconds(usage),
                usage.ru_maxrss);
    return 0;
}

Figures measureAdb(const QString& adb, const QStringList& arguments, const QString& home) {
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper is this same program started with --measure. It gets a 10-minute limit, and HOME
    // is set to the given directory for adb.
    helper.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--measure"), adb} + arguments);
    if (!helper.waitForFinished(600'000) || helper.exitCode() != 0) throw std::runtime_error("adb failed");
    const QList<QByteArray> fields = helper.readAllStandardOutput().trimmed().split(' ');
    // The helper must print exactly three fields. For example, "1.2 0.3 8192" gives 1.2 s wall,
    // 0.3 s CPU and 8 MiB peak.
    if (fields.size() != 3) throw std::runtime_error("the measuring helper said something else");
    const double peak = fields[2].toDouble() / 1024;
    return {fields[0].toDouble(), fields[1].toDouble(), peak, peak};
}

// The client is local to the coroutine. Only the SYNC connection it opens outlives it, moved into
// the session.
QCoro::Task<std::unique_ptr<SyncSession>> openSession(QString serial) {
    ADBClient client(ADBClient::Config::local());
    auto connection = co_await client.openSyncTransport(std::move(serial));
    co_return std::make_unique<SyncSession>(std::move(connection));
}

QByteArray digestOf(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A file that cannot be opened adds no data, so its digest will not match that of a source of
    // at least one MiB.
    if (file.open(QIODevice::ReadOnly)) hash.addData(&file);
    return hash.result();
}

// Each field's median is taken on its own, so the result can mix figures from different runs. With
// an even count it takes the upper middle value: 4 runs gives index 2 of the sorted values.
Figures median(std::vector<Figures> runs) {
    const auto middle = [&](auto field) {
        std::vector<double> values;
        for (const Figures& f : runs) values.push_back(f.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Figures::wall), middle(&Figures::cpu), middle(&Figures::peakMiB), middle(&Figures::growthMiB)};
}

void print(const char* what, const Figures& ours, const Figures& adb) {
    std::printf("%s\n", what);
    std::printf("  SyncSession: wall %.3f s, CPU %.3f s, peak resident %.1f MiB (%.1f MiB over its start)\n", ours.wall,
                ours.cpu, ours.peakMiB, ours.growthMiB);
    std::printf("  adb:         wall %.3f s, CPU %.3f s, peak resident %.1f MiB (the whole adb process)\n", adb.wall,
                adb.cpu, adb.peakMiB);
    // The memory ratio sets the session's growth beside adb's whole process, because adb's growth
    // is not known.
    std::printf("  ratio:       wall %.2fx, CPU %.2fx; memory over its start %.2fx adb's whole process\n",
                ours.wall / adb.wall, ours.cpu / adb.cpu, ours.growthMiB / adb.peakMiB);
}

} // namespace

int main(int argc, char** argv) {
    // The helper branch runs before QCoreApplication is built. It needs at least an adb path after
    // --measure.
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0) return measureChild(argv + 2);
    QCoreApplication app(argc, argv);
    // Two sizes by default: the session's memory must not grow with the file.
    std::vector<int> sizes;
    // Sizes that are not positive numbers are dropped, so "10,x,100" gives 10 and 100.
    for (const QString& size : qEnvironmentVariable("VELTRANE_BENCH_SYNC_MIB", QStringLiteral("10,100")).split(QLatin1Char(',')))
        if (size.toInt() > 0) sizes.push_back(size.toInt());
    const int runs = qEnvironmentVariableIntValue("VELTRANE_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("VELTRANE_BENCH_RUNS")
                                                                           : 5;
    try {
        AdbTestServer server;
        QTemporaryDir phoneFiles;
        QTemporaryDir local;
        QTemporaryDir adbHome;
        // The phone serves files from phoneFiles, so creating sdcard/Download here lets the remote
        // path /sdcard/Download/bench.bin be found locally as phoneFiles plus that path.
        QDir(phoneFiles.path()).mkpath(QStringLiteral("sdcard/Download"));

        // The phone in a process of its own.
        QProcess phone;
        phone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the phone choose its port. The serial is then read from its first line of
        // output.
        phone.start(QStringLiteral(VELTRANE_TEST_PHONE),
                    {QStringLiteral("--address"), QStringLiteral("127.0.0.2"), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--files"), phoneFiles.path()});
        // Waits up to 10 s for the phone's first output. The serial is whatever follows "listening
        // on " up to the comma.
        if (!phone.waitForStarted() || !phone.waitForReadyRead(10000)) throw std::runtime_error("test-phone did not start");
        const QString banner = QString::fromLocal8Bit(phone.readLine());
        const auto match = QRegularExpression(QStringLiteral("listening on (\\S+),")).match(banner);
        if (!match.hasMatch()) throw std::runtime_error("test-phone said something else");
        const QString serial = match.captured(1);
        // After adb connect, nothing is measured until the server lists the phone in the "device"
        // state.
        server.adb({QStringLiteral("connect"), serial});
        if (!server.waitForState(serial, QStringLiteral("device"))) throw std::runtime_error("the phone did not come online");

        {
            QFile load(QStringLiteral("/proc/loadavg"));
            if (load.open(QIODevice::ReadOnly))
                std::printf("load average at the start: %s\n", load.readAll().split(' ').value(0).constData());
        }
        for (const int mebibytes : sizes) {
            // Each size overwrites the same source.bin.
            const QString source = local.filePath(QStringLiteral("source.bin"));
            {
                QFile file(source);
                file.open(QIODevice::WriteOnly);
                QByteArray block(1 << 20, Qt::Uninitialized);
                for (int i = 0; i < mebibytes; ++i) {
                    // Each MiB block is refilled with block.size() / 4 = 262144 random 32-bit
                    // words before it is written.
                    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
                    file.write(block);
                }
            }
            const QByteArray digest = digestOf(source);
            const QString remote = QStringLiteral("/sdcard/Download/bench.bin");
            const QString onPhone = phoneFiles.path() + remote;
            const QString pulled = local.filePath(QStringLiteral("pulled.bin"));
            // A bare executable name is resolved to a full path, because execv in the helper does
            // not search PATH.
            const QString adb = server.adbPath().contains(QLatin1Char('/'))
                ? server.adbPath()
                : QStandardPaths::findExecutable(server.adbPath());
            // -P and -s send adb to the test server's port and to this phone.
            const QStringList device{QStringLiteral("-P"), QString::number(server.port()), QStringLiteral("-s"), serial};

            std::vector<Figures> ourPush, adbPush, ourPull, adbPull;
            for (int run = 0; run < runs; ++run) {
                // The target is removed before every push, so a file left over from an earlier run
                // cannot pass the digest check.
                QFile::remove(onPhone);
                // Opening and quitting the session happen inside the measured lambda, so
                // connection setup counts on both sides, as it does for the adb process. The send
                // itself may take up to 10 minutes.
                ourPush.push_back(measureHere([&] {
                    auto session = runTask(openSession(serial));
                    runTask(session->send(source, remote, 0644), 10min);
                    runTask(session->quit());
                }));
                // Every upload and download is compared with the source's SHA-256, and any
                // mismatch ends the bench through the catch below.
                if (digestOf(onPhone) != digest) throw std::runtime_error("the session's upload differs");
                QFile::remove(onPhone);
                adbPush.push_back(measureAdb(adb, device + QStringList{QStringLiteral("push"), source, remote},
                                             adbHome.path()));
                if (digestOf(onPhone) != digest) throw std::runtime_error("adb's upload differs");

                QFile::remove(pulled);
                ourPull.push_back(measureHere([&] {
                    auto session = runTask(openSession(serial));
                    runTask(session->recv(remote, pulled), 10min);
                    runTask(session->quit());
                }));
                if (digestOf(pulled) != digest) throw std::runtime_error("the session's download differs");
                QFile::remove(pulled);
                adbPull.push_back(measureAdb(adb, device + QStringList{QStringLiteral("pull"), remote, pulled},
                                             adbHome.path()));
                if (digestOf(pulled) != digest) throw std::runtime_error("adb's download differs");
            }

            // One report per size. Each median covers all runs, each run being one push and one
            // pull on either side.
            std::printf("%d MiB file, median of %d runs each, one emulated phone behind the adb server\n", mebibytes, runs);
            print("push (upload)", median(ourPush), median(adbPush));
            print("pull (download)", median(ourPull), median(adbPull));
        }

        // The phone is stopped only on the normal path. After an exception, QProcess's destructor
        // ends it.
        phone.terminate();
        phone.waitForFinished(5000);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_sync_transfer: %s\n", error.what());
        return 1;
    }
    return 0;
}
