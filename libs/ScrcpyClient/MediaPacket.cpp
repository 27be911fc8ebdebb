/*
 * Reads and writes media packets with a 12-byte header. read takes the header, checks the
 * announced size against the caller's limit, then takes exactly that many payload bytes; encode
 * builds the same layout.
 */
#include "ScrcpyClient/MediaPacket.h"

#include "SharedModels/SarnoltError.h"

#include <QtEndian>

namespace veltrane {

namespace {

QCoro::Task<QByteArray> receiveExact(ScrcpySocket& socket, qint64 n, const QString& closedMessage) {
    QByteArray bytes = co_await socket.receive(n);
    if (bytes.size() < n) throw SarnoltError::scrcpyProtocol(closedMessage);
    co_return bytes;
}

} // namespace

QCoro::Task<MediaPacket> MediaPacket::read(ScrcpySocket socket, Limits limits) {
    const QByteArray header = co_await receiveExact(socket, headerSize, limits.closedMessage);
    const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
    MediaPacket packet;
    packet.flagsAndTime = qFromBigEndian<quint64>(bytes);
    // The size sits at byte 8, right after the 64-bit flags-and-time word.
    const quint32 size = qFromBigEndian<quint32>(bytes + 8);
    // A corrupt size must not make us wait for, and hold, gigabytes.
    if (size > limits.maxPayload)
        throw SarnoltError::scrcpyProtocol(QStringLiteral("%1 packet of %2 bytes exceeds the limit of %3 bytes")
                                               .arg(limits.kind)
                                               .arg(size)
                                               .arg(limits.maxPayload));
    packet.payload = co_await receiveExact(socket, size, limits.closedMessage);
    co_return packet;
}

QByteArray MediaPacket::encode(quint64 flagsAndTime, const QByteArray& payload) {
    // The two writes below overwrite the whole header, so it need not be zeroed first.
    QByteArray bytes(headerSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    qToBigEndian<quint64>(flagsAndTime, out);
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), out + 8);
    // A 5-byte payload yields 17 bytes: the 12-byte header plus the payload.
    return bytes + payload;
}

} // namespace veltrane
