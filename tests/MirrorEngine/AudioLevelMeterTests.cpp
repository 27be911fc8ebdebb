/*
 * Checks AudioLevelMeter. Blocks of interleaved stereo floats go in through add, and each stretch
 * of a given number of frames yields one level. That level reaches a callback on the receiver's
 * thread once QCoreApplication::processEvents runs, so every level posted since the last call
 * arrives as the single newest one. The cases here expect a level of the stretch's root mean
 * square times 3.5, capped at 1, and finish to report zero.
 */
#include "MirrorEngine/AudioLevelMeter.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace veltrane {
namespace {

using Block = std::vector<float>;

// `frames` stereo frames of one value.
Block steady(int frames, float value) { return Block(std::size_t(2 * frames), value); }

// Records every level the meter delivers and the thread each delivery ran on. The callback
// captures this, so a Heard must outlive any meter given its callback; each test keeps that by
// declaring it first.
struct Heard {
    QObject receiver;
    std::vector<float> levels;
    std::vector<QThread*> threads;
    std::function<void(float)> callback() {
        return [this](float level) {
            levels.push_back(level);
            threads.push_back(QThread::currentThread());
        };
    }
};

TEST(AudioLevelMeterTests, LevelOfEachStretchIsTheRootMeanSquareOfItsSamples) {
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        float level;
    };
    // 3840 samples are 1920 stereo frames, exactly one stretch here, with each frame's left at
    // +0.2 and right at -0.2.
    Block alternating(3840);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -0.2f : 0.2f;
    // Expected levels are RMS × 3.5: steady 0.1 gives 0.35; alternating ±0.2 has RMS 0.2, so 0.7;
    // 0.5 gives 1.75, capped to 1.0; one 0.1 and one 0.3 block give sqrt((0.01 + 0.09) / 2) =
    // sqrt(0.05).
    const Case cases[] = {
        {"two quiet blocks", {steady(960, 0.1f), steady(960, 0.1f)}, 0.35f},
        {"a quiet and a louder block", {steady(960, 0.1f), steady(960, 0.3f)}, float(std::sqrt(0.05) * 3.5)},
        {"both channels, either sign", {alternating}, 0.7f},
        {"loud: capped at 1", {steady(960, 0.5f), steady(960, 0.5f)}, 1.0f},
        {"silence", {steady(960, 0), steady(960, 0)}, 0.0f},
        {"one block longer than a stretch", {steady(4800, 0.2f)}, 0.7f},
    };
    Heard heard;
    // 1920 frames per stretch, so two 960-frame blocks make one stretch.
    AudioLevelMeter meter(&heard.receiver, heard.callback(), 1920);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = heard.levels.size();
        for (const Block& block : c.blocks) meter.add(block);
        QCoreApplication::processEvents();
        // Each case yields exactly one delivered level, even the 4800-frame block that spans more
        // than two stretches.
        ASSERT_EQ(heard.levels.size(), before + 1);
        EXPECT_NEAR(heard.levels.back(), c.level, 1e-5);
    }

    // Half a stretch reports nothing yet; an empty block adds nothing.
    meter.add(steady(960, 0.3f));
    meter.add(Block{});
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.levels.size(), std::size(cases));
    // A stretch with a sample that is not a number has no level.
    Block broken = steady(960, 0.3f);
    broken[7] = std::numeric_limits<float>::quiet_NaN();
    meter.add(broken);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.levels.size(), std::size(cases));
    // The half stretch of 0.3 and the broken half made up the stretch with no level, so these 1920
    // frames form one of their own and give 0.1 × 3.5 = 0.35.
    meter.add(steady(1920, 0.1f));
    QCoreApplication::processEvents();
    ASSERT_EQ(heard.levels.size(), std::size(cases) + 1);
    EXPECT_NEAR(heard.levels.back(), 0.35f, 1e-5);
}

// About fifteen levels for each second of sound, whatever the blocks' size,
// for a receiver that keeps up.
TEST(AudioLevelMeterTests, LevelsComeTenToTwentyTimesPerSecondOfSound) {
    struct Case {
        int framesPerBlock;
        std::size_t levels; // in one second of sound
    };
    // Blocks are fed only while they fit whole in 48000 frames: 1024-frame blocks fit 46 times
    // (47104 frames) and 4800-frame blocks exactly 10 times.
    const Case cases[] = {{480, 14}, {960, 12}, {1024, 11}, {2048, 11}, {4800, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesPerBlock);
        Heard heard;
        // No stretch length is given here, so the meter's default applies.
        AudioLevelMeter meter(&heard.receiver, heard.callback());
        for (int frames = 0; frames + c.framesPerBlock <= 48000; frames += c.framesPerBlock) {
            meter.add(steady(c.framesPerBlock, 0.1f));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(heard.levels.size(), c.levels);
        EXPECT_GE(heard.levels.size(), 10u);
        EXPECT_LE(heard.levels.size(), 20u);
    }
}

// A receiver that is busy gets the newest level once, not a queue of them.
TEST(AudioLevelMeterTests, ABusyReceiverGetsOnlyTheNewestLevel) {
    Heard heard;
    AudioLevelMeter meter(&heard.receiver, heard.callback(), 960);
    // Three full stretches are posted before any event runs; only the last, 0.2 × 3.5 = 0.7, is
    // delivered.
    for (const float value : {0.05f, 0.1f, 0.2f}) meter.add(steady(960, value));
    QCoreApplication::processEvents();
    ASSERT_EQ(heard.levels.size(), 1u);
    EXPECT_NEAR(heard.levels[0], 0.7f, 1e-5);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.levels.size(), 1u);
}

// Sound comes on the audio thread; the levels reach the receiver's thread,
// while that thread is taking them.
TEST(AudioLevelMeterTests, LevelsFromAnotherThreadArriveOnTheReceiversThread) {
    Heard heard;
    AudioLevelMeter meter(&heard.receiver, heard.callback(), 960);
    std::atomic<bool> done = false;
    std::thread audio([&] {
        // Only the last of 2000 stretches is louder, so the final level must be 0.7 however many
        // earlier ones were merged.
        for (int i = 0; i < 2000; ++i) meter.add(steady(960, i == 1999 ? 0.2f : 0.1f));
        done = true;
    });
    while (!done) QCoreApplication::processEvents();
    audio.join();
    // Picks up any level posted after the loop's last pass.
    QCoreApplication::processEvents();
    ASSERT_FALSE(heard.levels.empty());
    EXPECT_LE(heard.levels.size(), 2000u);
    EXPECT_NEAR(heard.levels.back(), 0.7f, 1e-5) << "the last stretch's level is the one left";
    // Every delivery, not only the last, must have run on the receiver's thread.
    for (QThread* thread : heard.threads) EXPECT_EQ(thread, heard.receiver.thread());
}

TEST(AudioLevelMeterTests, FinishDropsTheStretchBegunAndFallsToZero) {
    Heard heard;
    AudioLevelMeter meter(&heard.receiver, heard.callback(), 1920);
    meter.add(steady(960, 0.5f));
    // finish discards the 960 frames of 0.5 already begun and reports 0.0 in their place.
    meter.finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.levels, std::vector<float>{0.0f});
    // The loud half is gone: the next stretch is only what comes after.
    meter.add(steady(960, 0.1f));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.levels.size(), 1u);
    meter.add(steady(960, 0.1f));
    QCoreApplication::processEvents();
    ASSERT_EQ(heard.levels.size(), 2u);
    // Only the two halves of 0.1 make up this stretch, with no trace of the dropped 0.5.
    EXPECT_NEAR(heard.levels[1], 0.35f, 1e-5);
}

TEST(AudioLevelMeterTests, NothingReachesAGoneReceiverOrComesFromAGoneMeter) {
    int calls = 0;
    {
        auto* receiver = new QObject;
        AudioLevelMeter meter(receiver, [&](float) { ++calls; }, 960);
        meter.add(steady(960, 0.1f)); // posted, not yet delivered
        // The level is still posted when its receiver is deleted, so the callback must not run.
        delete receiver;
        QCoreApplication::processEvents();
        meter.add(steady(960, 0.1f));
        meter.finish();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(calls, 0);

    QObject receiver;
    auto meter = std::make_unique<AudioLevelMeter>(&receiver, [&](float) { ++calls; }, 960);
    meter->add(steady(960, 0.1f));
    // Destroying the meter with a level still posted must also keep the callback from running.
    meter.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace veltrane
