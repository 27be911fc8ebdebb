#include "MirrorEngine/VTDecoder.h"

#include "MirrorEngine/NALU.h"
#include "MirrorEngine/OBU.h"
#include "FrameLog.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/Caught.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "media/ClipEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace veltrane {

// Reaches the decoder's private steps and its session state.
class VTDecoderTestAccess {
public:
    static QList<QByteArray> filter(const VTDecoder& d, const QList<QByteArray>& units) {
        QList<QByteArray> kept;
        for (const QByteArrayView unit : d.filterPictureNalus(VTDecoder::Units(units.begin(), units.end())))
            kept.append(unit.toByteArray());
        return kept;
    }
    static int pictureThreads(VTDecoder::Codec codec, qint64 lumaSamples, int processors) {
        return VTDecoder::pictureThreads(codec, lumaSamples, processors);
    }
    static void buildFormat(const VTDecoder& d) { (void)d.buildFormatDescription(); }
    // What the decoding thread does when the codec context fails for good.
    static void breakSession(VTDecoder& d) { d.markSessionFailed(); }
};

namespace {

using test::ClipEncoder;
using test::FrameLog;
using Codec = VTDecoder::Codec;

ClipEncoder::Codec clipCodec(Codec codec) {
    switch (codec) {
    case Codec::h264: return ClipEncoder::Codec::h264;
    case Codec::h265: return ClipEncoder::Codec::h265;
    case Codec::av1: break;
    }
    return ClipEncoder::Codec::av1;
}

const char* codecName(Codec codec) { return codec == Codec::h264 ? "H264" : codec == Codec::h265 ? "H265" : "AV1"; }

// A picture packet without the parameter sets (AV1: sequence header) that an
// encoder may put before a key frame.
QByteArray withoutParameterSets(Codec codec, const QByteArray& packet) {
    QByteArray out;
    if (codec == Codec::av1) {
        for (const QByteArray& obu : OBU::split(packet))
            if (OBU::type(obu) != quint8(OBU::Type::sequenceHeader)) out += obu;
        return out;
    }
    for (const QByteArray& unit : NALU::split(packet)) {
        const quint8 type = codec == Codec::h264 ? NALU::avcType(unit) : NALU::hevcType(unit);
        const bool set = codec == Codec::h264 ? type == 7 || type == 8 : type >= 32 && type <= 34;
        if (!set) out += QByteArray::fromHex("00000001") + unit;
    }
    return out;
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
    rig.feed(ClipEncoder::Packet{withoutParameterSets(GetParam(), packets[1].data), packets[1].ptsUs, false, true});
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
        // A random-access picture, no sets before it.
        rig.feed(ClipEncoder::Packet{withoutParameterSets(GetParam(), second.clip(1)[1].data), 0, false, true});
        EXPECT_EQ(rig.settledCount(), viaReset ? 3u : 4u) << (viaReset ? "reset" : "failed session");
        EXPECT_EQ(rig.decoder.sessionsCreated(), viaReset ? 1 : 2);
    }
}

// Every picture leaves the decoder before the next packet comes: nothing is
// held back, whatever the codec and its threads.
TEST_P(VTDecoderCodecTest, EachPictureLeavesBeforeTheNextPacket) {
    ClipEncoder encoder(clipCodec(GetParam()), 320, 240);
    const auto packets = encoder.clip(8);
    DecoderRig rig(GetParam());
    rig.feed(packets[0]);
    for (int i = 1; i < packets.size(); ++i) {
        rig.feed(packets[i]);
        EXPECT_EQ(rig.settledCount(), std::size_t(i)) << "after picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VTDecoderCodecTest, ::testing::Values(Codec::h264, Codec::h265, Codec::av1),
                         [](const auto& info) { return codecName(info.param); });

// A phone's picture decodes on one thread, however the encoder cut it
// (slices, wavefront rows, tiles): one core keeps it within a picture
// interval. The pictures decode alike either way.
TEST(VTDecoderTests, APhonesPictureDecodesOnOneThreadHoweverItIsCut) {
    using Layout = ClipEncoder::Layout;
    struct Case {
        Codec codec;
        Layout layout;
    };
    const Case cases[] = {
        {Codec::h264, Layout::oneSlice},  {Codec::h264, Layout::fourSlices},    {Codec::h265, Layout::oneSlice},
        {Codec::h265, Layout::fourSlices}, {Codec::h265, Layout::wavefront},    {Codec::av1, Layout::encoderDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << codecName(c.codec) << " layout " << int(c.layout));
        ClipEncoder encoder(clipCodec(c.codec), 640, 480, 60, 4'000'000, false, c.layout);
        DecoderRig rig(c.codec);
        EXPECT_EQ(rig.decoder.threading(), (VTDecoder::Threading{})) << "no session yet";
        rig.feedAll(encoder.clip(4));
        EXPECT_TRUE(rig.decoder.hasSession());
        EXPECT_EQ(rig.decoder.threading(), (VTDecoder::Threading{}));
        const auto frames = rig.log.entries();
        ASSERT_EQ(frames.size(), 4u);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(lumaOf(frames[i].frame, 480, 400), ClipEncoder::lumaAt(480, 400, 640, 480, i), 8);
    }
}

// Threads only for a picture whose decode on one core would not fit in a
// picture interval at 60 fps: H.265 wavefront rows then take three or more
// (a second thread mostly waits on the row above), AV1 as many as intervals
// it needs; four at most, never more than the machine has.
TEST(VTDecoderTests, OnlyAPictureTooLargeForOneCoreTakesThreads) {
    const struct {
        Codec codec;
        qint64 samples;
        int processors;
        int threads;
    } cases[] = {
        {Codec::h265, 0, 8, 1},              // size unknown
        {Codec::h265, 640 * 480, 8, 1},
        {Codec::h265, 1080 * 2400, 8, 1},    // a phone's screen
        {Codec::h265, 1808 * 2176, 8, 1},    // a foldable's inner screen
        {Codec::h265, 1440 * 3200, 8, 3},    // past one interval: three, not two
        {Codec::h265, 3840 * 2160, 8, 3},
        {Codec::h265, 7680 * 4320, 64, 4},   // never past four
        {Codec::h265, 3840 * 2160, 2, 1},    // two would gain nothing
        {Codec::h265, 3840 * 2160, 3, 3},
        {Codec::av1, 1808 * 2176, 8, 1},
        {Codec::av1, 3840 * 2160, 8, 2},
        {Codec::av1, 7680 * 4320, 8, 4},
        {Codec::av1, 7680 * 4320, 2, 2},     // never past the processors
        {Codec::av1, 3840 * 2160, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VTDecoderTestAccess::pictureThreads(c.codec, c.samples, c.processors), c.threads)
            << codecName(c.codec) << " " << c.samples << " samples on " << c.processors << " processors";
}

// The picture size is read from the stream's own sequence parameter set
// (H.265) or sequence header (AV1).
TEST(VTDecoderTests, ThreadedStreamsTakeTheirThreadsFromThePictureSize) {
    const int processors = std::max(1, int(std::thread::hardware_concurrency()));
    if (processors < 3) GTEST_SKIP() << "needs three processors to tell the sizes apart";
    const struct {
        Codec codec;
        int width;
        int height;
        VTDecoder::Threading threading;
    } cases[] = {{Codec::h265, 1808, 2176, {}},
                 {Codec::h265, 3840, 2160, {3, true}},
                 {Codec::av1, 1808, 2176, {}},
                 {Codec::av1, 3840, 2160, {2, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << codecName(c.codec) << " " << c.width << "x" << c.height);
        ClipEncoder encoder(clipCodec(c.codec), c.width, c.height, 60, 4'000'000, false,
                            c.codec == Codec::h265 ? ClipEncoder::Layout::wavefront
                                                   : ClipEncoder::Layout::encoderDefault);
        DecoderRig rig(c.codec);
        rig.feedAll(encoder.clip(2));
        EXPECT_EQ(rig.decoder.threading(), c.threading);
        EXPECT_EQ(rig.log.entries().size(), 2u);
    }
}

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

// A decoder whose oldest waiting picture came more than half a second ago
// skips to the newest random-access picture rather than letting the delay
// grow; that picture is shown even when it waited too long itself, so every
// skip ends with a picture. It counts what it skipped and logs each fall once.
TEST(VTDecoderTests, FallingBehindSkipsToTheNewestRandomAccessPicture) {
    test::LogCapture logs("com.sarnolt.app.decoder");
    ClipEncoder encoder(ClipEncoder::Codec::h264, 160, 120);
    const auto packets = encoder.clip(130); // random access at pictures 0, 60 and 120
    ASSERT_TRUE(packets[1].isKeyframe && packets[61].isKeyframe && packets[121].isKeyframe);
    ASSERT_FALSE(packets[62].isKeyframe);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    FrameLog log;
    std::atomic<qint64> now = 0; // each packet arrives at its picture's time
    VTDecoder decoder(
        VTDecoder::Codec::h264,
        [&](const PixelBuffer& frame, MediaTime pts) {
            if (log.count() == 0) { // the decoding thread stalls on the first picture
                entered.set_value();
                released.wait();
            }
            log.add(frame, pts);
        },
        [&] { return now.load(); });
    const auto feed = [&](const ClipEncoder::Packet& p) {
        now = p.ptsUs;
        decoder.feed(p.data, MediaTime::microseconds(p.ptsUs), p.isConfig);
    };
    feed(packets[0]);
    feed(packets[1]);
    entered.get_future().wait();
    for (int i = 2; i <= 101; ++i) feed(packets[i]);
    release.set_value();
    decoder.waitForAsynchronousFrames();
    for (int i = 102; i < packets.size(); ++i) feed(packets[i]);
    decoder.waitForAsynchronousFrames();

    // Picture 0 stalls; 1 to 31 wait until picture 32 comes more than 0.5 s
    // after them, so they, 32 and the pictures up to the key frame 60 go. 60
    // to 90 wait likewise until 91: the key frame 60 stays, alone, and is
    // shown once the decoder runs again; the pictures after it go until the
    // key frame 120.
    const auto frames = log.entries();
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames[0].pts, MediaTime::microseconds(0));
    EXPECT_EQ(frames[1].pts, MediaTime::microseconds(60 * 1'000'000LL / 60));
    for (int i = 2; i < 12; ++i) EXPECT_EQ(frames[i].pts, MediaTime::microseconds((118 + i) * 1'000'000LL / 60));
    EXPECT_EQ(decoder.skippedPictures(), 118u);
    EXPECT_EQ(decoder.fallBehindEpisodes(), 2u);
    EXPECT_EQ(logs.lines(QStringLiteral("warning")),
              (QStringList{QStringLiteral("decoding fell 516 ms behind: skipping 32 pictures to the next key frame"),
                           QStringLiteral("decoding fell 516 ms behind: skipping 31 pictures to the next key frame")}));
}

// The pictures' own times jump when the phone skips pictures or its screen
// stands still; pictures that arrive together are no sign of a decoder
// behind, however far apart their times are.
TEST(VTDecoderTests, JumpsInThePicturesTimesSkipNothing) {
    ClipEncoder encoder(ClipEncoder::Codec::h264, 160, 120);
    const auto packets = encoder.clip(30);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    FrameLog log;
    ManualClock clock;
    VTDecoder decoder(
        VTDecoder::Codec::h264,
        [&](const PixelBuffer& frame, MediaTime pts) {
            if (log.count() == 0) {
                entered.set_value();
                released.wait();
            }
            log.add(frame, pts);
        },
        [&] { return qint64(std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch()).count()); });
    const auto timeOf = [](int i) { return i * 1'000'000LL / 60 + (i >= 10 ? 5'000'000 : 0); };
    decoder.feed(packets[0].data, MediaTime::microseconds(0), true);
    decoder.feed(packets[1].data, MediaTime::microseconds(timeOf(0)), false);
    entered.get_future().wait();
    for (int i = 1; i < 30; ++i) {
        clock.advance(std::chrono::milliseconds(1));
        decoder.feed(packets[i + 1].data, MediaTime::microseconds(timeOf(i)), false);
    }
    release.set_value();
    decoder.waitForAsynchronousFrames();

    const auto frames = log.entries();
    ASSERT_EQ(frames.size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(frames[i].pts, MediaTime::microseconds(timeOf(i)));
    EXPECT_EQ(decoder.skippedPictures(), 0u);
    EXPECT_EQ(decoder.fallBehindEpisodes(), 0u);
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
