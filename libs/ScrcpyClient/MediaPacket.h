#pragma once

#include "ScrcpyClient/ScrcpySocket.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace veltrane {

// The wire form of one media packet: 8 bytes of flags and time, a 4-byte
// size, then the payload, integers big-endian.
struct MediaPacket {
    static constexpr int headerSize = 12;

    quint64 flagsAndTime = 0;
    QByteArray payload;

    // What the stream reader is told about its socket.
    struct Limits {
        QString closedMessage; // the error when the peer ends the stream
        QString kind;          // "video" or "audio", for the size error
        quint32 maxPayload = 0;
    };

    // Reads one packet. The end of the stream, also mid-packet, throws
    // scrcpyProtocol with `closedMessage`; a size above `maxPayload` throws
    // scrcpyProtocol before anything is allocated for it.
    static QCoro::Task<MediaPacket> read(ScrcpySocket socket, Limits limits);

    // The bytes of a packet as the server writes them.
    static QByteArray encode(quint64 flagsAndTime, const QByteArray& payload);
};

} // namespace veltrane
