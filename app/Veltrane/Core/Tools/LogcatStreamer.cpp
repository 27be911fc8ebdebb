#include "Veltrane/Core/Tools/LogcatStreamer.h"

#include <QCoreApplication>

namespace veltrane {

LogcatStreamer::LogcatStreamer(QString serial, QObject* parent) : QObject(parent), serial_(std::move(serial)) {
    flushTimer_.setInterval(flushIntervalMs);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, &LogcatStreamer::flush);
}

LogcatStreamer::~LogcatStreamer() { stop(); }

QStringList LogcatStreamer::arguments() const {
    return {QStringLiteral("-s"), serial_,          QStringLiteral("logcat"), QStringLiteral("-v"),
            QStringLiteral("threadtime"), QStringLiteral("-T"), QStringLiteral("500")};
}

void LogcatStreamer::start(const QString& adbBinary) {
    stop();
    auto* process = new QProcess(QCoreApplication::instance());
    process_ = process;
    process->setProgram(adbBinary);
    process->setArguments(arguments());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &LogcatStreamer::readOutput);
    connect(process, &QProcess::finished, this, &LogcatStreamer::finished);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) failedToStart();
    });
    process->start(QIODevice::ReadOnly);
    if (process_) flushTimer_.start();
}

void LogcatStreamer::stop() {
    flushTimer_.stop();
    pending_.clear();
    release();
}

void LogcatStreamer::release() {
    QProcess* process = process_;
    process_ = nullptr;
    if (!process) return;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Waiting here would block the window: the process goes once it has ended.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->terminate();
    QTimer::singleShot(2000, process, [process] { process->kill(); });
}

void LogcatStreamer::readOutput() {
    if (!process_) return;
    const QByteArray bytes = process_->readAllStandardOutput();
    splitter_.feed(bytes, pending_);
}

void LogcatStreamer::flush() {
    if (pending_.isEmpty()) return;
    QStringList batch;
    batch.swap(pending_);
    emit linesReady(batch);
}

void LogcatStreamer::finished(int exitCode, QProcess::ExitStatus status) {
    readOutput();
    // The last line counts even without its line feed.
    splitter_.finish(pending_);
    flushTimer_.stop();
    QPointer<LogcatStreamer> self(this);
    flush();
    if (!self) return;
    release();
    const bool stopped = status == QProcess::CrashExit || exitCode == 0;
    emit ended(stopped ? QStringLiteral("Stopped") : QStringLiteral("Disconnected from the phone"));
}

void LogcatStreamer::failedToStart() {
    if (!process_) return;
    const QString reason = process_->errorString();
    flushTimer_.stop();
    pending_.clear();
    release();
    emit ended(QStringLiteral("Couldn't start adb: ") + reason);
}

} // namespace veltrane
