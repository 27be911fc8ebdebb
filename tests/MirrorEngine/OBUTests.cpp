/*
 * Checks the AV1 OBU helpers on hand-built packets. They split a packet into whole units, read a
 * unit's type and payload, detect a key frame from the first payload byte, and add a size field to
 * units that lack one.
 */
#include "MirrorEngine/OBU.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

TEST(OBUTests, SplitsPacketsIntoWholeUnits) {
    struct Case {
        const char* what;
        QByteArray packet;
        QList<QByteArray> units;
    };
    // In a header byte, bits 3 to 6 hold the type, 0x04 flags an extension byte and 0x02 flags a
    // size field after the header. So 12 is type 2 with a size of 0, and 32 is type 6 with a size
    // of 3.
    const Case cases[] = {
        {"delimiter, then a frame with a size field", hex("1200" "3203AABBCC"), {hex("1200"), hex("3203AABBCC")}},
        {"a configuration record's head is skipped", hex("81000C00" "0A020102"), {hex("0A020102")}},
        {"an extension byte before the size", hex("360803AABBCC"), {hex("360803AABBCC")}},
        {"a two-byte size", hex("3281") + hex("01") + QByteArray(129, 'x'), {hex("328101") + QByteArray(129, 'x')}},
        {"a unit without a size runs to the end", hex("1200" "30AABB"), {hex("1200"), hex("30AABB")}},
        {"a unit that runs past the end ends the list", hex("1200" "3205AABB"), {hex("1200")}},
        {"the forbidden bit ends the list", hex("1200" "B200" "1200"), {hex("1200")}},
        {"nothing", QByteArray(), {}},
    };
    // A size is LEB128, seven bits per byte with the low byte first, so 81 01 is 1 + 128 = 129.
    // 3205 claims five payload bytes where only two remain, so the split stops before that unit.
    for (const Case& c : cases) EXPECT_EQ(OBU::split(c.packet), c.units) << c.what;
}

TEST(OBUTests, ReadsTypesPayloadsAndKeyFrames) {
    // 0x0A shifted right by 3 is 1, the sequence header; an empty unit reads as type 0.
    EXPECT_EQ(OBU::type(hex("0A0B")), quint8(OBU::Type::sequenceHeader));
    EXPECT_EQ(OBU::type(hex("1200")), quint8(OBU::Type::temporalDelimiter));
    EXPECT_EQ(OBU::type(QByteArray()), 0);
    // Without a size field the payload is everything after the header; a size longer than the data
    // gives an empty payload.
    EXPECT_EQ(OBU::payload(hex("3203AABBCC")), hex("AABBCC"));
    EXPECT_EQ(OBU::payload(hex("30AABB")), hex("AABB"));
    EXPECT_EQ(OBU::payload(hex("3205AABB")), QByteArray()) << "malformed";

    // show_existing_frame 0 and frame_type 0 (key) in a frame or frame header.
    EXPECT_TRUE(OBU::startsKeyFrame(hex("320110")));
    // Only types 6 (0x32) and 3 (0x1A) qualify. In the payload byte, bit 7 is show_existing_frame
    // and bits 5 and 6 hold the frame type, so 0x30 is type 1.
    EXPECT_TRUE(OBU::startsKeyFrame(hex("1A0110")));
    EXPECT_FALSE(OBU::startsKeyFrame(hex("320130"))) << "inter frame";
    EXPECT_FALSE(OBU::startsKeyFrame(hex("320180"))) << "an existing frame shown again";
    EXPECT_FALSE(OBU::startsKeyFrame(hex("220110"))) << "a tile group";
    EXPECT_FALSE(OBU::startsKeyFrame(hex("3200"))) << "no payload";
}

TEST(OBUTests, SizeFieldIsAddedWhenMissing) {
    // The 0x02 flag is set in the header, so 08 becomes 0A, and the payload length goes after the
    // header and any extension byte. A unit that already has a size comes back unchanged.
    EXPECT_EQ(OBU::withSizeField(hex("08AABB")), hex("0A02AABB"));
    EXPECT_EQ(OBU::withSizeField(hex("0C80AABB")), hex("0E8002AABB")) << "with its extension byte";
    EXPECT_EQ(OBU::withSizeField(hex("0A02AABB")), hex("0A02AABB"));
    const QByteArray large = hex("08") + QByteArray(300, 'y');
    // 300 in LEB128 is AC 02: the low seven bits, 0x2C, with the continuation bit added, then 300
    // >> 7 = 2.
    EXPECT_EQ(OBU::withSizeField(large), hex("0AAC02") + QByteArray(300, 'y'));
    // The rewritten unit splits cleanly from the one after it, which shows that its size covers
    // exactly its payload.
    EXPECT_EQ(OBU::split(OBU::withSizeField(large) + hex("1200")).size(), 2);
}

} // namespace
} // namespace veltrane
