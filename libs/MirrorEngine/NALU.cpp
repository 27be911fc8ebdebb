/*
 * Splits Annex-B byte strings into units by scanning for start codes, turns them into
 * length-prefixed form and reads unit types from a unit's first byte. splitViews does the one
 * scan; split copies its views into owned arrays and annexBToAVCC is built on split, so all three
 * drop bytes before the first start code in the same way.
 */
#include "MirrorEngine/NALU.h"

namespace veltrane::NALU {

// Only the three parameter-set types have a case; every other type number gives no value.
std::optional<HEVCType> hevcTypeFromRaw(quint8 raw) {
    switch (raw) {
    case 32: return HEVCType::vpsNut;
    case 33: return HEVCType::spsNut;
    case 34: return HEVCType::ppsNut;
    default: return std::nullopt;
    }
}

std::optional<AVCType> avcTypeFromRaw(quint8 raw) {
    switch (raw) {
    case 7: return AVCType::sps;
    case 8: return AVCType::pps;
    default: return std::nullopt;
    }
}

// Example: 00 00 01 AA 00 00 00 01 BB gives a code at 0 (start 3), a one-byte step at 3 since byte
// 5 is zero, a four-byte code at 4 that closes unit AA, and BB as the tail.
QList<QByteArrayView> splitViews(QByteArrayView annexB) {
    QList<QByteArrayView> units;
    const auto* b = reinterpret_cast<const quint8*>(annexB.data());
    const qsizetype n = annexB.size();
    qsizetype i = 0;
    qsizetype start = -1;
    while (i < n) {
        qsizetype codeLength = 0;
        // The 4-byte code first, so its leading zero never ends up in the unit before it.
        if (i + 3 < n && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1)
            codeLength = 4;
        else if (i + 2 < n && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            codeLength = 3;
        else {
            // Neither here nor at the next two bytes can a code begin when
            // the third byte is not zero: every code has zeros at both.
            i += i + 2 < n && b[i + 2] != 0 ? 3 : 1;
            continue;
        }
        // Nothing is appended for the first code, so bytes before it are lost; a code right after
        // another gives i equal to start and thus an empty unit.
        if (start >= 0) units.append(annexB.sliced(start, i - start));
        start = i + codeLength;
        i = start;
    }
    // A start code at the very end leaves start equal to n, so no empty unit is added for it.
    if (start >= 0 && start < n) units.append(annexB.sliced(start));
    return units;
}

QList<QByteArray> split(const QByteArray& annexB) {
    QList<QByteArray> units;
    for (const QByteArrayView unit : splitViews(annexB)) units.append(unit.toByteArray());
    return units;
}

QByteArray annexBToAVCC(const QByteArray& annexB) {
    QByteArray out;
    // Four-byte codes become four-byte lengths, so the reserve fits them exactly; each three-byte
    // code adds one byte more.
    out.reserve(annexB.size());
    for (const QByteArray& unit : split(annexB)) {
        const auto length = static_cast<quint32>(unit.size());
        // Most significant byte first: a unit of 300 bytes gets 00 00 01 2C.
        out.append(static_cast<char>(length >> 24));
        out.append(static_cast<char>(length >> 16));
        out.append(static_cast<char>(length >> 8));
        out.append(static_cast<char>(length));
        out.append(unit);
    }
    return out;
}

quint8 hevcType(QByteArrayView unit) {
    if (unit.isEmpty()) return 0;
    // Bits 1 to 6 of the first byte: 0x40 gives 32, the VPS type.
    return static_cast<quint8>((static_cast<quint8>(unit[0]) >> 1) & 63);
}

quint8 avcType(QByteArrayView unit) {
    if (unit.isEmpty()) return 0;
    // The low five bits: 0x67 gives 7, the SPS type.
    return static_cast<quint8>(static_cast<quint8>(unit[0]) & 31);
}

} // namespace veltrane::NALU
