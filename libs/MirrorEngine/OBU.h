#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace veltrane {

// AV1 helpers: the mirror server sends AV1 as open bitstream units (OBUs) in
// the low-overhead format, each with its header and a size field; the
// configuration packet is the codec's configuration record (four bytes, the
// first 0x81, then the sequence header OBU).
namespace OBU {

enum class Type : quint8 {
    sequenceHeader = 1,
    temporalDelimiter = 2,
    frameHeader = 3,
    tileGroup = 4,
    metadata = 5,
    frame = 6,
    redundantFrameHeader = 7,
    tileList = 8,
    padding = 15,
};

// The OBUs of a packet, each whole (header, size field, payload). A
// configuration record has its four-byte head skipped. An OBU without a size
// field runs to the end of the packet. A unit with its forbidden bit set or
// one that runs past the end ends the list: what follows cannot be trusted.
QList<QByteArray> split(const QByteArray& packet);

// The type of an OBU from its header; 0 for an empty one.
quint8 type(const QByteArray& obu);
// The payload of a whole OBU (after its header and size field); empty when
// the OBU is malformed.
QByteArray payload(const QByteArray& obu);
// Whether the OBU is a frame or frame header that starts a key frame
// (show_existing_frame 0, frame_type KEY_FRAME).
bool startsKeyFrame(const QByteArray& obu);
// The OBU with a size field in its header, so that other units may follow
// it; an OBU that has one is returned as it is.
QByteArray withSizeField(const QByteArray& obu);

} // namespace OBU

} // namespace veltrane
