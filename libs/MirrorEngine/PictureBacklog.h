#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace veltrane {

// The pictures that wait for a decoder, bounded by how long they have waited:
// a mirror has to stay current rather than play everything.
//
// The wait is judged by arrival times on a monotonic clock, not by the
// pictures' own times: those jump whenever the phone skips pictures or its
// screen stands still, and a jump is no sign that the decoder is behind.
// The pictures' own times serve one thing: pictures that came together (a
// reader that was held up hands on a burst) and that are more than `maxLag`
// older than a random-access picture behind them are dropped up to it, since
// it shows a newer picture without them; no skipping follows.
// When the oldest waiting picture arrived more than `maxLag` before the new
// one, or more than `maxPictures` wait, the decoder is behind and an episode
// of skipping begins:
// - everything before the newest random-access picture goes (it decodes
//   without them), and what follows it stays when it still is within the
//   bounds;
// - when what follows it is not, that random-access picture stays alone and
//   the new pictures are skipped until the next random-access one, which then
//   replaces it: the newest random-access picture is never dropped, so every
//   skip ends with a picture to show;
// - when no random-access picture waits (the decoder has taken it already),
//   everything waiting goes and new pictures are skipped until the next one.
// Every waiting picture but a lone random-access one thus arrived within
// `maxLag` of the newest. Not thread-safe: the owner guards it.
template <typename Item>
class PictureBacklog {
public:
    struct Offer {
        bool queued = false;
        // The items that leave unread: the caller frees them.
        std::vector<Item> dropped;
        // This offer began an episode, with this much lag (microseconds).
        bool episodeBegan = false;
        qint64 lag = 0;
    };

    explicit PictureBacklog(qint64 maxLagMicros = 500'000, std::size_t maxPictures = 120)
        : maxLag_(maxLagMicros), maxPictures_(std::max<std::size_t>(maxPictures, 1)) {}

    // `pts`: the picture's own time; `arrival`: when it came, on a monotonic
    // clock; both in microseconds.
    Offer offer(Item item, qint64 pts, qint64 arrival, bool randomAccess) {
        Offer result;
        if (skipping_) {
            if (!randomAccess) {
                result.dropped.push_back(std::move(item));
                ++skipped_;
                return result;
            }
            // The skip ends here: this random-access picture replaces the one
            // that may still wait from the start of the episode.
            skipping_ = false;
            dropFront(waiting_.size(), result);
        } else if (!waiting_.empty()) {
            const qint64 lag = arrival - waiting_.front().arrival;
            const qint64 age = pts - waiting_.front().pts;
            if (lag <= maxLag_ && waiting_.size() + 1 <= maxPictures_ && age > maxLag_) {
                // Not behind, but what waits is old next to a random-access
                // picture that is here: it goes.
                const std::size_t found = newestRandomAccess();
                const std::size_t newest = randomAccess ? waiting_.size() : found < waiting_.size() ? found : 0;
                if (newest > 0) {
                    result.episodeBegan = true;
                    result.lag = age;
                    ++episodes_;
                    dropFront(newest, result);
                }
            } else if (lag > maxLag_ || waiting_.size() + 1 > maxPictures_) {
                result.episodeBegan = true;
                result.lag = std::max<qint64>(lag, 0);
                ++episodes_;
                if (randomAccess) {
                    dropFront(waiting_.size(), result);
                } else {
                    const std::size_t newest = newestRandomAccess();
                    if (newest < waiting_.size()) {
                        dropFront(newest, result);
                        const bool followersFit =
                            arrival - waiting_.front().arrival <= maxLag_ && waiting_.size() + 1 <= maxPictures_;
                        if (!followersFit) {
                            // It decodes on its own; what follows it cannot
                            // without the pictures in between.
                            for (std::size_t i = 1; i < waiting_.size(); ++i)
                                result.dropped.push_back(std::move(waiting_[i].item));
                            skipped_ += waiting_.size() - 1;
                            waiting_.erase(waiting_.begin() + 1, waiting_.end());
                            skipping_ = true;
                        }
                    } else {
                        dropFront(waiting_.size(), result);
                        skipping_ = true;
                    }
                    if (skipping_) {
                        result.dropped.push_back(std::move(item));
                        ++skipped_;
                        return result;
                    }
                }
            }
        }
        waiting_.push_back(Entry{std::move(item), pts, arrival, randomAccess});
        result.queued = true;
        return result;
    }

    bool empty() const { return waiting_.empty(); }
    std::size_t size() const { return waiting_.size(); }

    // The oldest waiting item; the backlog must not be empty.
    Item take() {
        Item item = std::move(waiting_.front().item);
        waiting_.pop_front();
        return item;
    }

    // Empties the backlog without counting skips (a new session begins) and
    // ends any episode: the next picture is taken as it comes.
    std::vector<Item> clear() {
        std::vector<Item> items;
        for (Entry& entry : waiting_) items.push_back(std::move(entry.item));
        waiting_.clear();
        skipping_ = false;
        return items;
    }

    // Whether new pictures are being skipped until a random-access one.
    bool skipping() const { return skipping_; }
    quint64 skippedPictures() const { return skipped_; }
    quint64 episodes() const { return episodes_; }

private:
    struct Entry {
        Item item;
        qint64 pts;
        qint64 arrival;
        bool randomAccess;
    };

    // The index of the newest waiting random-access picture; the count of
    // waiting pictures when none is one.
    std::size_t newestRandomAccess() const {
        for (std::size_t i = waiting_.size(); i-- > 0;)
            if (waiting_[i].randomAccess) return i;
        return waiting_.size();
    }

    void dropFront(std::size_t count, Offer& result) {
        for (std::size_t i = 0; i < count; ++i) result.dropped.push_back(std::move(waiting_[i].item));
        waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(count));
        skipped_ += count;
    }

    qint64 maxLag_;
    std::size_t maxPictures_;
    std::deque<Entry> waiting_;
    bool skipping_ = false;
    quint64 skipped_ = 0;
    quint64 episodes_ = 0;
};

} // namespace veltrane
