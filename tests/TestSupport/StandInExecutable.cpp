/*
 * Writes a shell script into a temporary folder of its own and makes it runnable. The folder also
 * holds a log with one line of arguments per run, plus any files the script's body left there.
 * calls() and fileText() read those back. isProcessRunning reads a process's state from /proc.
 */
#include "TestSupport/StandInExecutable.h"

#include <QFile>

namespace veltrane::test {

namespace {
// Separates the arguments of one run in the log; no test argument holds it.
constexpr char separator = '\x1f';
} // namespace

StandInExecutable::StandInExecutable(const QString& body, const QString& name)
    : path_(dir_.filePath(name)) {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write stand-in executable %s", qPrintable(path_));
    // Each run first appends one line to the file "calls" in the folder, then the body runs. "$*"
    // joins the arguments with the first IFS character, which is the separator calls() splits on.
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "HERE='%1'\n"
                                          "( IFS=\"$(printf '\\037')\"; printf '%s\\n' \"$*\" ) >> \"$HERE/calls\"\n")
                               .arg(dir_.path())
                           + body + QLatin1Char('\n');
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QList<QStringList> StandInExecutable::calls() const {
    QList<QStringList> result;
    // Each line holds one run. SkipEmptyParts drops the empty piece after the last newline, so a
    // script never run gives an empty list.
    for (const QString& line : fileText(QStringLiteral("calls")).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result.append(line.split(QLatin1Char(separator)));
    return result;
}

QString StandInExecutable::fileText(const QString& name) const {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

bool isProcessRunning(qint64 pid) {
    if (pid <= 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    // "pid (name) state ...": the state follows the last closing parenthesis.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    // The character two past the parenthesis comes after the space that follows the name. Z and X
    // count as not running, as does a missing stat file or one too short to hold a state.
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}

} // namespace veltrane::test
