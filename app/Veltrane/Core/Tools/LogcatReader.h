#pragma once

#include "Veltrane/Core/Tools/LogcatLineSplitter.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace veltrane {

// The side of a log stream that runs on a thread of its own: the adb
// process, the reading of its output, the cutting into lines and the batch
// handed on every 100 ms. Lives on that thread, which it ends only when
// asked (shutdown()), so it stays for as long as its streamer holds it.
// LogcatStreamer's alone.
class LogcatReader : public QObject {
    Q_OBJECT
public:
    explicit LogcatReader(int flushIntervalMs);

    // Launches the process (on the reader's thread); its id, 0 when it did not start.
    qint64 launch(const QString& program, const QStringList& arguments);
    // Ends the process (asked to terminate, killed 2 s later) and, once it
    // has gone, the thread.
    void shutdown();

signals:
    // Complete lines, oldest first; never empty.
    void lines(const QStringList& lines);
    // The process ended, after its last lines.
    void ended(int exitCode, QProcess::ExitStatus status);
    void failedToStart(const QString& reason);

private:
    void read();
    void flush();
    void processEnded(int exitCode, QProcess::ExitStatus status);
    // The process has gone: the thread ends if it was asked to.
    void gone();

    QProcess* process_ = nullptr;
    QTimer flushTimer_;
    LogcatLineSplitter splitter_;
    QStringList pending_;
    bool done_ = false;
    bool stopping_ = false;
};

} // namespace veltrane
