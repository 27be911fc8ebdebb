#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace veltrane::test {

// A small shell script in a temporary folder that stands in for a program
// (adb, unzip, a child that forks). Every run appends its arguments to a log
// before the body runs; the body can keep files next to the script through
// $HERE (counters, what it read on its input).
class StandInExecutable {
public:
    explicit StandInExecutable(const QString& body, const QString& name = QStringLiteral("adb"));

    QString path() const { return path_; }
    QString folder() const { return dir_.path(); }

    // The arguments of every run so far, in order.
    QList<QStringList> calls() const;
    // A file the body wrote into $HERE; empty when there is none.
    QString fileText(const QString& name) const;

private:
    QTemporaryDir dir_;
    QString path_;
};

// Whether the process runs: a process that has ended and waits to be reaped
// (a zombie) does not.
bool isProcessRunning(qint64 pid);

} // namespace veltrane::test
