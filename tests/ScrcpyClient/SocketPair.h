#pragma once

#include "ScrcpyClient/ScrcpySocket.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace veltrane::test {

// Our end of a loopback connection as a ScrcpySocket, and the peer that
// plays the mirror server on the other end.
class SocketPair {
public:
    SocketPair();

    ScrcpySocket& ours() { return *ours_; }
    QTcpSocket& peer() { return *peer_; }

    // Sends from the peer and waits until the bytes have left it.
    void send(const QByteArray& bytes);
    // Sends one byte at a time, each in its own turn of the event loop, so
    // that the reader sees the bytes arrive in many small pieces.
    void trickle(const QByteArray& bytes);
    // The peer ends the stream.
    void closePeer();
    // Everything our side has sent that the peer has received so far.
    QByteArray receivedByPeer();

private:
    QTcpServer server_;
    std::unique_ptr<QTcpSocket> peer_;
    std::optional<ScrcpySocket> ours_;
    QByteArray received_;
};

} // namespace veltrane::test
