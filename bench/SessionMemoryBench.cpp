// Memory as a phone comes and goes: the emulated phone is plugged in and
// unplugged again and again (VELTRANE_BENCH_SESSIONS, 50 by default), each
// time followed by the program's own device monitor, session coordinator and
// mirror window to its first picture and a few seconds of stream
// (VELTRANE_BENCH_STREAM_SECONDS, 2 by default). After each session it
// prints the resident memory beside what the allocator has handed out and
// what it keeps free, and its heaps: growth of the first alone is memory
// the allocator holds, growth of what it handed out is a leak. Run plainly
// it runs itself a second time with MALLOC_ARENA_MAX=2, the allocator bound
// to two heaps, and prints both.
#include "BenchApplication.h"
#include "CoordinatedPhone.h"

#include "MirrorView/FrameRenderer.h"

#include <QProcess>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

constexpr double mebibyte = 1024.0 * 1024.0;

struct Reading {
    double resident = 0; // MiB
    double handedOut = 0; // MiB the allocator has given and not had back
    double keptFree = 0;  // MiB the allocator holds free
    int heaps = 0;        // the allocator's heaps (arenas)
    int threads = 0;
};

Reading read() {
    Reading reading;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = statm.readAll().split(' ');
        if (fields.size() > 1) reading.resident = fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / mebibyte;
    }
    const struct mallinfo2 info = mallinfo2();
    reading.handedOut = double(info.uordblks + info.hblkhd) / mebibyte;
    reading.keptFree = double(info.fordblks) / mebibyte;
    char* text = nullptr;
    std::size_t size = 0;
    if (FILE* stream = open_memstream(&text, &size)) {
        malloc_info(0, stream);
        std::fclose(stream);
        reading.heaps = int(QByteArray(text, qsizetype(size)).count("<heap nr="));
        std::free(text);
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Threads:")) reading.threads = line.mid(8).trimmed().toInt();
    return reading;
}

// Least-squares slope of `values` per step.
double slope(const std::vector<double>& values) {
    const double n = double(values.size());
    if (n < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = double(i);
        sx += x;
        sy += values[i];
        sxx += x * x;
        sxy += x * values[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

int run() {
    const int sessions = qEnvironmentVariableIntValue("VELTRANE_BENCH_SESSIONS") > 0
                             ? qEnvironmentVariableIntValue("VELTRANE_BENCH_SESSIONS")
                             : 50;
    const int streamSeconds = qEnvironmentVariableIsSet("VELTRANE_BENCH_STREAM_SECONDS")
                                  ? qEnvironmentVariableIntValue("VELTRANE_BENCH_STREAM_SECONDS")
                                  : 2;
    const QByteArray bound = qgetenv("MALLOC_ARENA_MAX");
    const QString heading = bound.isEmpty() ? QStringLiteral("the allocator as it is")
                                            : QStringLiteral("MALLOC_ARENA_MAX=%1").arg(QString::fromLatin1(bound));
    std::printf("bench_session_memory (%s, %s): %d sessions of %d s each\n", qPrintable(QGuiApplication::platformName()),
                qPrintable(heading), sessions, streamSeconds);
    std::printf("%8s %12s %12s %12s %6s %8s\n", "session", "resident", "handed out", "kept free", "heaps", "threads");
    const Reading start = read();
    std::printf("%8s %9.1f MiB %9.1f MiB %9.1f MiB %6d %8d\n", "before", start.resident, start.handedOut,
                start.keptFree, start.heaps, start.threads);

    CoordinatedPhone bench;
    std::vector<Reading> readings;
    for (int session = 1; session <= sessions; ++session) {
        QProcess connect;
        bench.plugIn(connect);
        const bool showing = processEventsUntil(
            [&] { return !bench.windows.made.empty() && !bench.windows.made.back()->renderer().lastPixelBuffer().isNull(); },
            30s);
        connect.waitForFinished(5000);
        if (!showing) {
            std::fprintf(stderr, "session %d: no picture; alerts: %s\n", session,
                         qPrintable(bench.alerts.join(QLatin1Char('\n'))));
            return 1;
        }
        processEventsUntil([] { return false; }, std::chrono::seconds(streamSeconds));
        bench.unplugOnceStarted();
        // What the closed window left to the event loop goes first, and the
        // program gives back what the session freed a second after its end.
        processEventsUntil([] { return false; }, 1500ms);
        const Reading reading = read();
        readings.push_back(reading);
        std::printf("%8d %9.1f MiB %9.1f MiB %9.1f MiB %6d %8d\n", session, reading.resident, reading.handedOut,
                    reading.keptFree, reading.heaps, reading.threads);
        std::fflush(stdout);
    }

    // The first sessions fill the caches; the rest must stay flat.
    const std::size_t settled = std::min<std::size_t>(5, readings.size() - 1);
    std::vector<double> resident, handedOut;
    for (std::size_t i = settled; i < readings.size(); ++i) {
        resident.push_back(readings[i].resident);
        handedOut.push_back(readings[i].handedOut);
    }
    std::printf("%s: resident %.1f MiB after session %zu, %.1f MiB after the last (%+.2f MiB a session); handed out "
                "%+.2f MiB a session; %d heaps at the end\n",
                qPrintable(heading), readings[settled - 1].resident, settled, readings.back().resident, slope(resident),
                slope(handedOut), readings.back().heaps);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The figures, not the program's log.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    // Run plainly, it runs itself again with the allocator bound to two
    // heaps, so the two can be told apart.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") && !qEnvironmentVariableIsSet("VELTRANE_BENCH_ONCE")) {
        const int status = veltrane::test::runWindowBench(argc, argv, run);
        if (status != 0) return status;
        std::printf("\n");
        std::fflush(stdout);
        setenv("MALLOC_ARENA_MAX", "2", 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_session_memory: cannot run itself again");
        return 1;
    }
    return veltrane::test::runWindowBench(argc, argv, run);
}
