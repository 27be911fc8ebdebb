#include "MirrorEngine/PictureBacklog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace veltrane {
namespace {

constexpr qint64 kFrame = 1'000'000 / 60;

// A picture of a 60 fps stream with a key frame every `keyInterval`.
struct Picture {
    int index;
    bool key;
};

// A fake decoder that takes one picture for every `arrivalsPerDecode`
// arrivals, so that it falls behind a stream that keeps coming; it records
// what it decoded and checks that each picture's reference is there.
struct FakeDecoder {
    std::vector<int> decoded;
    int brokenReferences = 0;
    void decode(const Picture& p) {
        if (!p.key && (decoded.empty() || decoded.back() != p.index - 1)) ++brokenReferences;
        decoded.push_back(p.index);
    }
};

struct Playback {
    FakeDecoder decoder;
    quint64 skipped = 0;
    quint64 episodes = 0;
    std::size_t dropped = 0;
    qint64 worstLag = 0; // newest arrival minus the oldest waiting, in stream time
};

Playback play(int pictures, int keyInterval, int arrivalsPerDecode) {
    PictureBacklog<Picture> backlog;
    Playback run;
    for (int i = 0; i < pictures; ++i) {
        auto offer = backlog.offer(Picture{i, i % keyInterval == 0}, i * kFrame, i % keyInterval == 0);
        run.dropped += offer.dropped.size();
        if (!backlog.empty()) {
            // What still waits after the offer is within the bound.
            run.worstLag = std::max(run.worstLag, qint64(backlog.size() - 1) * kFrame);
        }
        if (i % arrivalsPerDecode == 0 && !backlog.empty()) run.decoder.decode(backlog.take());
    }
    while (!backlog.empty()) run.decoder.decode(backlog.take());
    run.skipped = backlog.skippedPictures();
    run.episodes = backlog.episodes();
    return run;
}

TEST(PictureBacklogTests, DecoderThatKeepsUpSkipsNothing) {
    const Playback run = play(600, 60, 1);
    EXPECT_EQ(run.decoder.decoded.size(), 600u);
    EXPECT_EQ(run.skipped, 0u);
    EXPECT_EQ(run.episodes, 0u);
    EXPECT_EQ(run.decoder.brokenReferences, 0);
}

// A decoder at a third of the stream's pace: the wait never grows beyond half
// a second, every skip resumes at a key frame, and every picture is either
// decoded or counted as skipped.
TEST(PictureBacklogTests, SlowDecoderStaysWithinHalfASecondAndResumesAtKeyFrames) {
    for (const int keyInterval : {60, 10, 600}) {
        SCOPED_TRACE(keyInterval);
        const Playback run = play(1200, keyInterval, 3);
        EXPECT_LE(run.worstLag, 500'000 + kFrame);
        EXPECT_EQ(run.decoder.brokenReferences, 0);
        EXPECT_EQ(run.decoder.decoded.size() + run.skipped, 1200u);
        EXPECT_EQ(run.dropped, run.skipped);
        EXPECT_GE(run.episodes, 1u);
        // Pictures come out in order.
        EXPECT_TRUE(std::is_sorted(run.decoder.decoded.begin(), run.decoder.decoded.end()));
    }
}

TEST(PictureBacklogTests, KeepsTheNewestRecentKeyFrameAndWhatFollowsIt) {
    PictureBacklog<int> backlog(100, 1000);
    // Waiting: 0 (key, t=0), 1 (t=40), 2 (key, t=60), 3 (t=80).
    for (const auto& [item, pts, key] : {std::tuple{0, 0, true}, {1, 40, false}, {2, 60, true}, {3, 80, false}})
        EXPECT_TRUE(backlog.offer(item, pts, key).queued);
    // 4 at t=120 is more than 100 ahead of 0: 0 and 1 go, the key frame 2 stays.
    const auto offer = backlog.offer(4, 120, false);
    EXPECT_TRUE(offer.queued);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.lag, 120);
    EXPECT_EQ(offer.dropped, (std::vector<int>{0, 1}));
    EXPECT_FALSE(backlog.skipping());
    std::vector<int> left;
    while (!backlog.empty()) left.push_back(backlog.take());
    EXPECT_EQ(left, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(backlog.skippedPictures(), 2u);
}

TEST(PictureBacklogTests, WithoutAKeyFrameWaitingNewPicturesAreSkippedUntilOne) {
    PictureBacklog<int> backlog(100, 1000);
    backlog.offer(0, 0, false);
    backlog.offer(1, 50, false);
    auto offer = backlog.offer(2, 150, false);
    EXPECT_FALSE(offer.queued);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.dropped, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(backlog.skipping());
    offer = backlog.offer(3, 160, false);
    EXPECT_FALSE(offer.queued);
    EXPECT_FALSE(offer.episodeBegan) << "one episode, one notice";
    EXPECT_EQ(offer.dropped, (std::vector<int>{3}));
    offer = backlog.offer(4, 170, true);
    EXPECT_TRUE(offer.queued);
    EXPECT_FALSE(backlog.skipping());
    EXPECT_EQ(backlog.skippedPictures(), 4u);
    EXPECT_EQ(backlog.episodes(), 1u);

    // A new session starts afresh: nothing counted, no skipping.
    backlog.offer(5, 400, false);
    EXPECT_TRUE(backlog.skipping());
    EXPECT_EQ(backlog.clear().size(), 0u);
    EXPECT_FALSE(backlog.skipping());
    EXPECT_TRUE(backlog.offer(6, 410, false).queued);
}

// Times that stand still (no timestamps) still bound the wait by count.
TEST(PictureBacklogTests, CountBoundsTheWaitWhenTimesStandStill) {
    PictureBacklog<int> backlog(500'000, 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(backlog.offer(i, 0, i == 0).queued);
    const auto offer = backlog.offer(4, 0, false);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.dropped.size(), 5u);
    EXPECT_TRUE(backlog.empty());
}

} // namespace
} // namespace veltrane
