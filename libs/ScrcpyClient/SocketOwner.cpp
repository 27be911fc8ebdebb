#include "ScrcpyClient/SocketOwner.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>
#include <unistd.h>

namespace veltrane {

namespace {

// Every address as the 16 bytes of its IPv6 form (IPv4 mapped), so a peer
// listed in tcp6 as ::ffff:127.0.0.1 matches 127.0.0.1.
std::optional<Q_IPV6ADDR> normalised(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok) return QHostAddress(QStringLiteral("::ffff:%1").arg(QHostAddress(v4).toString())).toIPv6Address();
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
    return address.toIPv6Address();
}

// "0100007F:84CB": the kernel prints each 32-bit word of the address as a
// number in this machine's byte order, so the word's bytes in memory are the
// address's bytes; the port is a plain number.
struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

std::optional<Endpoint> parseEndpoint(const QByteArray& text) {
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32) return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xFFFF) return std::nullopt;
    quint8 bytes[16] = {};
    const int words = colon / 8;
    for (int i = 0; i < words; ++i) {
        const quint32 word = text.mid(i * 8, 8).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        std::memcpy(bytes + i * 4, &word, 4);
    }
    Endpoint endpoint;
    endpoint.port = static_cast<quint16>(port);
    if (words == 1) {
        quint32 network = 0;
        std::memcpy(&network, bytes, 4);
        endpoint.address = QHostAddress(qFromBigEndian(network));
    } else {
        endpoint.address = QHostAddress(bytes);
    }
    return endpoint;
}

bool same(const QHostAddress& a, const QHostAddress& b) {
    const auto x = normalised(a);
    const auto y = normalised(b);
    return x && y && std::memcmp(x->c, y->c, 16) == 0;
}

} // namespace

std::optional<quint32> SocketOwner::findInTable(const QByteArray& table, const QHostAddress& local, quint16 localPort,
                                                const QHostAddress& peer, quint16 peerPort) {
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local remote st queues timer retransmits uid …
        if (fields.size() < 8) continue;
        const auto own = parseEndpoint(fields[1]);
        const auto remote = parseEndpoint(fields[2]);
        if (!own || !remote) continue;
        if (own->port != peerPort || remote->port != localPort) continue;
        if (!same(own->address, peer) || !same(remote->address, local)) continue;
        bool ok = false;
        const quint32 uid = fields[7].toUInt(&ok);
        if (ok) return uid;
    }
    return std::nullopt;
}

std::optional<quint32> SocketOwner::peerUid(const QHostAddress& local, quint16 localPort, const QHostAddress& peer,
                                            quint16 peerPort) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Files of /proc report no size: read to the end.
        if (const auto uid = findInTable(file.readAll(), local, localPort, peer, peerPort)) return uid;
    }
    return std::nullopt;
}

quint32 SocketOwner::ownUid() { return static_cast<quint32>(geteuid()); }

} // namespace veltrane
