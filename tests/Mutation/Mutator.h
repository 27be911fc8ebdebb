#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <initializer_list>

namespace veltrane::test {

// A field of a valid input that says how long something is, and the values
// it is set to when a mutation takes it to an extreme.
struct LengthField {
    qsizetype offset = 0;
    QList<QByteArray> extremes;

    // 32-bit little- and big-endian words, 16-bit and 8-bit ones: zero, one,
    // the signed and unsigned limits, and the `limits` given (typically a
    // parser's bound and one past it).
    static LengthField le32(qsizetype offset, std::initializer_list<quint32> limits = {});
    static LengthField be32(qsizetype offset, std::initializer_list<quint32> limits = {});
    static LengthField be16(qsizetype offset, std::initializer_list<quint16> limits = {});
    // Four hexadecimal digits, as the adb server writes lengths, with signs,
    // upper case and things that are no number at all.
    static LengthField hex4(qsizetype offset);
};

// A valid input and its length fields.
struct Sample {
    QByteArray bytes;
    QList<LengthField> fields;
};

// Seeded mutations of valid inputs: bit flips, truncation, insertion,
// removal, repetition, bytes of special values, length fields set to
// extremes, one to four of them stacked. The same seed gives the same inputs
// on every run, so a failure names the input that can be replayed.
class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : state_(seed ? seed : 1) {}

    QByteArray mutate(const Sample& sample);

    // A number in [0, bound); bound > 0.
    quint32 below(quint32 bound);

private:
    std::uint64_t next();
    void mutateOnce(QByteArray& bytes, const QList<LengthField>& fields);

    std::uint64_t state_;
};

// An input as a failure message shows it: its number and its bytes in hex.
QString describeInput(int number, const QByteArray& input);

} // namespace veltrane::test
