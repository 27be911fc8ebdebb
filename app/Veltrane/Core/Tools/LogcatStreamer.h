#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

namespace veltrane {

class LogcatReader;

// One live log stream of one phone: the adb executable's
// "logcat -v threadtime -T 500" (the phone's last 500 lines, then what
// follows), its output cut into lines and handed on at most ten times a
// second. What adb writes to standard error is thrown away. The process is
// read and its output cut on a thread of the stream's own (LogcatReader),
// so a flood of log lines never holds up the window; the batches and the
// end arrive on the streamer's thread, in order. Main thread.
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
    bool isRunning() const { return reader_ != nullptr; }
    // The adb process's id; 0 while none runs.
    qint64 processId() const { return reader_ ? pid_ : 0; }
    // The thread that reads and cuts the running stream; none while none runs.
    QThread* readerThread() const { return thread_; }

signals:
    // Complete lines, oldest first; never empty.
    void linesReady(const QStringList& lines);
    // Once, after the last lines: "Stopped" (exit 0, or ended by a signal),
    // "Disconnected from the phone" (any other exit) or the launch failure.
    void ended(const QString& text);

private:
    void readerEnded(int exitCode, QProcess::ExitStatus status);
    void readerFailed(const QString& reason);
    // Lets the reader go: its signals cut, its process ended in the
    // background, its thread ending after it.
    void release();

    QString serial_;
    // Alive until let go: only the streamer's release ends the reader's thread.
    LogcatReader* reader_ = nullptr;
    QPointer<QThread> thread_;
    qint64 pid_ = 0;
    // Moves on with every reader let go.
    quint64 generation_ = 0;
};

} // namespace veltrane
