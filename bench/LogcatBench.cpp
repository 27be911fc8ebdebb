// 100,000 log lines from the emulated phone through the real adb server, the
// logcat stream, its model and the window's text view, as fast as they come:
// lines a second, the longest the window's thread went without turning (a
// stall a reader would see), and resident memory once the buffer is full
// (30,000 lines) beside the end. VELTRANE_BENCH_LOGCAT_LINES sets the count.
#include "BenchApplication.h"
#include "FilesBench.h"
#include "TestSupport/RunTask.h"
#include "phone/AdbTestServer.h"
#include "phone/PhoneLogcat.h"
#include "phone/TestPhone.h"

#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Tools/LogcatViewModel.h"
#include "Veltrane/Gui/Tools/LogcatWindowController.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using Steady = std::chrono::steady_clock;

// VmRSS is given in kB: "VmRSS: 204800 kB" becomes 200.0 MiB. The function returns 0 when the file
// or the line is missing.
double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

QByteArray benchLine(int index) {
    static const char levels[] = {'V', 'D', 'I', 'W', 'E'};
    return QStringLiteral("12-13 16:%1:%2.%3 %4 %5 %6 BenchTag%7: line %8 of the benchmark, with some words after it")
        .arg(index / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(index / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(index % 1000, 3, 10, QLatin1Char('0'))
        .arg(1000 + index % 37, 5)
        .arg(2000 + index % 91, 5)
        .arg(QLatin1Char(levels[index % 5]))
        .arg(index % 13)
        .arg(index)
        .toUtf8();
}

// The index of the newest line the model holds; -1 before any.
int newestIndex(const LogcatViewModel& model) {
    if (model.lines().isEmpty()) return -1;
    const QString& raw = model.lines().last().raw;
    const qsizetype at = raw.indexOf(QLatin1String(": line "));
    return at < 0 ? -1 : raw.mid(at + 7).section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

int main(int argc, char** argv) {
    return runWindowBench(argc, argv, [] {
        // The line count comes from the environment; without it the count is 100000.
        const int count = benchSetting("VELTRANE_BENCH_LOGCAT_LINES", 100000);
        // Any exception from the emulated server, the phone or the window is printed and ends the
        // bench with exit code 1.
        try {
            AdbTestServer server;
            TestPhone& phone = server.addPhone();
            PhoneLogcat logcat(phone);
            QTemporaryDir folder;
            UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
            Device device;
            device.id = phone.endpoint();
            auto* window = new LogcatWindowController(device, defaults);
            window->show(); // starts the stream
            // Waits up to 20 s for the window to have exactly one stream open on the phone.
            if (!processEventsUntil([&] { return logcat.openStreams() == 1; }, std::chrono::seconds(20))) {
                std::fprintf(stderr, "bench_logcat: the stream did not open\n");
                return 1;
            }
            LogcatViewModel& model = window->model();

            // The window's thread turns every millisecond when nothing holds it.
            Steady::duration longestStall{};
            Steady::time_point lastTurn = Steady::now();
            double memoryAtFull = 0;
            QTimer turns;
            // A precise 1 ms timer: any gap between ticks beyond a millisecond is time the
            // window's thread spent busy.
            turns.setTimerType(Qt::PreciseTimer);
            QObject::connect(&turns, &QTimer::timeout, [&] {
                const Steady::time_point now = Steady::now();
                longestStall = std::max(longestStall, now - lastTurn);
                lastTurn = now;
                // Memory is recorded once, on the first tick where the newest line's index reaches
                // bufferLimit, that is, once more lines have arrived than the buffer holds. A
                // reading of 0 is retried on the next tick.
                if (memoryAtFull == 0 && newestIndex(model) >= LogcatViewModel::bufferLimit) memoryAtFull = residentMiB();
            });

            const Steady::time_point begin = Steady::now();
            // Lines go out in batches of 500. For 100000 lines that is 200 writes; for 1234 it is
            // two writes of 500 and then a last write of 234, which `i == count - 1` flushes.
            std::thread producer([&logcat, count] {
                QByteArray chunk;
                for (int i = 0; i < count; ++i) {
                    chunk += benchLine(i) + '\n';
                    if (i % 500 == 499 || i == count - 1) {
                        logcat.writeRaw(chunk);
                        chunk.clear();
                    }
                }
            });
            // Resetting `lastTurn` here keeps the time spent starting the thread from counting as
            // a stall.
            lastTurn = Steady::now();
            turns.start(1);
            // The run finishes when line count−1 is the newest line the model holds, within five
            // minutes. This relies on the lines arriving in order.
            const bool done = processEventsUntil([&] { return newestIndex(model) == count - 1; }, std::chrono::minutes(5));
            const double seconds = std::chrono::duration<double>(Steady::now() - begin).count();
            turns.stop();
            // Joining comes before every return, because destroying a joinable std::thread calls
            // std::terminate.
            producer.join();
            const double memoryAtEnd = residentMiB();
            if (!done) {
                std::fprintf(stderr, "bench_logcat: only line %d of %d arrived\n", newestIndex(model), count);
                window->close();
                return 1;
            }
            // For example, 100000 lines in 2.5 s is 40000 lines/s.
            std::printf("logcat: %d lines through adb, the stream, the model and the view in %.2f s: %.0f lines/s\n",
                        count, seconds, count / seconds);
            std::printf("logcat: longest stall of the window's thread: %.1f ms\n",
                        std::chrono::duration<double, std::milli>(longestStall).count());
            std::printf("logcat: %lld lines kept, %d shown\n", static_cast<long long>(model.lines().size()),
                        model.shownCount());
            // The %+ format prints the sign of the change in memory since the buffer filled.
            std::printf("logcat: resident memory %.1f MiB at %d lines, %.1f MiB at the end (%+.1f MiB)\n",
                        memoryAtFull, LogcatViewModel::bufferLimit, memoryAtEnd, memoryAtEnd - memoryAtFull);
            window->close();
            // Runs the events posted by close while the server, the stream and the settings still
            // exist.
            QCoreApplication::processEvents();
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_logcat: %s\n", error.what());
            return 1;
        }
    });
}
