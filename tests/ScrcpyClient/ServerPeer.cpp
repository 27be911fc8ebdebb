/*
 * Drives loopback client sockets that stand in for the mirror server. connect opens each socket,
 * waits for it to connect, pushes an optional first payload and keeps the socket in sockets_, so
 * closedByUs can later index sockets in connection order. videoHeader builds the fixed header
 * bytes a video socket begins with.
 */
#include "ServerPeer.h"

#include "TestSupport/RunTask.h"

#include <QCoreApplication>
#include <QtEndian>

#include <stdexcept>

namespace veltrane::test {

QTcpSocket& ServerPeer::connect(quint16 port, const QByteArray& first) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    // Throwing here keeps a failed socket out of sockets_, so the indices closedByUs takes still
    // count only connections that succeeded.
    if (!processEventsUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }))
        throw std::runtime_error("the peer could not connect");
    if (!first.isEmpty()) {
        socket->write(first);
        processEventsUntil([&] { return socket->bytesToWrite() == 0; });
    }
    // One more event pass gives the listening side a turn to take the connection and the payload
    // before the caller goes on.
    QCoreApplication::processEvents();
    sockets_.push_back(std::move(socket));
    return *sockets_.back();
}

bool ServerPeer::closedByUs(std::size_t i) {
    if (i >= sockets_.size()) return false;
    QTcpSocket& socket = *sockets_[i];
    return processEventsUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
}

QByteArray ServerPeer::videoHeader(const QByteArray& name, quint32 codecId, quint32 width, quint32 height) {
    // Truncates or pads the name with zero bytes to exactly 64, so "ab" becomes 2 letters and 62
    // zeros; three big-endian 4-byte words follow, 64 + 12 = 76 bytes.
    QByteArray header = name.leftJustified(64, '\0', true);
    for (quint32 value : {codecId, width, height}) {
        uchar bytes[4];
        qToBigEndian(value, bytes);
        header.append(reinterpret_cast<const char*>(bytes), 4);
    }
    return header;
}

} // namespace veltrane::test
