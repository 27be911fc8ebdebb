#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace veltrane::test {

// Plays the mirror server's side of the reverse tunnel: connects to the
// listening port once per socket, one after another, as the server does.
class ServerPeer {
public:
    // Connects, waits until connected, sends `first` and lets the acceptor
    // take the connection before returning it.
    QTcpSocket& connect(quint16 port, const QByteArray& first = {});
    // Whether the other end has closed connection i.
    bool closedByUs(std::size_t i);

    // The video socket's 76-byte header.
    static QByteArray videoHeader(const QByteArray& name, quint32 codecId, quint32 width, quint32 height);

private:
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
};

} // namespace veltrane::test
