#include "MirrorEngine/PictureBacklog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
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
        auto offer = backlog.offer(Picture{i, i % keyInterval == 0}, i * kFrame, i * kFrame, i % keyInterval == 0);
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
        EXPECT_TRUE(backlog.offer(item, pts, pts, key).queued);
    // 4 at t=120 is more than 100 ahead of 0: 0 and 1 go, the key frame 2 stays.
    const auto offer = backlog.offer(4, 120, 120, false);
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
    backlog.offer(0, 0, 0, false);
    backlog.offer(1, 50, 50, false);
    auto offer = backlog.offer(2, 150, 150, false);
    EXPECT_FALSE(offer.queued);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.dropped, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(backlog.skipping());
    offer = backlog.offer(3, 160, 160, false);
    EXPECT_FALSE(offer.queued);
    EXPECT_FALSE(offer.episodeBegan) << "one episode, one notice";
    EXPECT_EQ(offer.dropped, (std::vector<int>{3}));
    offer = backlog.offer(4, 170, 170, true);
    EXPECT_TRUE(offer.queued);
    EXPECT_FALSE(backlog.skipping());
    EXPECT_EQ(backlog.skippedPictures(), 4u);
    EXPECT_EQ(backlog.episodes(), 1u);

    // The key frame 4 still waits when 5 comes too late: 4 stays, alone, and
    // 5 is skipped.
    offer = backlog.offer(5, 400, 400, false);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.dropped, (std::vector<int>{5}));
    EXPECT_TRUE(backlog.skipping());
    EXPECT_EQ(backlog.size(), 1u);

    // A new session starts afresh: nothing counted, no skipping.
    EXPECT_EQ(backlog.clear(), (std::vector<int>{4}));
    EXPECT_FALSE(backlog.skipping());
    EXPECT_TRUE(backlog.offer(6, 410, 410, false).queued);
}

// Pictures that arrive all at once still have their wait bounded by count;
// the key frame among them stays, what cannot follow it goes.
TEST(PictureBacklogTests, CountBoundsTheWaitWhenArrivalsStandStill) {
    PictureBacklog<int> backlog(500'000, 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(backlog.offer(i, 0, 0, i == 0).queued);
    auto offer = backlog.offer(4, 0, 0, false);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.dropped, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(backlog.size(), 1u);
    EXPECT_TRUE(backlog.skipping());
    // The next key frame replaces it; what follows that one is kept again.
    offer = backlog.offer(5, 0, 0, true);
    EXPECT_TRUE(offer.queued);
    EXPECT_FALSE(offer.episodeBegan);
    EXPECT_EQ(offer.dropped, (std::vector<int>{0}));
    for (int i = 6; i < 9; ++i) EXPECT_TRUE(backlog.offer(i, 0, 0, false).queued);
    EXPECT_EQ(backlog.take(), 5);
    EXPECT_EQ(backlog.skippedPictures(), 5u);
    EXPECT_EQ(backlog.episodes(), 1u);
}

// The newest key frame is never dropped for being old: it stays, alone, and
// the decoder shows it after the skip.
TEST(PictureBacklogTests, KeyFrameWaitingPastTheBoundStaysAloneUntilTheNextOne) {
    PictureBacklog<int> backlog(100, 1000);
    EXPECT_TRUE(backlog.offer(0, 0, 0, true).queued);
    EXPECT_TRUE(backlog.offer(1, 60, 60, false).queued);
    // 2 comes 150 after the key frame 0, which still waits: 0 stays alone.
    auto offer = backlog.offer(2, 150, 150, false);
    EXPECT_FALSE(offer.queued);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.lag, 150);
    EXPECT_EQ(offer.dropped, (std::vector<int>{1, 2}));
    EXPECT_TRUE(backlog.skipping());
    EXPECT_EQ(backlog.take(), 0) << "the key frame is what the decoder shows next";
    EXPECT_FALSE(backlog.offer(3, 160, 160, false).queued);
    // The next key frame ends the skip.
    EXPECT_TRUE(backlog.offer(4, 170, 170, true).queued);
    EXPECT_FALSE(backlog.skipping());
    EXPECT_EQ(backlog.skippedPictures(), 3u);
    EXPECT_EQ(backlog.episodes(), 1u);
}

// A reader that was held up hands on a burst of pictures at once: those more
// than the bound older than a key frame among them go up to it (it shows a
// newer picture), its followers stay; pictures far apart in time but without
// a key frame behind them stay, since they came together.
TEST(PictureBacklogTests, ABurstOfOldPicturesGoesUpToTheKeyFrameBehindIt) {
    PictureBacklog<int> backlog;
    const qint64 at = 5'000'000;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(backlog.offer(i, i * kFrame, at, i == 0).queued);
    auto offer = backlog.offer(40, 40 * kFrame, at, true);
    EXPECT_TRUE(offer.queued);
    EXPECT_TRUE(offer.episodeBegan);
    EXPECT_EQ(offer.lag, 40 * kFrame);
    EXPECT_EQ(offer.dropped.size(), 40u);
    for (int i = 41; i < 50; ++i) EXPECT_TRUE(backlog.offer(i, i * kFrame, at, false).queued);
    // A jump of two seconds in the pictures' times: no key frame behind
    // them, nothing goes.
    offer = backlog.offer(50, 50 * kFrame + 2'000'000, at, false);
    EXPECT_TRUE(offer.queued);
    EXPECT_TRUE(offer.dropped.empty());
    EXPECT_FALSE(backlog.skipping());
    EXPECT_EQ(backlog.size(), 11u);
    EXPECT_EQ(backlog.take(), 40);
    EXPECT_EQ(backlog.episodes(), 1u);

    // Within the bound of each other, pictures before a key frame stay.
    PictureBacklog<int> close;
    for (int i = 0; i < 20; ++i) close.offer(i, i * kFrame, at, false);
    EXPECT_TRUE(close.offer(20, 20 * kFrame, at, true).dropped.empty());
    EXPECT_EQ(close.size(), 21u);
}

// A decoder starved for longer than the bound each time, with key frames that
// arrive just after it ran: every key frame waits past the bound. Each one is
// still decoded, so the picture moves on once a key frame interval.
TEST(PictureBacklogTests, StarvedDecoderStillShowsEveryKeyFrame) {
    PictureBacklog<Picture> backlog;
    FakeDecoder decoder;
    std::vector<int> keys;
    for (int i = 1; i <= 800; ++i) {
        const bool key = (i - 1) % 80 == 0; // right after a run of the decoder
        if (key) keys.push_back(i);
        backlog.offer(Picture{i, key}, i * kFrame, i * kFrame, key);
        // 40 pictures (667 ms) without the decoder, then it takes everything.
        if (i % 40 == 0)
            while (!backlog.empty()) decoder.decode(backlog.take());
    }
    EXPECT_EQ(decoder.decoded, keys);
    EXPECT_EQ(decoder.brokenReferences, 0);
    EXPECT_EQ(backlog.skippedPictures(), 800u - keys.size());
}

// Whatever the decoder's pace: every waiting picture but a lone key frame
// arrived within the bound of the newest and the count bound holds; a key
// frame is dropped only when a newer one has come; every decoded picture has
// its reference; every picture is decoded or counted as skipped; and the
// stream's last key frame is shown.
TEST(PictureBacklogTests, BoundsAndKeyFramesHoldAtEveryPaceOfTheDecoder) {
    constexpr qint64 maxLag = 500'000;
    constexpr std::size_t maxPictures = 40;
    struct Pace {
        int keyInterval;
        int longestStall; // pictures that may arrive while the decoder does not run
        int longestRun;   // pictures it then decodes at most (0: all that wait)
        bool burstyArrival; // several pictures may arrive at one instant
    };
    const Pace paces[] = {
        {60, 10, 0, false},  {60, 45, 0, false}, {60, 90, 2, false}, {600, 40, 1, false},
        {10, 70, 3, false},  {1, 50, 0, false},  {60, 60, 0, true},  {300, 120, 0, true},
    };
    for (const Pace& pace : paces) {
        SCOPED_TRACE(testing::Message() << "keys every " << pace.keyInterval << ", stalls up to "
                                        << pace.longestStall << ", runs of " << pace.longestRun
                                        << (pace.burstyArrival ? ", bursts" : ""));
        std::mt19937 random(7);
        PictureBacklog<Picture> backlog(maxLag, maxPictures);
        FakeDecoder decoder;
        struct Waiting {
            int index;
            qint64 arrival;
            bool key;
        };
        std::deque<Waiting> waiting; // what the backlog should hold
        std::size_t dropped = 0;
        int newestKey = -1;
        int lastKey = -1;
        qint64 arrival = 0;
        qint64 pts = 0;
        int untilRun = 0;
        constexpr int pictures = 3000;
        for (int i = 0; i < pictures; ++i) {
            const bool key = i % pace.keyInterval == 0;
            if (!pace.burstyArrival || random() % 4 == 0) arrival += kFrame * (1 + qint64(random() % 3));
            // The phone skips pictures now and then, or its screen stands still.
            pts += random() % 50 == 0 ? qint64(random() % 2'000'000) : kFrame;
            if (key) newestKey = lastKey = i;
            const auto offer = backlog.offer(Picture{i, key}, pts, arrival, key);
            if (offer.queued) waiting.push_back(Waiting{i, arrival, key});
            for (const Picture& p : offer.dropped) {
                ++dropped;
                if (p.key) {
                    EXPECT_GT(newestKey, p.index) << "key frame " << p.index << " dropped while the newest";
                }
                std::erase_if(waiting, [&](const Waiting& w) { return w.index == p.index; });
            }
            ASSERT_EQ(waiting.size(), backlog.size());
            if (waiting.size() > 1) {
                EXPECT_LE(arrival - waiting.front().arrival, maxLag) << "at picture " << i;
                EXPECT_LE(waiting.size(), maxPictures);
            } else if (waiting.size() == 1 && arrival - waiting.front().arrival > maxLag) {
                EXPECT_TRUE(waiting.front().key) << "only a key frame may wait past the bound";
            }
            if (--untilRun <= 0) {
                for (int n = 0; !backlog.empty() && (pace.longestRun == 0 || n < pace.longestRun); ++n) {
                    const Picture p = backlog.take();
                    ASSERT_EQ(p.index, waiting.front().index);
                    waiting.pop_front();
                    decoder.decode(p);
                }
                untilRun = 1 + int(random() % unsigned(pace.longestStall + 1));
            }
        }
        while (!backlog.empty()) decoder.decode(backlog.take());
        EXPECT_EQ(decoder.brokenReferences, 0);
        EXPECT_EQ(decoder.decoded.size() + backlog.skippedPictures(), std::size_t(pictures));
        EXPECT_EQ(dropped, backlog.skippedPictures());
        EXPECT_TRUE(std::find(decoder.decoded.begin(), decoder.decoded.end(), lastKey) != decoder.decoded.end())
            << "the last key frame " << lastKey << " was never shown";
        EXPECT_TRUE(std::is_sorted(decoder.decoded.begin(), decoder.decoded.end()));
    }
}

} // namespace
} // namespace veltrane
