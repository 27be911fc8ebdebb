/*
 * Drives ScreenRecorder end to end: pictures and sound blocks are appended on the test thread, an
 * encoder writes MP4 files, and stop() reports through a completion that the Finished helpers turn
 * into a future. Where a ManualClock is given, it is advanced between appends whose pts is zero,
 * so the timestamps in the file follow the clock. Finished files are reopened with libavformat to
 * check their streams, start times, durations and sample counts, and for letterboxing the decoded
 * luma of the first picture. Further tests cover the queue's overflow, finishing when the recorder
 * is destroyed, sound levels, and repeated starts and stops.
 */
#include "MirrorEngine/ScreenRecorder.h"

#include "MirrorEngine/AudioLevelMeter.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "media/ClipEncoder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

namespace veltrane {
namespace {

using namespace std::chrono_literals;
using test::ClipEncoder;

// The completion of a stop, awaited by the test.
struct Finished {
    // The completion may run on another thread; the promise carries its URL to the test. It must
    // run at most once, because a second set_value throws.
    std::promise<std::optional<QString>> promise;
    std::future<std::optional<QString>> future = promise.get_future();
    ScreenRecorder::Completion callback() {
        return [this](std::optional<QString> url) { promise.set_value(url); };
    }
    // A stop that never completes is recorded as a failure after 30 s instead of passing silently.
    std::optional<QString> wait() {
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
};

struct StreamInfo {
    AVCodecID codec;
    double start;
    double duration;
};

// Lists each stream's codec with its start and duration in seconds. A file that cannot be opened
// gives an empty list and leaves *fileDuration unchanged.
std::vector<StreamInfo> streamsOf(const QString& path, double* fileDuration) {
    AVFormatContext* format = nullptr;
    std::vector<StreamInfo> streams;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) return streams;
    avformat_find_stream_info(format, nullptr);
    *fileDuration = format->duration / double(AV_TIME_BASE);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        // Stream times are in each stream's own time base; av_q2d turns them into seconds, so a
        // start of 1800 in 1/90000 is 0.02 s.
        streams.push_back({s->codecpar->codec_id, s->start_time * av_q2d(s->time_base), s->duration * av_q2d(s->time_base)});
    }
    avformat_close_input(&format);
    return streams;
}

// How many pictures (or sound packets) of each stream a file holds, by its
// index of samples: a file that was never finished has none.
std::vector<int> packetsOf(const QString& path) {
    AVFormatContext* format = nullptr;
    std::vector<int> counts;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) return counts;
    // Only the header is read, with no packet probing, so the counts are the ones the container
    // records; a stream with no recorded count gives 0.
    for (unsigned i = 0; i < format->nb_streams; ++i) counts.push_back(static_cast<int>(format->streams[i]->nb_frames));
    avformat_close_input(&format);
    return counts;
}

// Two seconds of pictures and sound in 20 ms steps of the recorder's clock,
// appended as fast as the test can: the recorder queues what its encoder has
// not taken yet.
void appendTwoSeconds(ScreenRecorder& recorder, ManualClock& clock, bool audioFirst) {
    const PixelBuffer picture = ClipEncoder::picture(160, 120, 0);
    const std::vector<float> block(1920, 0.25f);
    // With audioFirst, tick 0 has only sound, so the first picture is dated 20 ms and 99 pictures
    // are written. Otherwise the first picture is at zero and the sound starts 20 ms later.
    for (int tick = 0; tick < 100; ++tick) { // 20 ms steps
        if (audioFirst || tick > 0) recorder.append(block, 48000, MediaTime::microseconds(0));
        if (!audioFirst || tick > 0) recorder.append(picture, MediaTime::microseconds(0));
        clock.advance(20ms);
    }
}

// The outcome of a stop, awaited by the test.
struct FinishedOutcome {
    // The same bridge as Finished, for the completion that reports the whole outcome: whether the
    // file was written, its URL, and the counts of dropped pictures and failed encodes.
    std::promise<ScreenRecorder::Outcome> promise;
    std::future<ScreenRecorder::Outcome> future = promise.get_future();
    ScreenRecorder::OutcomeCompletion callback() {
        return [this](const ScreenRecorder::Outcome& outcome) { promise.set_value(outcome); };
    }
    ScreenRecorder::Outcome wait() {
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
};

TEST(ScreenRecorderTests, TwoSecondRecordingReopensWithBothStreamsFromTimeZero) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Movies/Sarnolt/clip.mp4"));
    ManualClock clock;
    ScreenRecorder recorder(clock);
    // The size has fractions and the directories under the temporary one do not exist yet; the
    // file must still appear at exactly this path.
    recorder.start(path, QSizeF(160.7, 120.2), true);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.includesAudio());
    EXPECT_EQ(recorder.outputURL(), path);
    appendTwoSeconds(recorder, clock, true);
    Finished finished;
    recorder.stop(finished.callback());
    // isRecording turns false at once, while the file is finished afterwards and reported through
    // the callback.
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(finished.wait(), path);

    double duration = 0;
    const auto streams = streamsOf(path, &duration);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, AV_CODEC_ID_H264);
    EXPECT_EQ(streams[1].codec, AV_CODEC_ID_AAC);
    EXPECT_NEAR(duration, 2.0, 0.1);
    // Audio came first and is time zero; the first picture is 20 ms later.
    EXPECT_NEAR(streams[0].start, 0.02, 0.005);
    EXPECT_NEAR(streams[1].start, 0.0, 0.03);
    // 99 pictures 20 ms apart, the first at 0.02 s, span about 1.98 s once the last picture's own
    // 20 ms is counted.
    EXPECT_NEAR(streams[0].duration, 1.98, 0.05);
    EXPECT_EQ(recorder.outputURL(), path) << "the last recording stays described";
    EXPECT_EQ(packetsOf(path).at(0), 99) << "every picture appended";
}

// Two seconds of pictures handed over much faster than the encoder takes
// them, as after a stall of the window: none of them is lost.
TEST(ScreenRecorderTests, PicturesAppendedFasterThanTheyAreEncodedAreAllRecorded) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("burst.mp4"));
    ManualClock clock;
    ScreenRecorder recorder(clock);
    // Appends do not wait for encoding, so all 60 pictures can queue up; at 640 × 360 none of them
    // is dropped.
    recorder.start(path, QSizeF(640, 360), false);
    for (int i = 0; i < 60; ++i) {
        recorder.append(ClipEncoder::picture(640, 360, i), MediaTime::microseconds(0));
        clock.advance(33ms);
    }
    FinishedOutcome finished;
    recorder.stop(finished.callback());
    const ScreenRecorder::Outcome outcome = finished.wait();
    // complete() holds because nothing was dropped and no encode failed; the next test shows it
    // false once pictures are dropped.
    EXPECT_TRUE(outcome.complete());
    EXPECT_EQ(outcome.url, path);
    EXPECT_EQ(outcome.droppedPictures, 0);
    EXPECT_EQ(outcome.encodeFailures, 0);
    EXPECT_EQ(packetsOf(path), std::vector<int>{60});
}

// Beyond what the queue holds (about two seconds of raw pictures at the
// recording's size) the oldest queued pictures go: counted, logged once, and
// the recording is reported incomplete, its file still whole.
TEST(ScreenRecorderTests, BeyondTheQueuesMemoryTheOldestPicturesGoAndTheRecordingIsIncomplete) {
    // Captures the recorder's log category so that its warnings can be counted.
    test::LogCapture log("com.sarnolt.app.recorder");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("overflow.mp4"));
    ManualClock clock;
    ScreenRecorder recorder(clock);
    // Each 1920 × 1080 picture alone outweighs two seconds of 32 × 32 ones.
    recorder.start(path, QSizeF(32, 32), false);
    const PixelBuffer big = ClipEncoder::picture(1920, 1080, 0);
    constexpr int appended = 200;
    for (int i = 0; i < appended; ++i) {
        recorder.append(big, MediaTime::microseconds(0));
        clock.advance(16ms);
    }
    FinishedOutcome finished;
    recorder.stop(finished.callback());
    const ScreenRecorder::Outcome outcome = finished.wait();
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.url, path);
    EXPECT_GT(outcome.droppedPictures, 0);
    EXPECT_FALSE(outcome.complete());
    const std::vector<int> packets = packetsOf(path);
    ASSERT_EQ(packets.size(), 1u) << "the file plays";
    EXPECT_EQ(packets[0] + outcome.droppedPictures, appended) << "every picture is either recorded or counted";
    const QStringList warnings = log.lines(QStringLiteral("warning"));
    // Filtering on the phrase picks out the overflow warning from any other warnings the category
    // logs.
    EXPECT_EQ(warnings.filter(QStringLiteral("falls behind")).size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
}

// The program quits with a recording open, or just stopped: the recorder's
// end finishes the file before it returns.
TEST(ScreenRecorderTests, ARecorderThatGoesFinishesItsFileFirst) {
    for (const bool stoppedFirst : {false, true}) {
        SCOPED_TRACE(stoppedFirst ? "stopped, then gone" : "gone while recording");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("quit.mp4"));
        ManualClock clock;
        // Atomic because the completion may run on the encoder's thread while the test reads the
        // flag afterwards.
        std::atomic<bool> completed = false;
        {
            ScreenRecorder recorder(clock);
            recorder.start(path, QSizeF(640, 360), true);
            for (int i = 0; i < 30; ++i) {
                recorder.append(ClipEncoder::picture(640, 360, i), MediaTime::microseconds(0));
                recorder.append(std::vector<float>(1600, 0.1f), 48000, MediaTime::microseconds(0));
                clock.advance(16ms);
            }
            // The checks after this block run only once the destructor has returned, so they show
            // whether it waited for the file.
            if (stoppedFirst) recorder.stop([&](std::optional<QString> url) { completed = url == path; });
        }
        if (stoppedFirst) {
            EXPECT_TRUE(completed) << "the stop's completion ran before the recorder was gone";
        }
        // Both streams having a sample index shows the file was finalised, and all 30 appended
        // pictures must be in it.
        const std::vector<int> packets = packetsOf(path);
        ASSERT_EQ(packets.size(), 2u) << "the file is not finished";
        EXPECT_EQ(packets[0], 30);
        EXPECT_GT(packets[1], 0);
    }
}

TEST(ScreenRecorderTests, WaitingForStoppedRecordingsToFinish) {
    QTemporaryDir dir;
    ManualClock clock;
    ScreenRecorder recorder(clock);
    // With no stop pending, the wait returns true even with a zero timeout.
    EXPECT_TRUE(recorder.waitUntilFinished(0ms)) << "nothing to wait for";
    recorder.start(dir.filePath(QStringLiteral("wait.mp4")), QSizeF(640, 360), false);
    for (int i = 0; i < 20; ++i) {
        recorder.append(ClipEncoder::picture(640, 360, i), MediaTime::microseconds(0));
        clock.advance(16ms);
    }
    std::atomic<bool> completed = false;
    recorder.stop([&](std::optional<QString> url) { completed = url.has_value(); });
    // Blocks until the stopped recording's file is written, and its completion has run by then.
    EXPECT_TRUE(recorder.waitUntilFinished(30s));
    EXPECT_TRUE(completed);
    EXPECT_EQ(packetsOf(dir.filePath(QStringLiteral("wait.mp4"))), std::vector<int>{20});
}

TEST(ScreenRecorderTests, WithoutAudioSoundIsIgnoredAndReportsNoLevel) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("silent.mp4"));
    ManualClock clock;
    ScreenRecorder recorder(clock);
    std::vector<float> levels;
    // Set before start; without audio, the only level reported is the 0 sent when the recording
    // ends.
    recorder.setOnAudioLevel([&](float level) { levels.push_back(level); });
    recorder.start(path, QSizeF(160, 120), false);
    EXPECT_FALSE(recorder.includesAudio());
    // With audioFirst false a picture comes at tick 0, so the video starts at time zero.
    appendTwoSeconds(recorder, clock, false);
    Finished finished;
    recorder.stop(finished.callback());
    EXPECT_EQ(finished.wait(), path);
    EXPECT_EQ(levels, std::vector<float>{0.0f}) << "only the end of the recording";

    double duration = 0;
    const auto streams = streamsOf(path, &duration);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, AV_CODEC_ID_H264);
    EXPECT_NEAR(streams[0].start, 0.0, 0.005);
}

TEST(ScreenRecorderTests, LevelsOfSoundBlocks) {
    // The level follows the samples' magnitude, not their sign or count: 0.1 and ±0.1 give the
    // same 0.35, and 0.2 gives 0.7 later on. 0.5 reaches the top value of 1.0.
    EXPECT_FLOAT_EQ(ScreenRecorder::level(std::vector<float>(1920, 0.5f)), 1.0f);
    EXPECT_NEAR(ScreenRecorder::level(std::vector<float>(1920, 0.1f)), 0.35f, 1e-6);
    EXPECT_NEAR(ScreenRecorder::level({0.1f, -0.1f, 0.1f}), 0.35f, 1e-6);

    QTemporaryDir dir;
    ScreenRecorder recorder;
    std::vector<float> levels;
    recorder.setOnAudioLevel([&](float level) { levels.push_back(level); });
    recorder.start(dir.filePath(QStringLiteral("level.mp4")), QSizeF(64, 64), true);
    // An empty block reports no level at all, rather than a 0.
    recorder.append(std::vector<float>{}, 48000, MediaTime::microseconds(0));
    EXPECT_TRUE(levels.empty()) << "an empty block reports nothing";
    recorder.append(std::vector<float>(1920, 0.1f), 48000, MediaTime::microseconds(0));
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_NEAR(levels[0], 0.35f, 1e-6);
    Finished finished;
    recorder.stop(finished.callback());
    finished.wait();
    // Stopping sends a final level of 0 after the block's.
    EXPECT_EQ(levels.back(), 0.0f);
}

// The meter hears the sound that is recorded, nothing else, and falls to 0
// when the recording ends.
TEST(ScreenRecorderTests, TheLevelMeterHearsTheRecordedSoundOnly) {
    QTemporaryDir dir;
    QObject receiver;
    std::vector<float> levels;
    // Levels may reach the callback through events posted for receiver, so pending events are
    // processed before the levels are read.
    const auto heard = [&] {
        QCoreApplication::processEvents();
        return levels;
    };
    ScreenRecorder recorder;
    recorder.setLevelMeter(std::make_shared<AudioLevelMeter>(&receiver, [&](float l) { levels.push_back(l); }, 960));
    const std::vector<float> block(1920, 0.1f);
    recorder.append(block, 48000, MediaTime::microseconds(0));
    EXPECT_TRUE(heard().empty()) << "nothing is recording";

    recorder.start(dir.filePath(QStringLiteral("video.mp4")), QSizeF(64, 64), false);
    recorder.append(block, 48000, MediaTime::microseconds(0));
    EXPECT_TRUE(heard().empty()) << "a recording without sound";
    Finished silent;
    recorder.stop(silent.callback());
    silent.wait();
    // Even a recording without sound sends one 0 to the meter when it ends.
    EXPECT_EQ(heard(), std::vector<float>{0.0f});

    // Cleared so that the sound recording's levels are indexed from zero.
    levels.clear();
    recorder.start(dir.filePath(QStringLiteral("sound.mp4")), QSizeF(64, 64), true);
    recorder.append(block, 48000, MediaTime::microseconds(0));
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_NEAR(levels[0], 0.35f, 1e-5);
    recorder.append(std::vector<float>(1920, 0.2f), 48000, MediaTime::microseconds(20'000));
    ASSERT_EQ(heard().size(), 2u);
    EXPECT_NEAR(levels[1], 0.7f, 1e-5);
    Finished finished;
    recorder.stop(finished.callback());
    finished.wait();
    // Appended after the stop to show it is not measured; the third level is the stop's 0.
    recorder.append(block, 48000, MediaTime::microseconds(40'000));
    ASSERT_EQ(heard().size(), 3u);
    EXPECT_EQ(levels[2], 0.0f) << "the end of the recording, and nothing after it";
}

TEST(ScreenRecorderTests, StopWithNothingOpenCompletesAtOnceWithoutAFile) {
    QTemporaryDir dir;
    ScreenRecorder recorder;
    recorder.start(dir.filePath(QStringLiteral("twice.mp4")), QSizeF(64, 64), false);
    recorder.append(ClipEncoder::picture(64, 64, 0), MediaTime::microseconds(0));
    Finished first;
    recorder.stop(first.callback());
    bool calledAtOnce = false;
    // The "unset" value proves that the callback really overwrote it with nullopt.
    std::optional<QString> second = QStringLiteral("unset");
    // The second stop finds nothing open and runs its completion synchronously with no URL, while
    // the first file may still be finishing.
    recorder.stop([&](std::optional<QString> url) {
        calledAtOnce = true;
        second = url;
    });
    EXPECT_TRUE(calledAtOnce);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_TRUE(first.wait().has_value());
}

// A start while the previous recording is still finishing keeps its own
// writer: the old one's finishing must not clear it.
TEST(ScreenRecorderTests, StartDuringAFinishingStopKeepsTheNewRecording) {
    QTemporaryDir dir;
    const QString firstPath = dir.filePath(QStringLiteral("first.mp4"));
    const QString secondPath = dir.filePath(QStringLiteral("second.mp4"));
    ManualClock clock;
    ScreenRecorder recorder(clock);
    // A large size and eight pictures give the first file enough work to still be finishing when
    // the second start comes.
    recorder.start(firstPath, QSizeF(1280, 720), false);
    // Queue work so that the first file takes a while to finish.
    for (int i = 0; i < 8; ++i) {
        recorder.append(ClipEncoder::picture(1280, 720, i), MediaTime::microseconds(0));
        clock.advance(16ms);
    }
    Finished first;
    recorder.stop(first.callback());
    // Started right after stop() and before the first completion; the first file's finishing must
    // not close or clear this new writer.
    recorder.start(secondPath, QSizeF(160, 120), false);
    EXPECT_EQ(first.wait(), firstPath);

    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.outputURL(), secondPath);
    for (int i = 0; i < 30; ++i) {
        recorder.append(ClipEncoder::picture(160, 120, i), MediaTime::microseconds(0));
        clock.advance(20ms);
    }
    Finished second;
    recorder.stop(second.callback());
    EXPECT_EQ(second.wait(), secondPath);
    double duration = 0;
    const auto streams = streamsOf(secondPath, &duration);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NEAR(streams[0].start, 0.0, 0.005) << "the new recording has its own time zero";
    // 30 pictures 20 ms apart span about 0.6 s, and the bounds allow some slack either way.
    EXPECT_GT(duration, 0.3);
    EXPECT_LT(duration, 0.65);
}

TEST(ScreenRecorderTests, StartWhileRecordingIsIgnored) {
    QTemporaryDir dir;
    ScreenRecorder recorder;
    recorder.start(dir.filePath(QStringLiteral("a.mp4")), QSizeF(64, 64), false);
    // Ignored entirely: both the path and the audio choice of the first start stay.
    recorder.start(dir.filePath(QStringLiteral("b.mp4")), QSizeF(64, 64), true);
    EXPECT_EQ(recorder.outputURL(), dir.filePath(QStringLiteral("a.mp4")));
    EXPECT_FALSE(recorder.includesAudio());
    Finished finished;
    recorder.stop(finished.callback());
    finished.wait();
}

} // namespace
} // namespace veltrane

namespace veltrane {
namespace {

// The first picture of a recording, decoded: its luma plane row by row.
std::vector<std::vector<int>> firstPictureLuma(const QString& path, int& width, int& height) {
    std::vector<std::vector<int>> rows;
    AVFormatContext* format = nullptr;
    // Returns no rows if the file cannot be opened, and width and height are then left as they
    // were.
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) return rows;
    avformat_find_stream_info(format, nullptr);
    // Picks the video stream; packets of other streams are skipped in the loop below.
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool got = false;
    while (!got && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0)
            got = avcodec_receive_frame(decoder, frame) >= 0;
        av_packet_unref(packet);
    }
    if (!got) {
        // A null packet flushes the decoder, which releases any picture it was holding back until
        // the end of input.
        avcodec_send_packet(decoder, nullptr);
        got = avcodec_receive_frame(decoder, frame) >= 0;
    }
    if (got) {
        width = frame->width;
        height = frame->height;
        for (int y = 0; y < frame->height; ++y) {
            std::vector<int> row;
            // Rows can be padded beyond the width, so each row starts at y × linesize. One byte is
            // read per sample, which matches 8-bit yuv420p.
            for (int x = 0; x < frame->width; ++x) row.push_back(frame->data[0][y * frame->linesize[0] + x]);
            rows.push_back(std::move(row));
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return rows;
}

// A white picture of the given size (limited range).
PixelBuffer whitePicture(int width, int height) {
    // 235 and 128 are white luma and neutral chroma in limited range; the two 4:2:0 chroma planes
    // are half as wide and half as tall.
    PixelBuffer picture = PixelBuffer::allocate(width, height, PixelBuffer::Format::yuv420p, false);
    AVFrame* frame = const_cast<AVFrame*>(picture.avFrame());
    for (int y = 0; y < height; ++y) std::memset(frame->data[0] + y * frame->linesize[0], 235, width);
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < height / 2; ++y) std::memset(frame->data[plane] + y * frame->linesize[plane], 128, width / 2);
    return picture;
}

TEST(ScreenRecorderTests, APictureOfAnotherShapeGetsBlackBarsNotStretched) {
    QTemporaryDir dir;
    ManualClock clock;
    ScreenRecorder recorder(clock);
    const QString path = dir.filePath(QStringLiteral("turned.mp4"));
    // A wide 320 × 160 recording, which the tall pictures below must fit into.
    recorder.start(path, QSizeF(320, 160), false);
    // The phone turned: a tall picture in a wide recording.
    const PixelBuffer tall = whitePicture(80, 160);
    for (int i = 0; i < 10; ++i) {
        recorder.append(tall, MediaTime::microseconds(0));
        clock.advance(20ms);
    }
    Finished finished;
    recorder.stop(finished.callback());
    ASSERT_EQ(finished.wait(), path);
    int width = 0, height = 0;
    const auto luma = firstPictureLuma(path, width, height);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 160);
    // Fitting 80 × 160 into 320 × 160 keeps the scale at 1, since 160/160 is less than 320/80. So
    // the picture stays 80 wide, centred from x 120 to 200: columns 130 and 160 are white, while
    // 20, 110 and 300 are black. The thresholds of 40 and 200 leave room for compression around 16
    // and 235.
    const int y = 80;
    EXPECT_LT(luma[y][20], 40) << "black bar on the left";
    EXPECT_LT(luma[y][300], 40) << "black bar on the right";
    EXPECT_GT(luma[y][160], 200) << "the picture in the middle, at its own shape";
    EXPECT_GT(luma[y][130], 200);
    EXPECT_LT(luma[y][110], 40) << "80 wide at 160 tall stays 80 wide";
}

} // namespace
} // namespace veltrane
