/*
 * Tests AudioRenderer, which takes packets of one AudioCodec and turns them into interleaved
 * stereo floats. It hands these to the PCM tap and queues them for an SDL output, which it starts
 * on the first block. Raw packets are 16-bit little-endian stereo. Compressed ones come from
 * encodeTone, which runs an FFmpeg encoder to make a configuration packet followed by tone
 * packets. Other tests cover the bounded queue, pause and resume, retries timed by a ManualClock
 * when the output will not open, rebuilding the decoder on a new configuration, and a child
 * process that runs short of address space.
 */
#include "MirrorEngine/AudioRenderer.h"

#include "SharedModels/SarnoltError.h"
#include "TestSupport/Caught.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

namespace veltrane {
namespace {

using namespace std::chrono_literals;

// Sound the way the phone's server sends it: a configuration packet (the
// encoder's header) and then one packet per encoded block of a 440 Hz tone.
struct EncodedSound {
    QByteArray config;
    QList<QByteArray> packets;
};

// Encodes `blocks` blocks of a 0.5-amplitude 440 Hz tone at 48 kHz stereo in the encoder's first
// sample format. It throws if the encoder is missing, will not open, or wants a format other than
// planar float or interleaved 16-bit.
EncodedSound encodeTone(AVCodecID id, int blocks) {
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder) throw std::runtime_error("no encoder");
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    c->sample_rate = 48000;
    av_channel_layout_default(&c->ch_layout, 2);
    c->sample_fmt = encoder->sample_fmts[0];
    c->bit_rate = 128000;
    c->time_base = AVRational{1, 48000};
    // The global header puts the codec configuration into extradata rather than into the packets,
    // so it can be sent as the separate configuration packet.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Lets an encoder that FFmpeg marks experimental open.
    c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (avcodec_open2(c, encoder, nullptr) < 0) throw std::runtime_error("cannot open encoder");
    EncodedSound sound{QByteArray(reinterpret_cast<const char*>(c->extradata), c->extradata_size), {}};
    // An encoder reporting no fixed frame size gets 960-frame blocks, 20 ms at 48 kHz.
    const int frameSize = c->frame_size > 0 ? c->frame_size : 960;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    qint64 t = 0;
    for (int b = 0; b < blocks; ++b) {
        frame->nb_samples = frameSize;
        frame->format = c->sample_fmt;
        frame->sample_rate = 48000;
        av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
        // The buffer is allocated again each block because av_frame_unref below releases it.
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < frameSize; ++i, ++t) {
            // t counts frames across all blocks, so the sine runs on without a break from one
            // block to the next.
            const float v = 0.5f * std::sin(2 * M_PI * 440 * t / 48000.0);
            if (c->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                reinterpret_cast<float*>(frame->data[0])[i] = v;
                reinterpret_cast<float*>(frame->data[1])[i] = v;
            } else if (c->sample_fmt == AV_SAMPLE_FMT_S16) {
                reinterpret_cast<int16_t*>(frame->data[0])[2 * i] = static_cast<int16_t>(v * 32767);
                reinterpret_cast<int16_t*>(frame->data[0])[2 * i + 1] = static_cast<int16_t>(v * 32767);
            } else {
                throw std::runtime_error("unexpected sample format");
            }
        }
        // t has already moved past this block, so subtracting frameSize gives the time of its
        // first frame.
        frame->pts = t - frameSize;
        avcodec_send_frame(c, frame);
        av_frame_unref(frame);
        // Each block can yield any number of packets, none included. No flush is sent at the end,
        // so blocks the encoder still holds never become packets.
        while (avcodec_receive_packet(c, packet) == 0) {
            sound.packets.append(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size));
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return sound;
}

// fromHex skips spaces, so the tests can write frames apart.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

TEST(AudioRendererTests, RawConversionVectors) {
    // Each 4-byte frame holds two little-endian 16-bit samples, each divided by 32768. 0x8000 is
    // -32768, which gives -1.0; 0x7FFF gives 32767/32768, just under +1.
    const auto frames = AudioRenderer::convertRaw(hex("0080FF7F"));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FLOAT_EQ(frames[0], -1.0f);
    EXPECT_FLOAT_EQ(frames[1], 32767.0f / 32768.0f);
    // Three bytes hold no whole frame, so nothing comes out.
    EXPECT_TRUE(AudioRenderer::convertRaw(hex("010203")).empty());
    EXPECT_EQ(AudioRenderer::convertRaw(hex("00000000 00400000 AABB")).size(), 4u) << "10 bytes give 2 frames";
    // The second frame's left sample is 0x4000 = 16384, and 16384 / 32768 = 0.5.
    EXPECT_FLOAT_EQ(AudioRenderer::convertRaw(hex("00000000 00400000"))[2], 0.5f);
}

TEST(AudioRendererTests, RawPacketsReachTheTapAndTheOutput) {
    AudioRenderer renderer(AudioCodec::raw);
    std::vector<std::vector<float>> blocks;
    std::vector<MediaTime> times;
    renderer.setOnAudioPCM([&](const std::vector<float>& samples, MediaTime pts) {
        blocks.push_back(samples);
        times.push_back(pts);
    });
    // Too short for a whole frame, so no block reaches the tap.
    renderer.feed(hex("010203"), false, MediaTime::microseconds(1));
    renderer.feed(hex("0080FF7F"), true, MediaTime::microseconds(2)); // raw configuration: ignored
    EXPECT_TRUE(blocks.empty());
    EXPECT_FALSE(renderer.engineStarted()) << "nothing played yet";

    // Two whole frames make four floats; the trailing AA byte is dropped, and the block carries
    // the pts it was fed with.
    renderer.feed(hex("0080FF7F 00000000 AA"), false, MediaTime::microseconds(3));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f, 0.0f}));
    EXPECT_EQ(times[0], MediaTime::microseconds(3));
    EXPECT_TRUE(renderer.engineStarted()) << "the first block starts the output (SDL's dummy driver)";
}

TEST(AudioRendererTests, QueueStaysWithinAbout150Milliseconds) {
    AudioRenderer renderer(AudioCodec::raw);
    renderer.start();
    // 480 frames of 4 bytes are 10 ms at 48 kHz; 100 of them make one second.
    const QByteArray tenMs(480 * 4, '\x10');
    // A second of sound arriving at once: only the newest 150 ms stay.
    for (int i = 0; i < 100; ++i) renderer.feed(tenMs, false, MediaTime::microseconds(i * 10'000));
    // 150 ms at 48 kHz is 7200 frames. The queue must stay at or below maxQueuedFrames however
    // much arrives at once.
    EXPECT_LE(renderer.queuedFrames(), AudioRenderer::maxQueuedFrames);
    EXPECT_GT(renderer.queuedFrames(), 0);
    // The output drains what is queued.
    const qint64 before = renderer.queuedFrames();
    EXPECT_TRUE(test::processEventsUntil([&] { return renderer.queuedFrames() < before; }));
    // A single block longer than the queue keeps only its newest 150 ms.
    const QByteArray oneSecond(48000 * 4, '\x20');
    renderer.pause();
    renderer.resume();
    renderer.feed(oneSecond, false, MediaTime::microseconds(0));
    EXPECT_LE(renderer.queuedFrames(), AudioRenderer::maxQueuedFrames);
}

// An output that would not open is tried again after 1 s, then after twice
// as long each time up to 30 s, not by every decoded block; the failure is
// logged once for each run of failures.
TEST(AudioRendererTests, AnOutputThatWillNotOpenIsTriedLessAndLessOftenAndLoggedOnce) {
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("no-such-folder/sound.raw"));
    // The disk driver writes to SDL_DISKAUDIOFILE; a path inside a folder that does not exist
    // keeps the output from opening.
    test::ScopedEnvironmentVariable driver("SDL_AUDIODRIVER", "disk");
    test::ScopedEnvironmentVariable file("SDL_DISKAUDIOFILE", QFile::encodeName(broken));
    test::LogCapture log("com.sarnolt.app.audio");
    // The renderer takes its time from this clock, so retry delays follow only play's advances.
    ManualClock clock;
    AudioRenderer renderer(AudioCodec::raw, clock);
    int saidNoOutput = 0;
    renderer.setOnNoOutput([&] { ++saidNoOutput; });
    const QByteArray block(480 * 4, '\x10');
    const auto failures = [&] { return log.lines(QStringLiteral("critical")).filter(QStringLiteral("engine start failed")).size(); };
    // A block every 10 ms of the clock, for `ms`.
    qint64 at = 0;
    // Each block's pts and the clock move together by 10 ms, so play(ms) covers ms of sound.
    const auto play = [&](int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            renderer.feed(block, false, MediaTime::microseconds(at * 1000));
            clock.advance(std::chrono::milliseconds(10));
            at += 10;
        }
    };
    play(10);
    EXPECT_EQ(renderer.startAttempts(), 1);
    EXPECT_EQ(renderer.queuedFrames(), 0) << "nothing is queued for an output that is not there";
    // Tries at 0, 1, 3, 7, 15, 31, 61, 91 s: eight in a minute and a half,
    // where a block every 10 ms would have been 9,000.
    play(91'000);
    // Delays double through 1, 2, 4, 8 and 16 s and then hold at 30 s, which gives the tries
    // listed; play's last block lands at 91 s.
    EXPECT_EQ(renderer.startAttempts(), 8);
    EXPECT_FALSE(renderer.engineStarted());
    // The whole run of failures gives one log line and one callback.
    EXPECT_EQ(failures(), 1);
    EXPECT_EQ(log.lines(QStringLiteral("warning")).filter(QStringLiteral("no sound output")).size(), 1);
    EXPECT_EQ(saidNoOutput, 1) << "said once, not at every try";

    // The output opens again at the next try: the next failure starts a new
    // run, tried again after 1 s.
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(folder.filePath(QStringLiteral("sound.raw"))));
    // Running on past 121 s reaches the next try, 30 s after 91 s, which now opens.
    play(30'000);
    EXPECT_TRUE(renderer.engineStarted());
    const qint64 attempts = renderer.startAttempts();
    // After stop, the next block has to start the output again, this time with the broken path.
    renderer.stop();
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(broken));
    play(1'000);
    // The first block after stop tries at once and begins a new run.
    EXPECT_EQ(renderer.startAttempts(), attempts + 1);
    play(10);
    // play(10) feeds at the 1 s mark, the new run's second try, not 30 s later.
    EXPECT_EQ(renderer.startAttempts(), attempts + 2);
    EXPECT_EQ(failures(), 2);
    EXPECT_EQ(saidNoOutput, 2);
}

TEST(AudioRendererTests, PauseDropsSoundAndResumeStartsAnIdleOutput) {
    AudioRenderer renderer(AudioCodec::raw);
    int blocks = 0;
    renderer.setOnAudioPCM([&](const std::vector<float>&, MediaTime) { ++blocks; });
    renderer.pause();
    EXPECT_TRUE(renderer.isPaused());
    renderer.feed(hex("00000000"), false, MediaTime::microseconds(0));
    EXPECT_EQ(blocks, 0);
    EXPECT_FALSE(renderer.engineStarted());
    renderer.resume();
    EXPECT_FALSE(renderer.isPaused());
    // The output starts here even though no block has yet been played.
    EXPECT_TRUE(renderer.engineStarted()) << "resume starts an output that never started";
    renderer.feed(hex("00000000"), false, MediaTime::microseconds(0));
    EXPECT_EQ(blocks, 1);
    renderer.stop();
    EXPECT_FALSE(renderer.engineStarted());
    // A second stop leaves the output stopped.
    renderer.stop();
    EXPECT_FALSE(renderer.engineStarted());
}

// One codec under test: name becomes the test-name suffix, codec picks the renderer's decoder and
// id picks the FFmpeg encoder.
struct CompressedCase {
    const char* name;
    AudioCodec codec;
    AVCodecID id;
};

class CompressedAudioTest : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedAudioTest, DecodesToStereo48kHz) {
    const EncodedSound sound = encodeTone(GetParam().id, 20);
    ASSERT_FALSE(sound.packets.isEmpty());
    AudioRenderer renderer(GetParam().codec);
    qint64 frames = 0;
    float peak = 0;
    renderer.setOnAudioPCM([&](const std::vector<float>& samples, MediaTime) {
        // Samples are interleaved stereo, so two make one frame.
        frames += static_cast<qint64>(samples.size() / 2);
        for (float s : samples) peak = std::max(peak, std::abs(s));
    });
    renderer.feed(sound.config, true, MediaTime::microseconds(0));
    for (const QByteArray& p : sound.packets) renderer.feed(p, false, MediaTime::microseconds(0));
    EXPECT_EQ(renderer.decodeErrors(), 0);
    // Every packet fed after the configuration counts as decoded.
    EXPECT_EQ(renderer.decodedPackets(), sound.packets.size());
    // 48000 × 20 / 1000 × 10 = 9600 frames, half of twenty 20 ms blocks. Blocks left inside the
    // encoder never arrive, so the test asks for only part of the tone.
    EXPECT_GT(frames, 48000 * 20 / 1000 * 10) << "most of the tone came out";
    // The tone's amplitude is 0.5, with 0.1 of room for lossy coding.
    EXPECT_NEAR(peak, 0.5f, 0.1f);
}

// The configuration that arrives during a pause is what the decoder needs
// after the resume.
TEST_P(CompressedAudioTest, ConfigurationDuringAPauseIsKept) {
    const EncodedSound sound = encodeTone(GetParam().id, 10);
    AudioRenderer renderer(GetParam().codec);
    qint64 frames = 0;
    renderer.setOnAudioPCM([&](const std::vector<float>& samples, MediaTime) { frames += samples.size() / 2; });
    renderer.pause();
    renderer.feed(sound.config, true, MediaTime::microseconds(0));
    renderer.feed(sound.packets[0], false, MediaTime::microseconds(0));
    EXPECT_EQ(renderer.decodedPackets(), 0) << "sound is dropped while paused";
    EXPECT_EQ(renderer.magicCookie(), sound.config);
    renderer.resume();
    // No configuration is fed after resume; decoding relies on the one kept during the pause.
    for (const QByteArray& p : sound.packets) renderer.feed(p, false, MediaTime::microseconds(0));
    EXPECT_EQ(renderer.decodeErrors(), 0);
    EXPECT_GT(frames, 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedAudioTest,
                         ::testing::Values(CompressedCase{"Aac", AudioCodec::aac, AV_CODEC_ID_AAC},
                                           CompressedCase{"Flac", AudioCodec::flac, AV_CODEC_ID_FLAC},
                                           CompressedCase{"Opus", AudioCodec::opus, AV_CODEC_ID_OPUS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioRendererTests, ANewConfigurationRebuildsTheDecoderAndFailuresAreCounted) {
    const EncodedSound sound = encodeTone(AV_CODEC_ID_AAC, 4);
    AudioRenderer renderer(AudioCodec::aac);
    renderer.feed(sound.config, true, MediaTime::microseconds(0));
    renderer.feed(sound.packets[0], false, MediaTime::microseconds(0));
    const QByteArray other = hex("1190"); // AAC-LC, 48 kHz, stereo
    renderer.feed(other, true, MediaTime::microseconds(0));
    EXPECT_EQ(renderer.magicCookie(), other);
    // Six packets of 0xFF bytes that the decoder rejects.
    for (int i = 0; i < 6; ++i) renderer.feed(QByteArray(64, char(0xFF)), false, MediaTime::microseconds(0));
    // One good packet and six failed ones: decodedPackets counts every packet fed, failures
    // included, and decodeErrors counts the six.
    EXPECT_EQ(renderer.decodedPackets(), 7);
    EXPECT_EQ(renderer.decodeErrors(), 6);
}

// Feeds a raw block whose floats need more memory than the process may still
// take; the exit code says how the feed ended (0: the decoder error).
int feedWithNoMemoryForIt() {
    AudioRenderer renderer(AudioCodec::raw);
    const QByteArray huge(256 << 20, '\x10'); // its floats need twice this
    long pages = 0;
    // The first field of /proc/self/statm is the process's total size in pages.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) return 10;
    std::fclose(statm);
    // Current size plus 128 MiB. That leaves room for small allocations but not for the 512 MiB of
    // floats that the 256 MiB block turns into.
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (128 << 20);
    rlimit limit{};
    limit.rlim_cur = room;
    limit.rlim_max = room;
    // The limit comes after the huge block already exists, so only the renderer's conversion has
    // to fit. Exit codes 10 to 14 each mark a different way the child went wrong.
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    try {
        renderer.feed(huge, false, MediaTime::microseconds(0));
    } catch (const SarnoltError& error) {
        // Only a SarnoltError with exactly this message counts as the expected outcome.
        return error.message() == QStringLiteral("AVAudioPCMBuffer alloc failed") ? 0 : 12;
    } catch (...) {
        return 13;
    }
    return 14;
}

// A block the machine has no memory for is the stream's failure, reported
// as a decoder error, not an exception of another kind that ends the program.
// clang names AddressSanitizer through __has_feature, GCC through a macro.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELTRANE_ADDRESS_SANITIZER 1
#endif

TEST(AudioRendererDeathTest, SoundWithNoMemoryForItFailsAsADecoderError) {
#ifdef VELTRANE_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than a limit leaves, and ends the process on an "
                    "allocation it cannot make instead of failing it";
#endif
    // The threadsafe style re-executes the test binary for the child, so the limit is set in a
    // fresh process and never in the one running the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child with the function's code straight away, without running destructors or
    // exit handlers.
    EXPECT_EXIT(std::_Exit(feedWithNoMemoryForIt()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace veltrane
