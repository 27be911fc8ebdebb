/*
 * Wraps an accepted socket in state that every copy and every waiting receive or send coroutine
 * shares, so the socket outlives dropped handles while an operation waits. Both operations loop:
 * check the closed flag, finish with what the socket already holds, otherwise suspend on the
 * shared waiters until the socket signals. close() sets the flag before handing the socket to the
 * waiters, so any loop that resumes afterwards throws the cancellation error.
 */
#include "ScrcpyClient/ScrcpySocket.h"

#include "SharedModels/NetworkError.h"
#include "SharedModels/SocketWaiters.h"

#include <QTcpSocket>

namespace veltrane {

namespace {

struct DeleteLater {
    void operator()(QTcpSocket* socket) const {
        // Aborting first drops the connection at once, though the object itself is freed later
        // from the event loop.
        socket->abort();
        socket->deleteLater();
    }
};

} // namespace

struct ScrcpySocket::Shared {
    std::unique_ptr<QTcpSocket, DeleteLater> socket;
    bool closed = false;
    SocketWaiters waiters;
};

namespace {

using SharedPtr = std::shared_ptr<ScrcpySocket::Shared>;

NetworkError cancelledError() {
    return NetworkError(QAbstractSocket::OperationError, QStringLiteral("connection cancelled"));
}

// The peer ended its side; what it sent before stays readable.
bool peerEnded(const QTcpSocket& socket) {
    return socket.state() == QAbstractSocket::UnconnectedState
        || socket.error() == QAbstractSocket::RemoteHostClosedError;
}

void throwIfFailed(const QTcpSocket& socket) {
    const auto error = socket.error();
    if (error != QAbstractSocket::UnknownSocketError && error != QAbstractSocket::RemoteHostClosedError)
        throw NetworkError(error, socket.errorString());
}

QCoro::Task<QByteArray> receiveOn(SharedPtr s, qint64 n) {
    // Zero or negative n returns empty without touching the socket, even after close().
    if (n < 1) co_return QByteArray();
    for (;;) {
        if (s->closed) throw cancelledError();
        QTcpSocket& socket = *s->socket;
        if (socket.bytesAvailable() >= n) co_return socket.read(n);
        throwIfFailed(socket);
        // For n=76 with 40 bytes buffered and the peer gone, this returns those 40.
        if (peerEnded(socket)) co_return socket.readAll();
        co_await s->waiters.wait();
    }
}

QCoro::Task<void> sendOn(SharedPtr s, QByteArray bytes) {
    if (s->closed) throw cancelledError();
    QTcpSocket& socket = *s->socket;
    // A partial write counts as failure; otherwise the loop waits until the buffer drains.
    if (socket.write(bytes) != bytes.size()) throw NetworkError(socket.error(), socket.errorString());
    while (socket.bytesToWrite() > 0) {
        if (s->closed) throw cancelledError();
        throwIfFailed(socket);
        if (socket.state() != QAbstractSocket::ConnectedState)
            throw NetworkError(QAbstractSocket::RemoteHostClosedError, QStringLiteral("The remote host closed the connection"));
        co_await s->waiters.wait();
    }
}

} // namespace

ScrcpySocket::ScrcpySocket(QTcpSocket* socket) : shared_(std::make_shared<Shared>()) {
    // Detached from its parent, so only the unique_ptr deletes it.
    socket->setParent(nullptr);
    shared_->socket.reset(socket);
    SocketWaiters::connect(socket, shared_, &Shared::waiters);
}

QCoro::Task<QByteArray> ScrcpySocket::receive(qint64 n) { return receiveOn(shared_, n); }
QCoro::Task<void> ScrcpySocket::send(QByteArray bytes) { return sendOn(shared_, std::move(bytes)); }

void ScrcpySocket::close() {
    if (shared_->closed) return;
    shared_->closed = true;
    shared_->waiters.abort(*shared_->socket);
}

bool ScrcpySocket::isClosed() const { return shared_->closed; }

} // namespace veltrane
