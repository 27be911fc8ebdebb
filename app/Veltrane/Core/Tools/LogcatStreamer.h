#pragma once

#include "Veltrane/Core/Tools/LogcatLineSplitter.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace veltrane {

// One live log stream of one phone: the adb executable's
// "logcat -v threadtime -T 500" (the phone's last 500 lines, then what
// follows), its output cut into lines and handed on at most ten times a
// second. What adb writes to standard error is thrown away. Main thread.
class LogcatStreamer : public QObject {
    Q_OBJECT
public:
    static constexpr int flushIntervalMs = 100;

    explicit LogcatStreamer(QString serial, QObject* parent = nullptr);
    // Ends a running stream without a word.
    ~LogcatStreamer() override;

    const QString& serial() const { return serial_; }
    // The arguments of the adb run.
    QStringList arguments() const;

    // Launches the stream. A launch that fails ends it with "Couldn't start
    // adb: " and the reason.
    void start(const QString& adbBinary);
    // Ends the stream without ended(); lines not yet handed on are dropped.
    void stop();
    bool isRunning() const { return process_ != nullptr; }
    // The adb process's id; 0 while none runs.
    qint64 processId() const { return process_ ? process_->processId() : 0; }

signals:
    // Complete lines, oldest first; never empty.
    void linesReady(const QStringList& lines);
    // Once, after the last lines: "Stopped" (exit 0, or ended by a signal),
    // "Disconnected from the phone" (any other exit) or the launch failure.
    void ended(const QString& text);

private:
    void readOutput();
    void flush();
    void finished(int exitCode, QProcess::ExitStatus status);
    void failedToStart();
    // Lets the process go: signals cut, ended in the background.
    void release();

    QString serial_;
    QPointer<QProcess> process_;
    QTimer flushTimer_;
    LogcatLineSplitter splitter_;
    QStringList pending_;
};

} // namespace veltrane
