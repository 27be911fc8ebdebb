/*
 * Wraps a QTcpSocket so that coroutines can connect and then read whole lines. The socket's signal
 * handlers set connected_ and finished_, and feed received bytes through the splitter into a
 * queue. Every such change emits changed(). connect() and nextLine() await that signal and
 * re-check the state each time it fires, so one signal serves all waiters. finish() acts once;
 * cancel() also marks the link as cancelled and drops queued lines.
 */
#include "Veltrane/Core/Notifications/BridgeSocket.h"

#include "SharedModels/CancellationError.h"
#include "SharedModels/NetworkError.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>

namespace veltrane {

Q_LOGGING_CATEGORY(bridgeSocketLog, "com.sarnolt.app.notification-bridge")

namespace {
// Bounds each read; the loop keeps reading until the socket is empty.
constexpr qint64 receiveChunk = 65536;
}

BridgeSocket::BridgeSocket(quint16 port, QObject* parent) : QObject(parent), port_(port), socket_(new QTcpSocket(this)) {
    QObject::connect(socket_, &QTcpSocket::connected, this, [this] {
        connected_ = true;
        emit changed();
        readAvailable();
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, this, &BridgeSocket::readAvailable);
    QObject::connect(socket_, &QTcpSocket::disconnected, this, [this] {
        // Queues the last lines before the end is signalled, so readers see them before nothing.
        readAvailable();
        finish();
    });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // Data that came with the end is split first, then the stream ends.
        if (connected_) readAvailable();
        finish();
    });
}

BridgeSocket::~BridgeSocket() = default;

QCoro::Task<void> BridgeSocket::connect() {
    // The object may be deleted while suspended; a deleted object counts as cancelled.
    QPointer<BridgeSocket> self(this);
    socket_->connectToHost(QHostAddress::LocalHost, port_);
    while (self && !self->connected_ && !self->finished_) co_await qCoro(this, &BridgeSocket::changed);
    if (!self || self->cancelled_) throw CancellationError();
    // Finished without connecting and not cancelled means the socket failed.
    if (!self->connected_) throw NetworkError(self->socket_->error(), self->socket_->errorString());
}

QCoro::Task<std::optional<QByteArray>> BridgeSocket::nextLine() {
    QPointer<BridgeSocket> self(this);
    while (self && self->lines_.empty() && !self->finished_) co_await qCoro(this, &BridgeSocket::changed);
    // Lines queued before the end are still handed out; only an empty queue yields nothing.
    if (!self || self->lines_.empty()) co_return std::nullopt;
    QByteArray line = std::move(self->lines_.front());
    self->lines_.pop_front();
    co_return line;
}

void BridgeSocket::send(const QByteArray& line) {
    // Before the connection or after the end, the line is silently dropped.
    if (!connected_ || finished_) return;
    socket_->write(line);
}

void BridgeSocket::cancel() {
    if (finished_) return;
    cancelled_ = true;
    // Cleared so that nextLine returns nothing at once instead of queued lines.
    lines_.clear();
    socket_->abort();
    // If abort triggers the error or disconnect handlers, finish returns early on the second call,
    // so changed is emitted once.
    finish();
}

void BridgeSocket::readAvailable() {
    // After the end no more lines are queued, so nextLine's answer cannot change.
    if (finished_) return;
    bool any = false;
    while (socket_->bytesAvailable() > 0) {
        const QByteArray chunk = socket_->read(receiveChunk);
        if (chunk.isEmpty()) break;
        for (QByteArray& line : splitter_.append(chunk)) {
            lines_.push_back(std::move(line));
            any = true;
        }
        // Comparing the counts logs each new drop once, not once per read.
        if (splitter_.droppedLines() > loggedDrops_) {
            loggedDrops_ = splitter_.droppedLines();
            qCWarning(bridgeSocketLog, "bridge: dropped a line longer than %lld bytes from port %u",
                      static_cast<long long>(BridgeLineSplitter::maxLineLength), unsigned(port_));
        }
    }
    // One signal per batch of lines, and none when a read completed no line.
    if (any) emit changed();
}

void BridgeSocket::finish() {
    if (finished_) return;
    finished_ = true;
    emit changed();
}

} // namespace veltrane
