// How often the program wakes while it has nothing to do: the real program,
// started as a person starts it, with no phone (a private adb server that
// lists none), no game controller and a session bus of its own. After its
// start-up settles, the kernel's count of each thread's context switches is
// read twice, some seconds apart. Every time a sleeping thread is woken counts
// one voluntary switch; a laptop pays for each in battery.
//
// Usage: bench_idle_wakeups [seconds to measure, default 10]
// Offscreen unless there is a display (an X server with a tray, for example).
#include "SharedModels/UserDefaults.h"
#include "phone/AdbTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace veltrane;
using namespace veltrane::test;

namespace {

struct ThreadCount {
    QString name;
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

// Thread id to its name and its switches so far.
QMap<qint64, ThreadCount> threadCounts(qint64 pid) {
    QMap<qint64, ThreadCount> counts;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + tid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) continue;
        ThreadCount count;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:")) count.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:")) count.voluntary = line.mid(24).trimmed().toLongLong();
            else if (line.startsWith("nonvoluntary_ctxt_switches:")) count.involuntary = line.mid(27).trimmed().toLongLong();
        }
        counts.insert(tid.toLongLong(), count);
    }
    return counts;
}

bool waitForOutput(QProcess& process, QString& seen, const QString& text, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!seen.contains(text) && waited.elapsed() < limitMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        seen += QString::fromUtf8(process.readAll());
    }
    return seen.contains(text);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;

    QTemporaryDir home;
    for (const char* sub : {"config/Veltrane", "data", "cache", "run"}) QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set up before: the first-run prompt would open the set-up window.
    {
        UserDefaults defaults(home.filePath(QStringLiteral("config/Veltrane/defaults.json")));
        if (!defaults.set(QStringLiteral("setup.completed"), true)) {
            std::fprintf(stderr, "cannot write the settings\n");
            return 1;
        }
    }

    // No phone: the program tracks an adb server that lists none.
    AdbTestServer server;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(server.port()));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    if (!env.contains(QStringLiteral("DISPLAY")) || env.contains(QStringLiteral("VELTRANE_BENCH_OFFSCREEN")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // A session bus of its own, as a desktop has one.
    QProcess bus;
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address")});
    if (bus.waitForReadyRead(5000)) {
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        if (!address.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    } else {
        std::fprintf(stderr, "no dbus-daemon: measured without a session bus\n");
    }

    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VELTRANE_EXECUTABLE), {});
    QString output;
    if (!program.waitForStarted(10000) || !waitForOutput(program, output, QStringLiteral("Lumrick Mirror started"), 30000)) {
        std::fprintf(stderr, "the program did not start:\n%s\n", qPrintable(output));
        return 1;
    }
    // Start-up's own work (the first-run check, the stale-server sweep) ends first.
    QThread::sleep(4);
    const qint64 pid = program.processId();
    const QMap<qint64, ThreadCount> before = threadCounts(pid);
    QElapsedTimer measured;
    measured.start();
    QThread::sleep(seconds);
    const QMap<qint64, ThreadCount> after = threadCounts(pid);
    const double elapsed = measured.nsecsElapsed() / 1e9;

    qint64 all = 0, mainThread = 0;
    QStringList busiest;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const ThreadCount start = before.value(it.key());
        const qint64 woken = it->voluntary - start.voluntary + it->involuntary - start.involuntary;
        all += woken;
        if (it.key() == pid) mainThread = woken;
        if (woken > 0) busiest << QStringLiteral("%1 (%2) %3/s").arg(it->name).arg(it.key()).arg(woken / elapsed, 0, 'f', 1);
    }
    std::printf("idle, no phone, no game controller, %.1f s: main thread woken %.1f times a second, "
                "all %lld threads %.1f times a second\n",
                elapsed, mainThread / elapsed, static_cast<long long>(after.size()), all / elapsed);
    for (const QString& line : busiest) std::printf("  %s\n", qPrintable(line));

    ::kill(pid_t(pid), SIGTERM);
    if (!program.waitForFinished(10000)) program.kill();
    bus.kill();
    bus.waitForFinished(5000);
    return 0;
}
