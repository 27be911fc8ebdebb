/*
 * Scans /proc for adb server processes whose environment carries this test process's mark, and
 * stops them when the stopper goes out of scope. The program name and arguments come from the
 * NUL-separated cmdline file, the mark from environ, and the state and parent id from stat. Each
 * match gets SIGTERM, then SIGKILL once a five-second deadline shared by all of them has passed.
 */
#include "TestSupport/AdbDaemons.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace veltrane::test {

namespace {

QByteArray readProcFile(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The state and parent fields of /proc/<pid>/stat (after the parenthesised name).
QByteArrayList statFields(qint64 pid) {
    const QByteArray stat = readProcFile(pid, "stat");
    // The name in parentheses may itself hold spaces or ')', so fields start after the last ')';
    // the +2 skips it and the following space, which leaves the state first and the parent id
    // second.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0) return {};
    return stat.mid(end + 2).split(' ');
}

bool running(qint64 pid) {
    const QByteArrayList fields = statFields(pid);
    // A zombie (Z) or dead (X) process counts as stopped, and so does one whose stat can no longer
    // be read.
    return !fields.isEmpty() && fields[0] != "Z" && fields[0] != "X";
}

} // namespace

QList<qint64> adbDaemonsStartedHere() {
    const QByteArray mark = QByteArray("VELTRANE_TEST_PROCESS=") + qgetenv("VELTRANE_TEST_PROCESS");
    QList<qint64> found;
    // With VELTRANE_TEST_PROCESS unset or empty, the mark ends in '=' and no search is made.
    if (mark.endsWith('=')) return found; // not a marked test process
    const QByteArray self = QByteArray::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        const QByteArrayList argv = readProcFile(pid, "cmdline").split('\0');
        // Keeps only processes whose program file name is exactly adb and whose later arguments
        // include "server".
        if (argv.isEmpty() || argv[0].mid(argv[0].lastIndexOf('/') + 1) != "adb" || !argv.mid(1).contains("server"))
            continue;
        if (!readProcFile(pid, "environ").split('\0').contains(mark)) continue;
        const QByteArrayList fields = statFields(pid);
        if (fields.size() < 2 || fields[1] == self) continue; // a server this process runs and stops itself
        found.append(pid);
    }
    return found;
}

AdbDaemonsStopper::~AdbDaemonsStopper() {
    const QList<qint64> daemons = adbDaemonsStartedHere();
    for (const qint64 pid : daemons) ::kill(static_cast<pid_t>(pid), SIGTERM);
    // One deadline covers all daemons, so the whole wait lasts about five seconds at most, however
    // many there are.
    QDeadlineTimer deadline(5000);
    for (const qint64 pid : daemons) {
        while (running(pid) && !deadline.hasExpired()) QThread::msleep(10);
        if (running(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

} // namespace veltrane::test
