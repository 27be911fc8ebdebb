#include "Veltrane/Core/Tools/LogcatStreamer.h"

#include "Veltrane/Core/Tools/LogcatReader.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>

#include <utility>

namespace veltrane {

namespace {

// The reader threads still running. The program waits for them as it ends:
// a thread that outlived the application would run on into its teardown.
QList<QPointer<QThread>>& liveThreads() {
    static QList<QPointer<QThread>> threads;
    return threads;
}

void endLiveThreads() {
    for (const QPointer<QThread>& thread : std::as_const(liveThreads())) {
        if (!thread) continue;
        thread->quit();
        thread->wait();
    }
    liveThreads().clear();
}

void keep(QThread* thread) {
    static const bool registered = [] {
        qAddPostRoutine(endLiveThreads);
        return true;
    }();
    Q_UNUSED(registered);
    liveThreads().removeAll(nullptr);
    liveThreads().append(thread);
}

} // namespace

LogcatStreamer::LogcatStreamer(QString serial, QObject* parent) : QObject(parent), serial_(std::move(serial)) {}

LogcatStreamer::~LogcatStreamer() { stop(); }

QStringList LogcatStreamer::arguments() const {
    return {QStringLiteral("-s"), serial_,          QStringLiteral("logcat"), QStringLiteral("-v"),
            QStringLiteral("threadtime"), QStringLiteral("-T"), QStringLiteral("500")};
}

void LogcatStreamer::start(const QString& adbBinary) {
    stop();
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("logcat ") + serial_);
    auto* reader = new LogcatReader(flushIntervalMs);
    reader->moveToThread(thread);
    // The reader goes with its thread's end, the thread after that.
    connect(thread, &QThread::finished, reader, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // What a reader sent before it was let go may still be on its way:
    // only the current reader's word counts.
    const quint64 generation = ++generation_;
    connect(reader, &LogcatReader::lines, this, [this, generation](const QStringList& lines) {
        if (generation == generation_) emit linesReady(lines);
    });
    connect(reader, &LogcatReader::ended, this, [this, generation](int exitCode, QProcess::ExitStatus status) {
        if (generation == generation_) readerEnded(exitCode, status);
    });
    connect(reader, &LogcatReader::failedToStart, this, [this, generation](const QString& reason) {
        if (generation == generation_) readerFailed(reason);
    });
    reader_ = reader;
    thread_ = thread;
    keep(thread);
    thread->start();
    // Waits only for the launch itself, so the process's id is known here.
    const QString program = adbBinary;
    const QStringList args = arguments();
    qint64 pid = 0;
    QMetaObject::invokeMethod(
        reader, [reader, program, args, &pid] { pid = reader->launch(program, args); }, Qt::BlockingQueuedConnection);
    pid_ = pid;
}

void LogcatStreamer::stop() { release(); }

void LogcatStreamer::release() {
    LogcatReader* reader = std::exchange(reader_, nullptr);
    thread_ = nullptr;
    pid_ = 0;
    ++generation_;
    if (!reader) return;
    disconnect(reader, nullptr, this, nullptr);
    // Waiting here would block the window: the process goes once it has
    // ended, the thread after it.
    QMetaObject::invokeMethod(reader, &LogcatReader::shutdown, Qt::QueuedConnection);
}

void LogcatStreamer::readerEnded(int exitCode, QProcess::ExitStatus status) {
    release();
    const bool stopped = status == QProcess::CrashExit || exitCode == 0;
    emit ended(stopped ? QStringLiteral("Stopped") : QStringLiteral("Disconnected from the phone"));
}

void LogcatStreamer::readerFailed(const QString& reason) {
    release();
    emit ended(QStringLiteral("Couldn't start adb: ") + reason);
}

} // namespace veltrane
