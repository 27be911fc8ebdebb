/*
 * Turns sample inputs into seeded, repeatable variants for the mutation tests. A Mutator holds one
 * 64-bit state that next advances, and every random choice is drawn from it through below, so the
 * same seed gives the same inputs in the same order. mutate stacks one to four edits made by
 * mutateOnce on a copy of the sample. One of those edits writes a prepared extreme value over a
 * length field, and the LengthField factories build those values from the field's offset, its
 * encoding and the limits a caller adds. describeInput turns an input into the text a failing test
 * reports.
 */
#include "Mutator.h"

#include <QString>
#include <QtEndian>

#include <limits>

namespace veltrane::test {

namespace {

template <typename T>
QByteArray littleEndian(T value) {
    QByteArray bytes(sizeof(T), '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

template <typename T>
QByteArray bigEndian(T value) {
    QByteArray bytes(sizeof(T), '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Returns 0, 1, the two values around half the maximum, the maximum less one and the maximum, then
// the caller's limits. For quint16 that is 0, 1, 32767, 32768, 65534 and 65535.
template <typename T>
QList<T> extremeValues(std::initializer_list<T> limits) {
    constexpr T max = std::numeric_limits<T>::max();
    QList<T> values{0, 1, static_cast<T>(max / 2), static_cast<T>(max / 2 + 1), static_cast<T>(max - 1), max};
    values.append(limits);
    return values;
}

// Bytes that parsers treat specially: zero, the ends of signed and unsigned
// bytes, line ends, separators, digits and the letters of start codes.
constexpr char specialBytes[] = {0, 1, 0x7f, char(0x80), char(0xff), '\n', '\r', '\t', ' ', '0', '9', 'f', ':', '{', '}', '#'};

} // namespace

// Each extreme becomes four little-endian bytes, and all of them are written at the same offset.
// Passing a parser's own limit and the limit plus one tests both sides of that bound.
LengthField LengthField::le32(qsizetype offset, std::initializer_list<quint32> limits) {
    LengthField field{offset, {}};
    for (quint32 value : extremeValues(limits)) field.extremes.append(littleEndian(value));
    return field;
}

LengthField LengthField::be32(qsizetype offset, std::initializer_list<quint32> limits) {
    LengthField field{offset, {}};
    for (quint32 value : extremeValues(limits)) field.extremes.append(bigEndian(value));
    return field;
}

// Uses the 16-bit extremes, so the list starts 0, 1, 32767, 32768 before the caller's limits.
LengthField LengthField::be16(qsizetype offset, std::initializer_list<quint16> limits) {
    LengthField field{offset, {}};
    for (quint16 value : extremeValues(limits)) field.extremes.append(bigEndian(value));
    return field;
}

// Four-character values for a hex length field: the valid range ends in both letter cases, signs,
// a prefix, non-hex letters, blanks, zero bytes and non-ASCII bytes.
LengthField LengthField::hex4(qsizetype offset) {
    return LengthField{offset, {"0000", "0001", "7fff", "8000", "fffe", "ffff", "FFFF", "-001", "-fff", "+001", "+fff",
                                "0x10", "zzzz", "    ", QByteArray(4, '\0'), "\xff\xff\xff\xff"}};
}

// Adds a fixed step to the state, then mixes the result, so the output depends only on the seed
// and the number of calls.
std::uint64_t Mutator::next() {
    // splitmix64: small, fast and the same on every platform.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The bound must not be zero, because the modulo would divide by it. This is why each edit that
// draws a position checks for an empty input first.
quint32 Mutator::below(quint32 bound) { return static_cast<quint32>(next() % bound); }

QByteArray Mutator::mutate(const Sample& sample) {
    QByteArray bytes = sample.bytes;
    // Mostly one change, sometimes a few on top of each other.
    const quint32 roll = below(20);
    // Rolls 0 to 11 give one change, 12 to 16 give two, 17 and 18 give three and 19 gives four, so
    // the odds are 60, 25, 10 and 5 percent.
    const int changes = roll < 12 ? 1 : roll < 17 ? 2 : roll < 19 ? 3 : 4;
    for (int i = 0; i < changes; ++i) mutateOnce(bytes, sample.fields);
    return bytes;
}

void Mutator::mutateOnce(QByteArray& bytes, const QList<LengthField>& fields) {
    // The size is read once, before the single edit this call makes.
    const auto size = static_cast<quint32>(bytes.size());
    switch (below(7)) {
    case 0: // flip a few bits
        if (size == 0) break;
        for (quint32 n = 1 + below(4); n > 0; --n) {
            const quint32 at = below(size);
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
        }
        break;
    case 1: // cut the input short
        if (size == 0) break;
        bytes.truncate(below(size));
        break;
    case 2: { // insert bytes: random, special or a copy of the input's own
        const quint32 at = below(size + 1);
        // One time in four up to 256 bytes are inserted, otherwise up to 16. The inner draw is 0
        // to 255 or 0 to 15, plus one.
        const quint32 count = 1 + below(below(4) == 0 ? 256 : 16);
        QByteArray inserted;
        const quint32 kind = below(3);
        for (quint32 i = 0; i < count; ++i) {
            if (kind == 0 || size == 0) inserted.append(static_cast<char>(below(256)));
            else if (kind == 1) inserted.append(specialBytes[below(sizeof specialBytes)]);
            else inserted.append(bytes[below(size)]);
        }
        bytes.insert(at, inserted);
        break;
    }
    case 3: // remove a slice
        if (size == 0) break;
        {
            const quint32 at = below(size);
            // Removes between one and 32 bytes and never goes past the end: at most size minus at.
            bytes.remove(at, 1 + below(std::min<quint32>(size - at, 32)));
        }
        break;
    case 4: // repeat a slice somewhere
        if (size == 0) break;
        {
            const quint32 from = below(size);
            // The copied slice is one to 64 bytes long and stays within the input. It may be
            // inserted at any position from 0 to size, the end included.
            const QByteArray slice = bytes.mid(from, 1 + below(std::min<quint32>(size - from, 64)));
            bytes.insert(below(size + 1), slice);
        }
        break;
    case 5: { // a length field at an extreme
        if (fields.isEmpty()) {
            // No fields known: a 32-bit word of either byte order anywhere.
            if (size < 4) break;
            // Built once, on first use. Both hold the 32-bit extremes with no extra limits.
            static const LengthField anyLittle = LengthField::le32(0);
            static const LengthField anyBig = LengthField::be32(0);
            const LengthField& field = below(2) ? anyLittle : anyBig;
            // The position is at most size minus 4, so the four bytes always lie inside the input.
            bytes.replace(below(size - 3), 4, field.extremes[below(static_cast<quint32>(field.extremes.size()))]);
            break;
        }
        const LengthField& field = fields[below(static_cast<quint32>(fields.size()))];
        const QByteArray& value = field.extremes[below(static_cast<quint32>(field.extremes.size()))];
        // An earlier cut in the same mutate call can leave the field's offset past the end; then
        // the edit is skipped instead of growing the input.
        if (field.offset + value.size() > bytes.size()) break;
        bytes.replace(field.offset, value.size(), value);
        break;
    }
    // Only draw 6 reaches this branch, because below(7) yields 0 to 6.
    default: // one byte of a special value
        if (size == 0) break;
        bytes[below(size)] = specialBytes[below(sizeof specialBytes)];
        break;
    }
}

QString describeInput(int number, const QByteArray& input) {
    // At most 4096 bytes are shown in hex. The byte count and a trailing ellipsis show when the
    // input was longer.
    const QByteArray shown = input.left(4096).toHex();
    return QStringLiteral("input %1 (%2 bytes): %3%4")
        .arg(number)
        .arg(input.size())
        .arg(QString::fromLatin1(shown), input.size() > 4096 ? QStringLiteral("…") : QString());
}

} // namespace veltrane::test
