#include "MirrorEngine/VTDecoder.h"

#include "MirrorEngine/NALU.h"
#include "FrameLog.h"
#include "SharedModels/SarnoltError.h"
#include "Support/Caught.h"
#include "Support/QtPrinters.h"
#include "media/ClipEncoder.h"

#include <gtest/gtest.h>

#include <future>

namespace veltrane {

// Reaches the decoder's private steps and its session state.
class VTDecoderTestAccess {
public:
    static QList<QByteArray> filter(const VTDecoder& d, const QList<QByteArray>& units) { return d.filterPictureNalus(units); }
    static void buildFormat(const VTDecoder& d) { (void)d.buildFormatDescription(); }
    // What the decoding thread does when the codec context fails for good.
    static void breakSession(VTDecoder& d) { d.markSessionFailed(); }
};

namespace {

using test::ClipEncoder;
using test::FrameLog;
using Codec = VTDecoder::Codec;

ClipEncoder::Codec clipCodec(Codec codec) {
    return codec == Codec::h264 ? ClipEncoder::Codec::h264 : ClipEncoder::Codec::h265;
}

struct DecoderRig {
    explicit DecoderRig(Codec codec)
        : decoder(codec, [this](const PixelBuffer& frame, MediaTime pts) { log.add(frame, pts); }) {}
    void feed(const ClipEncoder::Packet& p) { decoder.feed(p.data, MediaTime::microseconds(p.ptsUs), p.isConfig); }
    void feedAll(const QList<ClipEncoder::Packet>& packets) {
        for (const auto& p : packets) feed(p);
        decoder.waitForAsynchronousFrames();
    }
    std::size_t settledCount() {
        decoder.waitForAsynchronousFrames();
        return log.count();
    }
    FrameLog log;
    VTDecoder decoder;
};

quint8 lumaOf(const PixelBuffer& frame, int x, int y) { return frame.plane(0)[y * frame.stride(0) + x]; }

class VTDecoderCodecTest : public ::testing::TestWithParam<Codec> {};

TEST_P(VTDecoderCodecTest, DecodesEveryPictureWithItsTimeAndContent) {
    ClipEncoder encoder(clipCodec(GetParam()), 320, 240);
    DecoderRig rig(GetParam());
    rig.feedAll(encoder.clip(10));

    const auto frames = rig.log.entries();
    ASSERT_EQ(frames.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const PixelBuffer& frame = frames[i].frame;
        EXPECT_EQ(frame.width(), 320);
        EXPECT_EQ(frame.height(), 240);
        EXPECT_EQ(frames[i].pts, MediaTime::microseconds(i * 1'000'000LL / 60));
        for (const auto& [x, y] : {std::pair{80, 60}, std::pair{240, 60}, std::pair{80, 180}, std::pair{240, 180}})
            EXPECT_NEAR(lumaOf(frame, x, y), ClipEncoder::lumaAt(x, y, 320, 240, i), 8) << "picture " << i;
        EXPECT_NEAR(frame.plane(1)[0], 128, 4);
    }
    EXPECT_EQ(rig.decoder.sessionsCreated(), 1);
}

TEST_P(VTDecoderCodecTest, PictureBeforeTheParameterSetsIsDroppedQuietly) {
    ClipEncoder encoder(clipCodec(GetParam()), 320, 240);
    const auto packets = encoder.clip(3);
    DecoderRig rig(GetParam());
    rig.feed(packets[1]);
    EXPECT_EQ(rig.settledCount(), 0u);
    EXPECT_FALSE(rig.decoder.hasSession());

    rig.feed(packets[0]);
    rig.feed(packets[1]);
    EXPECT_EQ(rig.settledCount(), 1u);
}

TEST_P(VTDecoderCodecTest, ConfigurationPacketHoldingASliceDecodesNothing) {
    ClipEncoder encoder(clipCodec(GetParam()), 320, 240);
    const auto packets = encoder.clip(1);
    DecoderRig rig(GetParam());
    rig.decoder.feed(packets[0].data + packets[1].data, MediaTime::microseconds(0), true);
    EXPECT_EQ(rig.settledCount(), 0u);
    EXPECT_FALSE(rig.decoder.hasSession());

    // Its sets were kept: the picture alone now decodes.
    rig.feed(packets[1]);
    EXPECT_EQ(rig.settledCount(), 1u);
}

TEST_P(VTDecoderCodecTest, SameSetsKeepTheSessionChangedSetsRebuildIt) {
    ClipEncoder small(clipCodec(GetParam()), 320, 240);
    ClipEncoder large(clipCodec(GetParam()), 480, 272);
    ASSERT_NE(small.config(), large.config());
    DecoderRig rig(GetParam());
    rig.feedAll(small.clip(2));
    ASSERT_TRUE(rig.decoder.hasSession());

    rig.feed(ClipEncoder::Packet{small.config(), 0, true, false});
    EXPECT_TRUE(rig.decoder.hasSession());
    EXPECT_EQ(rig.decoder.sessionsCreated(), 1);

    const auto next = large.clip(2);
    rig.feed(next[0]);
    EXPECT_FALSE(rig.decoder.hasSession()) << "a changed set drops the session at once";
    rig.feedAll(next.mid(1));
    EXPECT_EQ(rig.decoder.sessionsCreated(), 2);
    const auto frames = rig.log.entries();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].frame.width(), 480);
    EXPECT_EQ(frames[3].frame.height(), 272);
}

// After a failed session the decoder rebuilds from the sets it holds, so the
// next random-access picture shows without the phone sending its sets again;
// reset() instead forgets them.
TEST_P(VTDecoderCodecTest, FailedSessionRebuildsFromTheStoredSetsButResetForgetsThem) {
    for (const bool viaReset : {false, true}) {
        ClipEncoder first(clipCodec(GetParam()), 320, 240);
        ClipEncoder second(clipCodec(GetParam()), 320, 240);
        ASSERT_EQ(first.config(), second.config()) << "the same settings give the same sets";
        DecoderRig rig(GetParam());
        rig.feedAll(first.clip(3));
        ASSERT_EQ(rig.log.count(), 3u);

        if (viaReset) rig.decoder.reset();
        else VTDecoderTestAccess::breakSession(rig.decoder);
        rig.feed(second.clip(1)[1]); // a random-access picture, no sets before it
        EXPECT_EQ(rig.settledCount(), viaReset ? 3u : 4u) << (viaReset ? "reset" : "failed session");
        EXPECT_EQ(rig.decoder.sessionsCreated(), viaReset ? 1 : 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VTDecoderCodecTest, ::testing::Values(Codec::h264, Codec::h265),
                         [](const auto& info) { return info.param == Codec::h264 ? "H264" : "H265"; });

TEST(VTDecoderTests, H265NeedsAllThreeSetsAndTakesInlineSetsWithTheSlice) {
    ClipEncoder encoder(ClipEncoder::Codec::h265, 320, 240);
    const auto packets = encoder.clip(1);
    QByteArray vps, spsAndPps;
    for (const QByteArray& unit : NALU::split(packets[0].data)) {
        const QByteArray coded = QByteArray::fromHex("00000001") + unit;
        if (NALU::hevcType(unit) == 32) vps += coded;
        else spsAndPps += coded;
    }
    ASSERT_FALSE(vps.isEmpty());

    DecoderRig rig(VTDecoder::Codec::h265);
    rig.decoder.feed(spsAndPps, MediaTime::microseconds(0), true);
    rig.feed(packets[1]);
    EXPECT_EQ(rig.settledCount(), 0u);
    EXPECT_FALSE(rig.decoder.hasSession());
    const auto error = test::caught<SarnoltError>([&] { VTDecoderTestAccess::buildFormat(rig.decoder); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Decoder error: HEVC parameter sets incomplete"));

    rig.decoder.feed(vps + packets[1].data, MediaTime::microseconds(0), false);
    EXPECT_EQ(rig.settledCount(), 1u);
}

TEST(VTDecoderTests, H264FormatNeedsBothSets) {
    VTDecoder decoder(VTDecoder::Codec::h264, {});
    decoder.feed(QByteArray::fromHex("0000000167640028AC"), MediaTime::microseconds(0), true);
    const auto error = test::caught<SarnoltError>([&] { VTDecoderTestAccess::buildFormat(decoder); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SarnoltError::Kind::decoder);
    EXPECT_EQ(error->message(), QStringLiteral("H.264 parameter sets incomplete"));
}

TEST(VTDecoderTests, ParameterSetsAndSupplementalInformationNeverReachTheDecoder) {
    const QByteArray empty;
    struct Case {
        VTDecoder::Codec codec;
        QList<QByteArray> units;
        QList<QByteArray> kept;
    };
    const QByteArray h265PrefixSei = QByteArray::fromHex("4E01AA"), h265SuffixSei = QByteArray::fromHex("5001BB"),
                     h265Slice = QByteArray::fromHex("2601CC"), h265Sets[] = {QByteArray::fromHex("4001"),
                                                                              QByteArray::fromHex("4201"),
                                                                              QByteArray::fromHex("4401")};
    const QByteArray h264Aud = QByteArray::fromHex("09F0"), h264Sei = QByteArray::fromHex("0605"),
                     h264Slice = QByteArray::fromHex("658880"), h264Sps = QByteArray::fromHex("6742"),
                     h264Pps = QByteArray::fromHex("68CE");
    const Case cases[] = {
        {VTDecoder::Codec::h265, {h265PrefixSei, h265SuffixSei, h265Slice}, {h265SuffixSei, h265Slice}},
        {VTDecoder::Codec::h265, {h265Sets[0], h265Sets[1], h265Sets[2], empty, h265Slice}, {empty, h265Slice}},
        {VTDecoder::Codec::h264, {h264Aud, h264Sei, h264Slice}, {h264Aud, h264Slice}},
        {VTDecoder::Codec::h264, {h264Sps, h264Pps, h264Slice}, {h264Slice}},
    };
    for (const Case& c : cases) {
        VTDecoder decoder(c.codec, {});
        EXPECT_EQ(VTDecoderTestAccess::filter(decoder, c.units), c.kept);
    }
}

// A decoder more than a second behind drops what waits and starts again at
// the next random-access picture, rather than letting the delay grow.
TEST(VTDecoderTests, FallingBehindSkipsToTheNextRandomAccessPicture) {
    ClipEncoder encoder(ClipEncoder::Codec::h264, 160, 120);
    const auto packets = encoder.clip(130); // random access at pictures 0, 60 and 120
    ASSERT_TRUE(packets[1].isKeyframe && packets[61].isKeyframe && packets[121].isKeyframe);
    ASSERT_FALSE(packets[62].isKeyframe);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    FrameLog log;
    VTDecoder decoder(VTDecoder::Codec::h264, [&](const PixelBuffer& frame, MediaTime pts) {
        if (log.count() == 0) { // the decoding thread stalls on the first picture
            entered.set_value();
            released.wait();
        }
        log.add(frame, pts);
    });
    const auto feed = [&](const ClipEncoder::Packet& p) {
        decoder.feed(p.data, MediaTime::microseconds(p.ptsUs), p.isConfig);
    };
    feed(packets[0]);
    feed(packets[1]);
    entered.get_future().wait();
    for (int i = 2; i < packets.size(); ++i) feed(packets[i]);
    release.set_value();
    decoder.waitForAsynchronousFrames();

    const auto frames = log.entries();
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(frames[0].pts, MediaTime::microseconds(0));
    for (int i = 1; i < 11; ++i) EXPECT_EQ(frames[i].pts, MediaTime::microseconds((119 + i) * 1'000'000LL / 60));
}

TEST(VTDecoderTests, NoPictureArrivesAfterReset) {
    ClipEncoder encoder(ClipEncoder::Codec::h264, 640, 480);
    const auto packets = encoder.clip(30);
    DecoderRig rig(VTDecoder::Codec::h264);
    for (const auto& p : packets) rig.feed(p);
    rig.decoder.reset();
    const std::size_t atReset = rig.log.count();
    EXPECT_LE(atReset, 30u);
    rig.decoder.waitForAsynchronousFrames();
    EXPECT_EQ(rig.log.count(), atReset);
    EXPECT_FALSE(rig.decoder.hasSession());
}

} // namespace
} // namespace veltrane
