/*
 * Checks the Annex B helpers against hex test vectors. They split a byte stream at its three- and
 * four-byte start codes, rewrite it with four-byte length prefixes, and read unit types by the
 * H.264 and HEVC header rules.
 */
#include "MirrorEngine/NALU.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces that group the bytes
// in these vectors do no harm.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

struct SplitCase {
    const char* name;
    const char* input;
    QList<QByteArray> units;
};

TEST(NALUTests, SplitVectors) {
    const SplitCase cases[] = {
        {"four- and three-byte codes", "00000001 67AA 000001 68BB", {hex("67AA"), hex("68BB")}},
        {"bytes before the first code dropped", "1122 000001 65", {hex("65")}},
        {"adjacent codes give an empty unit", "000001 000001 65", {QByteArray(), hex("65")}},
        {"code at the very end adds nothing", "000001 65 000001", {hex("65")}},
        {"no leading code gives no unit", "65 000001", {}},
        {"zero before a four-byte code stays", "000001 65 00 00000001 66", {hex("6500"), hex("66")}},
        {"empty input", "", {}},
        {"no start code at all", "6588AA00", {}},
    };
    for (const SplitCase& c : cases) {
        // The spaces are stripped before decoding, so each case string is read only as its bytes.
        const QByteArray input = QByteArray::fromHex(QByteArray(c.input).replace(' ', ""));
        EXPECT_EQ(NALU::split(input), c.units) << c.name;
    }
}

TEST(NALUTests, AnnexBToAVCCPrefixesEveryUnitWithItsLength) {
    // Each unit gets its length as a four-byte big-endian prefix: 67AA is 2 bytes and 68BBCC is 3,
    // and the empty unit between adjacent start codes becomes a zero length.
    EXPECT_EQ(NALU::annexBToAVCC(hex("00000001 67AA 000001 68BBCC 000001 000001 65")),
              hex("00000002 67AA 00000003 68BBCC 00000000 00000001 65"));
    // Bytes with no start code make no unit, so nothing is written.
    EXPECT_TRUE(NALU::annexBToAVCC(hex("1122")).isEmpty());
}

TEST(NALUTests, UnitTypesByEachCodecsRule) {
    // HEVC takes bits 1 to 6 of the first byte: 0x40 shifted right once is 32, 0x42 gives 33 and
    // 0x4E gives 39.
    EXPECT_EQ(NALU::hevcType(hex("4001")), 32);
    EXPECT_EQ(NALU::hevcType(hex("4201")), 33);
    EXPECT_EQ(NALU::hevcType(hex("4E01")), 39);
    // H.264 takes the low five bits: 0x67 & 0x1F is 7, 0x68 gives 8 and 0x65 gives 5.
    EXPECT_EQ(NALU::avcType(hex("67")), 7);
    EXPECT_EQ(NALU::avcType(hex("68")), 8);
    EXPECT_EQ(NALU::avcType(hex("65")), 5);
    // An empty unit reads as type 0 instead of failing.
    EXPECT_EQ(NALU::hevcType(QByteArray()), 0);
    EXPECT_EQ(NALU::avcType(QByteArray()), 0);
}

TEST(NALUTests, RawValuesOutsideTheCasesMakeNoValue) {
    // The raw values tested here convert only for the parameter-set types; 35 and the AVC value 5
    // give no enum value.
    EXPECT_EQ(NALU::hevcTypeFromRaw(32), NALU::HEVCType::vpsNut);
    EXPECT_EQ(NALU::hevcTypeFromRaw(33), NALU::HEVCType::spsNut);
    EXPECT_EQ(NALU::hevcTypeFromRaw(34), NALU::HEVCType::ppsNut);
    EXPECT_EQ(NALU::hevcTypeFromRaw(35), std::nullopt);
    EXPECT_EQ(NALU::avcTypeFromRaw(7), NALU::AVCType::sps);
    EXPECT_EQ(NALU::avcTypeFromRaw(8), NALU::AVCType::pps);
    EXPECT_EQ(NALU::avcTypeFromRaw(5), std::nullopt);
}

} // namespace
} // namespace veltrane
