/*
 * Builds a connected loopback pair: a QTcpServer listens on a free port, peer_ connects to it, and
 * the accepted socket is wrapped as ours_. send, trickle and closePeer act on the peer and pump
 * the event loop until the bytes or the close have gone out, while receivedByPeer gathers what
 * ours_ has written.
 */
#include "SocketPair.h"

#include "TestSupport/RunTask.h"

#include <QCoreApplication>

#include <stdexcept>

namespace veltrane::test {

SocketPair::SocketPair() : peer_(std::make_unique<QTcpSocket>()) {
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
    peer_->connectToHost(QHostAddress::LocalHost, server_.serverPort());
    // Both conditions are needed, since the server can hold the pending connection before the peer
    // reports itself connected, or the other way round.
    if (!processEventsUntil([&] { return server_.hasPendingConnections() && peer_->state() == QAbstractSocket::ConnectedState; }))
        throw std::runtime_error("no connection");
    ours_.emplace(server_.nextPendingConnection());
}

void SocketPair::send(const QByteArray& bytes) {
    peer_->write(bytes);
    processEventsUntil([&] { return peer_->bytesToWrite() == 0; });
}

void SocketPair::trickle(const QByteArray& bytes) {
    for (char byte : bytes) {
        send(QByteArray(1, byte));
        // A turn of the event loop for the reader to take what came.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
}

void SocketPair::closePeer() {
    peer_->disconnectFromHost();
    processEventsUntil([&] { return peer_->state() == QAbstractSocket::UnconnectedState; });
}

QByteArray SocketPair::receivedByPeer() {
    QCoreApplication::processEvents();
    // readAll drains the peer's buffer, so each call appends to received_ and returns every byte
    // received so far, not only the new ones.
    received_.append(peer_->readAll());
    return received_;
}

} // namespace veltrane::test
