/*
 * Reads AV1 OBU headers and rewrites them. readHeader is the one parser, shared by split, which
 * walks a packet OBU by OBU, and payload, which reads a single one; startsKeyFrame builds on type
 * and payload, and withSizeField writes a header that carries a size field.
 */
#include "MirrorEngine/OBU.h"

namespace veltrane::OBU {

namespace {

struct Header {
    quint8 type = 0;
    qsizetype headerLength = 0; // header, extension and size field
    qsizetype payloadLength = 0;
};

// Reads the OBU header at `at`; false when it is malformed or runs past `end`.
bool readHeader(const quint8* b, qsizetype at, qsizetype end, Header& out) {
    // An empty range has no header byte to read.
    if (at >= end) return false;
    const quint8 first = b[at];
    if (first & 0x80) return false; // forbidden bit
    // Type in bits 3 to 6: 0x32 gives type 6 (frame), with a size field and no extension.
    out.type = (first >> 3) & 0x0F;
    const bool extension = first & 0x04;
    const bool hasSize = first & 0x02;
    qsizetype pos = at + 1 + (extension ? 1 : 0);
    // Fails when the extension byte would lie past the end.
    if (pos > end) return false;
    if (!hasSize) {
        out.headerLength = pos - at;
        // Without a size field the payload runs to the end of the range.
        out.payloadLength = end - pos;
        return true;
    }
    // The size is LEB128, seven bits per byte, low group first, at most eight bytes: AC 02 gives
    // 44 + 2·128 = 300.
    quint64 size = 0;
    for (int i = 0;; ++i) {
        if (i == 8 || pos >= end) return false;
        const quint8 byte = b[pos++];
        size |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) break;
    }
    // A declared size larger than the bytes left makes the header malformed.
    if (size > quint64(end - pos)) return false;
    out.headerLength = pos - at;
    out.payloadLength = qsizetype(size);
    return true;
}

} // namespace

QList<QByteArray> split(const QByteArray& packet) {
    QList<QByteArray> units;
    const auto* b = reinterpret_cast<const quint8*>(packet.constData());
    const qsizetype n = packet.size();
    // A configuration record: marker 1 and version 1 in its first byte.
    qsizetype at = n >= 4 && b[0] == 0x81 ? 4 : 0;
    while (at < n) {
        Header header;
        // A malformed unit stops the walk; the units before it are kept.
        if (!readHeader(b, at, n, header)) break;
        const qsizetype length = header.headerLength + header.payloadLength;
        units.append(packet.mid(at, length));
        at += length;
    }
    return units;
}

// Reads the type bits without checking the rest of the header.
quint8 type(const QByteArray& obu) { return obu.isEmpty() ? 0 : (quint8(obu[0]) >> 3) & 0x0F; }

QByteArray payload(const QByteArray& obu) {
    Header header;
    if (!readHeader(reinterpret_cast<const quint8*>(obu.constData()), 0, obu.size(), header)) return {};
    return obu.mid(header.headerLength, header.payloadLength);
}

bool startsKeyFrame(const QByteArray& obu) {
    const quint8 t = type(obu);
    if (t != quint8(Type::frame) && t != quint8(Type::frameHeader)) return false;
    const QByteArray body = payload(obu);
    // show_existing_frame (1 bit) 0, then frame_type (2 bits) KEY_FRAME (0).
    return !body.isEmpty() && (quint8(body[0]) & 0xE0) == 0;
}

QByteArray withSizeField(const QByteArray& obu) {
    // An empty OBU or one that has a size field already comes back unchanged.
    if (obu.isEmpty() || (quint8(obu[0]) & 0x02)) return obu;
    const qsizetype headerLength = (quint8(obu[0]) & 0x04) ? 2 : 1;
    // A header whose extension flag is set but whose extension byte is missing comes back
    // unchanged.
    if (obu.size() < headerLength) return obu;
    QByteArray out = obu.left(headerLength);
    out[0] = char(quint8(out[0]) | 0x02);
    quint64 size = quint64(obu.size() - headerLength);
    // The loop writes at least one byte, so an empty payload gets size 00; a payload of 300 bytes
    // gets AC 02.
    do {
        quint8 byte = size & 0x7F;
        size >>= 7;
        if (size) byte |= 0x80;
        out.append(char(byte));
    } while (size);
    out.append(obu.mid(headerLength));
    return out;
}

} // namespace veltrane::OBU
