#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>

#include <optional>

namespace veltrane {

// Who owns the far end of a loopback TCP connection. On Linux the kernel
// lists every TCP socket of this network namespace, with its owner's uid, in
// /proc/net/tcp and /proc/net/tcp6; the peer's socket is the one whose local
// address is our connection's peer and whose remote address is our end.
struct SocketOwner {
    // The uid of the socket at `peer`:`peerPort` connected to
    // `local`:`localPort`; nothing when neither table lists it (the peer is
    // gone, or is not on this machine).
    static std::optional<quint32> peerUid(const QHostAddress& local, quint16 localPort, const QHostAddress& peer,
                                          quint16 peerPort);

    // The same lookup in the text of one table (/proc/net/tcp or tcp6).
    static std::optional<quint32> findInTable(const QByteArray& table, const QHostAddress& local, quint16 localPort,
                                              const QHostAddress& peer, quint16 peerPort);

    // This program's user, as the kernel records it on its sockets.
    static quint32 ownUid();
};

} // namespace veltrane
