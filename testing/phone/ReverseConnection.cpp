/*
 * Tracks one connection that the phone made through a reverse tunnel, shared between the test's
 * thread and the phone's thread under one mutex. The phone either calls refuse, or calls bind to
 * attach a PhoneStream. After bind, the stream's opened, dataReceived and closed signals move
 * state_ from connecting to open, and then to closed or refused. Writes and closes from the test
 * are either kept in pending_ while connecting or posted as queued calls to the stream's thread,
 * so the test's thread never calls the stream directly.
 */
#include "phone/ReverseConnection.h"

#include "phone/PhoneStream.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace veltrane::test {

ReverseConnection::ReverseConnection(QString phoneSocket) : phoneSocket_(std::move(phoneSocket)) {}

ReverseConnection::State ReverseConnection::state() const {
    QMutexLocker lock(&mutex_);
    return state_;
}

QString ReverseConnection::target() const {
    QMutexLocker lock(&mutex_);
    return target_;
}

QByteArray ReverseConnection::received() const {
    QMutexLocker lock(&mutex_);
    return received_;
}

QByteArray ReverseConnection::takeReceived() {
    QMutexLocker lock(&mutex_);
    // Hands over the buffer and leaves it empty, so a later call returns only bytes that arrived
    // after this one.
    return std::exchange(received_, {});
}

void ReverseConnection::write(QByteArray bytes) {
    QMutexLocker lock(&mutex_);
    if (closeRequested_) return;
    // Bytes written before the stream opens are kept here; onOpened sends them ahead of any write
    // made after it.
    if (state_ == State::connecting) {
        pending_ += bytes;
        return;
    }
    // After refuse or onClosed, stream_ is null and the state is no longer open, so the bytes are
    // dropped.
    if (state_ != State::open || !stream_) return;
    PhoneStream* stream = stream_;
    // The lambda captures the pointer and the bytes by value, since the lock is released before
    // the queued call runs on the stream's thread.
    QMetaObject::invokeMethod(stream, [stream, bytes] { stream->write(bytes); }, Qt::QueuedConnection);
}

void ReverseConnection::close() {
    QMutexLocker lock(&mutex_);
    if (closeRequested_) return;
    closeRequested_ = true;
    // With no stream yet, only the flag is kept; onOpened reads it and closes after sending what
    // was pending.
    if (!stream_) return;
    PhoneStream* stream = stream_;
    // A stream still connecting is aborted; an open one is closed.
    if (state_ == State::connecting)
        QMetaObject::invokeMethod(stream, [stream] { stream->abort(); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(stream, [stream] { stream->close(); }, Qt::QueuedConnection);
}

void ReverseConnection::bind(PhoneStream* stream, const QString& target) {
    {
        QMutexLocker lock(&mutex_);
        stream_ = stream;
        target_ = target;
    }
    // The stream keeps this object alive for as long as it may report to it.
    auto self = shared_from_this();
    // Each lambda holds self and has the stream as its context, so the connections and the shared
    // pointer go away with the stream.
    QObject::connect(stream, &PhoneStream::opened, stream, [self] { self->onOpened(); });
    QObject::connect(stream, &PhoneStream::dataReceived, stream,
                     [self](const QByteArray& bytes) { self->onData(bytes); });
    QObject::connect(stream, &PhoneStream::closed, stream, [self] { self->onClosed(); });
}

void ReverseConnection::refuse() {
    QMutexLocker lock(&mutex_);
    state_ = State::refused;
    stream_ = nullptr;
}

void ReverseConnection::onOpened() {
    QByteArray pending;
    bool closeNow = false;
    PhoneStream* stream = nullptr;
    {
        QMutexLocker lock(&mutex_);
        state_ = State::open;
        pending = std::exchange(pending_, {});
        closeNow = closeRequested_;
        stream = stream_;
    }
    // A refuse or close that cleared stream_ first leaves nothing to write to.
    if (!stream) return;
    // Already on the phone's thread: write directly, ahead of anything the
    // test posts from now on.
    stream->write(pending);
    if (closeNow) stream->close();
}

void ReverseConnection::onData(const QByteArray& bytes) {
    QMutexLocker lock(&mutex_);
    received_ += bytes;
}

void ReverseConnection::onClosed() {
    QMutexLocker lock(&mutex_);
    // Closing before ever opening means the server never connected, which counts as refused.
    state_ = state_ == State::connecting ? State::refused : State::closed;
    stream_ = nullptr;
}

} // namespace veltrane::test
