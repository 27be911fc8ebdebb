#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <optional>

namespace veltrane {

// Annex-B helpers: the mirror server sends H.264 and H.265 as units behind
// start codes (00 00 01 or 00 00 00 01).
namespace NALU {

enum class HEVCType : quint8 { vpsNut = 32, spsNut = 33, ppsNut = 34 };
enum class AVCType : quint8 { sps = 7, pps = 8 };

// A raw value outside the cases makes no value.
std::optional<HEVCType> hevcTypeFromRaw(quint8 raw);
std::optional<AVCType> avcTypeFromRaw(quint8 raw);

// The units of an Annex-B byte string, without their start codes. Bytes before
// the first start code are dropped; two adjacent start codes give an empty unit.
QList<QByteArray> split(const QByteArray& annexB);
// The same units as views into the input, which must outlive them.
QList<QByteArrayView> splitViews(QByteArrayView annexB);

// Every unit of the input, each behind its length as 4 bytes big-endian.
QByteArray annexBToAVCC(const QByteArray& annexB);

// The unit type by each codec's rule; 0 for an empty unit.
quint8 hevcType(QByteArrayView unit);
quint8 avcType(QByteArrayView unit);

} // namespace NALU

} // namespace veltrane
