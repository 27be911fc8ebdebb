// The pieces of the emulated phone's mirror server, without an adb server.
#include "phone/ControlMessageDecoder.h"
#include "phone/MirrorServer.h"
#include "phone/PhoneAudioSource.h"
#include "phone/PhoneVideoEncoder.h"
#include "phone/SyntheticPicture.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace veltrane::test {
namespace {

// Strips the spaces so each case can be written one field per group, e.g. "00 01" gives the bytes
// 0x00 and 0x01.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Collects each decoded message's text in order, so one feed's whole result compares as a single
// list.
QStringList texts(const std::vector<ControlMessageDecoder::Message>& messages) {
    QStringList result;
    for (const auto& m : messages) result << m.text;
    return result;
}

// Each case is one whole message and its expected wording; the fields are big-endian, e.g. 0438
// 0924 reads as screen=1080x2340, fffffffb as y=-5, and 8001 as vscroll=-32767 when read signed.
TEST(ControlMessageDecoder, WordsEveryMessageTheServerTakes) {
    struct Case {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {hex("00 01 00000004 00000000 00000000"), "key action=up keycode=4 repeat=0 meta=0"},
        {hex("01 00000003 68c3a9"), "text hé"},
        {hex("02 00 ffffffffffffffff 00000064 fffffffb 0438 0924 ffff 00000001 00000003"),
         "touch action=down pointer=-1 x=100 y=-5 screen=1080x2340 pressure=65535 action-button=1 buttons=3"},
        {hex("03 0000021c 00000492 0438 0924 1fff 8001 00000004"),
         "scroll x=540 y=1170 screen=1080x2340 hscroll=8191 vscroll=-32767 buttons=4"},
        {hex("04 00"), "back-or-screen-on action=down"},
        {hex("05"), "expand-notification-panel"},
        {hex("06"), "expand-settings-panel"},
        {hex("07"), "collapse-panels"},
        {hex("08 01"), "get-clipboard copy-key=1"},
        {hex("09 0000000000000001 01 00000002 6f6b"), "set-clipboard sequence=1 paste=true text=ok"},
        {hex("0a 02"), "set-screen-power-mode mode=2"},
        {hex("0b"), "rotate-device"},
        {hex("0c 0001 0000 0000 00 0002 0501"), "uhid-create id=1 vendor=0 product=0 name= descriptor=0501"},
        {hex("0d 0203 0002 0a0b"), "uhid-input id=515 data=0a0b"},
        {hex("0e 0001"), "uhid-destroy id=1"},
        {hex("0f"), "open-hard-keyboard-settings"},
        {hex("10 03 616263"), "start-app name=abc"},
        {hex("11"), "reset-video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ControlMessageDecoder decoder;
        // Byte by byte: nothing comes out before the message is whole.
        for (qsizetype i = 0; i + 1 < c.bytes.size(); ++i) EXPECT_TRUE(decoder.feed(c.bytes.mid(i, 1)).empty());
        EXPECT_EQ(texts(decoder.feed(c.bytes.right(1))), QStringList{c.text});
    }
}

TEST(ControlMessageDecoder, ReadsMergedMessagesAndStopsAtAnUnknownType) {
    ControlMessageDecoder decoder;
    // The bytes hold 0b (rotate), 08 00 (copy-key 0), 09 with sequence 7, paste 00 and a one-byte
    // text 78, then 12, which is type 18 and unknown; the trailing 0b is never worded.
    const auto messages = decoder.feed(hex("0b 08 00 09 0000000000000007 00 00000001 78 12 0b"));
    EXPECT_EQ(texts(messages),
              (QStringList{"rotate-device", "get-clipboard copy-key=0", "set-clipboard sequence=7 paste=false text=x",
                           "unknown type=18"}));
    EXPECT_EQ(messages[2].sequence, 7u);
    EXPECT_EQ(messages[2].clipboard, QStringLiteral("x"));
    // After an unknown type the decoder stays failed, so even a later well-formed message gives
    // nothing.
    EXPECT_TRUE(decoder.failed());
    EXPECT_TRUE(decoder.feed(hex("0b")).empty());
}

// The cases show both sides scaled by the same ratio and rounded down to multiples of 8, with 0 as
// no limit: 1812 × 1024 / 2176 ≈ 852.7 becomes 848, and 1812 alone becomes 1808. A maxSize above
// the long side leaves 1080x1920 as it is.
TEST(MirrorServer, StreamSizeBringsTheLongestSideToMaxSizeInWholeBlocks) {
    struct Case {
        int width, height, maxSize, expectedWidth, expectedHeight;
    } cases[] = {
        {1812, 2176, 1024, 848, 1024}, {1812, 2176, 0, 1808, 2176}, {904, 2316, 0, 904, 2312},
        {904, 2316, 320, 120, 320},    {1920, 1080, 1280, 1280, 720}, {1080, 1920, 4096, 1080, 1920},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MirrorServer::streamSize(c.width, c.height, c.maxSize), std::pair(c.expectedWidth, c.expectedHeight))
            << c.width << "x" << c.height << " max " << c.maxSize;
}

TEST(SyntheticPicture, BarsMoveLeftAndTheirMiddlesStayInside) {
    // Limited-range BT.709: white is Y 235 and black Y 16, both with neutral chroma 128.
    EXPECT_EQ(SyntheticPicture::yuv709(qRgb(255, 255, 255)), (std::array<std::uint8_t, 3>{235, 128, 128}));
    EXPECT_EQ(SyntheticPicture::yuv709(qRgb(0, 0, 0)), (std::array<std::uint8_t, 3>{16, 128, 128}));
    EXPECT_EQ(SyntheticPicture::yuv709(qRgb(255, 0, 0)), (std::array<std::uint8_t, 3>{63, 102, 240}));
    // For each width and frame, the middle column of every bar must map back to that same bar, so
    // middleOfBar never lands on a neighbour or outside the picture.
    for (int width : {320, 848, 904})
        for (std::int64_t frame : {0, 1, 7, 1000})
            for (int bar = 0; bar < SyntheticPicture::barCount; ++bar)
                EXPECT_EQ(SyntheticPicture::barAt(SyntheticPicture::middleOfBar(bar, width, frame), width, frame), bar)
                    << width << " " << frame << " " << bar;
    // One frame later, every column shows what the column `step` to its right showed.
    EXPECT_EQ(SyntheticPicture::barAt(100, 848, 1), SyntheticPicture::barAt(100 + SyntheticPicture::step, 848, 0));
}

TEST(PhoneVideoEncoder, GivesParameterSetsApartAndAKeyFrameFirst) {
    struct Case {
        QString codec;
        QList<int> types;
    } cases[] = {{QStringLiteral("h264"), {7, 8}}, {QStringLiteral("h265"), {32, 33, 34}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec.toStdString());
        PhoneVideoEncoder encoder(c.codec, 320, 240, 30, 1'000'000);
        const QByteArray sets = encoder.parameterSets();
        QList<int> types;
        // Walks the four-byte Annex-B start codes; the byte after each is the NAL header, whose
        // type is the low 5 bits in H.264 (7 SPS, 8 PPS) and bits 1 to 6 in H.265 (32 VPS, 33 SPS,
        // 34 PPS).
        for (qsizetype i = sets.indexOf(QByteArray("\0\0\0\1", 4)); i >= 0; i = sets.indexOf(QByteArray("\0\0\0\1", 4), i + 4)) {
            const auto header = static_cast<quint8>(sets[i + 4]);
            types << (c.codec == QLatin1String("h265") ? (header >> 1) & 0x3f : header & 0x1f);
        }
        EXPECT_EQ(types, c.types);
        std::vector<PhoneVideoEncoder::Packet> packets;
        for (int frame = 0; frame < 3; ++frame)
            for (auto& packet : encoder.encode(frame)) packets.push_back(packet);
        ASSERT_EQ(packets.size(), 3u); // no delay: one packet a frame
        EXPECT_TRUE(packets[0].keyFrame);
        EXPECT_FALSE(packets[1].keyFrame);
        // At 30 pictures a second, frame 1 lies 1'000'000 / 30 µs in, truncated to 33'333.
        EXPECT_EQ(packets[1].ptsMicros, 33'333);
        EXPECT_TRUE(packets[0].data.startsWith(QByteArray("\0\0", 2)));
    }
    EXPECT_THROW(PhoneVideoEncoder(QStringLiteral("vp9"), 320, 240, 30, 1'000'000), std::runtime_error);
}

// A phone's encoder makes a key frame each second of time: when pictures are
// skipped, fewer pictures lie between key frames, not more time.
TEST(PhoneVideoEncoder, KeyFramesFollowThePicturesTime) {
    for (const QString& codec : {QStringLiteral("h264"), QStringLiteral("h265")}) {
        SCOPED_TRACE(codec.toStdString());
        PhoneVideoEncoder encoder(codec, 320, 240, 30, 1'000'000);
        QList<std::pair<std::int64_t, bool>> keys;
        // Frames are skipped on purpose. A key frame comes once a full second has passed since the
        // last one: frame 31 at 1'033'333 is a key, frame 60 at 2'000'000 is not (only 966'667 µs
        // after it), and frame 61 at 2'033'333 is.
        for (const std::int64_t frame : {0, 1, 2, 29, 31, 45, 60, 61, 95, 96})
            for (const auto& packet : encoder.encode(frame)) keys.append({packet.ptsMicros, packet.keyFrame});
        const QList<std::pair<std::int64_t, bool>> expected = {
            {0, true},          {33'333, false},    {66'666, false},  {966'666, false},  {1'033'333, true},
            {1'500'000, false}, {2'000'000, false}, {2'033'333, true}, {3'166'666, true}, {3'200'000, false}};
        EXPECT_EQ(keys, expected);
    }
}

// AV1 as a phone's encoder gives it: the configuration record (marker and
// version 0x81, profile and level, 4:2:0, then the sequence header OBU) apart,
// pictures as OBUs, a key frame first. SVT-AV1 looks a few pictures ahead.
TEST(PhoneVideoEncoder, GivesAV1AsAConfigurationRecordAndOBUs) {
    PhoneVideoEncoder encoder(QStringLiteral("av1"), 320, 240, 30, 1'000'000);
    const QByteArray record = encoder.parameterSets();
    ASSERT_GE(record.size(), 6);
    // 0x81 carries the marker bit and version 1; the profile sits in the top three bits of the
    // next byte, and the two subsampling bits in byte 2 are both set for 4:2:0.
    EXPECT_EQ(quint8(record[0]), 0x81);
    EXPECT_EQ(quint8(record[1]) >> 5, 0) << "main profile";
    EXPECT_EQ(quint8(record[2]) & 0x0C, 0x0C) << "4:2:0";
    // One OBU: the sequence header (type 1) with its size, to the end.
    EXPECT_EQ((quint8(record[4]) >> 3) & 0x0F, 1);
    ASSERT_TRUE(quint8(record[4]) & 0x02);
    // The size that follows the header is read as one byte and must cover every byte after it.
    EXPECT_EQ(quint8(record[5]), record.size() - 6);

    std::vector<PhoneVideoEncoder::Packet> packets;
    // The encoder holds pictures back for look-ahead, so this keeps feeding, up to 30 frames,
    // until three packets have come out.
    for (int frame = 0; frame < 30 && packets.size() < 3; ++frame)
        for (auto& packet : encoder.encode(frame)) packets.push_back(packet);
    ASSERT_GE(packets.size(), 3u);
    EXPECT_TRUE(packets[0].keyFrame);
    EXPECT_FALSE(packets[1].keyFrame);
    EXPECT_EQ(packets[1].ptsMicros, 33'333);
    // OBUs, not Annex-B: a temporal delimiter (type 2) comes first.
    EXPECT_EQ((quint8(packets[0].data[0]) >> 3) & 0x0F, 2);
}

TEST(PhoneAudioSource, RawSoundIsTheToneIn20MsBlocks) {
    PhoneAudioSource source(QStringLiteral("raw"));
    EXPECT_EQ(source.codecHeader(), QByteArray("raw "));
    EXPECT_TRUE(source.config().isEmpty());
    const auto first = source.next();
    const auto second = source.next();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].ptsMicros, 0);
    EXPECT_EQ(second[0].ptsMicros, 20'000);
    // One 20 ms block at 48 kHz is 960 sample frames, each two channels of 16-bit little-endian
    // samples, so 960 × 2 × 2 = 3840 bytes.
    ASSERT_EQ(first[0].data.size(), 960 * 2 * 2);
    for (int i : {0, 27, 959}) {
        // Each sample frame is 4 bytes, and both channels carry the same tone sample.
        const auto* frame = first[0].data.constData() + i * 4;
        EXPECT_EQ(qFromLittleEndian<qint16>(frame), PhoneAudioSource::sampleAt(i));
        EXPECT_EQ(qFromLittleEndian<qint16>(frame + 2), PhoneAudioSource::sampleAt(i));
    }
    // The second block continues the tone at sample 960, with no restart between blocks.
    EXPECT_EQ(qFromLittleEndian<qint16>(second[0].data.constData()), PhoneAudioSource::sampleAt(960));
    EXPECT_EQ(PhoneAudioSource::sampleAt(0), 0);
    // Only "raw" is accepted here among the shown codecs; an unknown codec throws at construction.
    EXPECT_THROW(PhoneAudioSource(QStringLiteral("aac")), std::runtime_error);
}

} // namespace
} // namespace veltrane::test
