/*
 * Runs the adb process on the reader's thread. Its standard output goes through the splitter into
 * pending_, and the timer emits pending_ as one batch each interval. done_ marks the process as
 * gone, whether by a failed start or by finishing, so the end is handled once. stopping_, set by
 * shutdown(), lets gone() quit the thread, so the thread ends only once both have happened, in
 * either order.
 */
#include "Veltrane/Core/Tools/LogcatReader.h"

#include <QThread>

namespace veltrane {

// The timer is a child of the reader, so moveToThread carries it to the reader's thread as well.
LogcatReader::LogcatReader(int flushIntervalMs) : flushTimer_(this) {
    flushTimer_.setInterval(flushIntervalMs);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, &LogcatReader::flush);
}

qint64 LogcatReader::launch(const QString& program, const QStringList& arguments) {
    process_ = new QProcess(this);
    process_->setProgram(program);
    process_->setArguments(arguments);
    process_->setStandardErrorFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyReadStandardOutput, this, &LogcatReader::read);
    connect(process_, &QProcess::finished, this, &LogcatReader::processEnded);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is handled here. done_ keeps it from running twice or after the
        // process has finished.
        if (error != QProcess::FailedToStart || done_) return;
        done_ = true;
        flushTimer_.stop();
        pending_.clear();
        emit failedToStart(process_->errorString());
        gone();
    });
    process_->start(QIODevice::ReadOnly);
    // done_ is already set when the failure handler ran during start().
    if (done_) return 0;
    flushTimer_.start();
    return process_->processId();
}

void LogcatReader::shutdown() {
    stopping_ = true;
    flushTimer_.stop();
    // With no process running, the thread can end at once.
    if (done_ || !process_ || process_->state() == QProcess::NotRunning) {
        done_ = true;
        gone();
        return;
    }
    process_->terminate();
    QTimer::singleShot(2000, this, [this] {
        if (process_ && process_->state() != QProcess::NotRunning) process_->kill();
    });
}

void LogcatReader::read() {
    const QByteArray bytes = process_->readAllStandardOutput();
    splitter_.feed(bytes, pending_);
}

void LogcatReader::flush() {
    if (pending_.isEmpty()) return;
    QStringList batch;
    batch.swap(pending_);
    emit lines(batch);
}

void LogcatReader::processEnded(int exitCode, QProcess::ExitStatus status) {
    if (done_) return;
    done_ = true;
    // Takes the output still unread before the last line is closed.
    read();
    // The last line counts even without its line feed.
    splitter_.finish(pending_);
    flushTimer_.stop();
    flush();
    emit ended(exitCode, status);
    gone();
}

void LogcatReader::gone() {
    if (stopping_) thread()->quit();
}

} // namespace veltrane
