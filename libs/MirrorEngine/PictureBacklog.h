#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace veltrane {

// The pictures that wait for a decoder, bounded by the pictures' own times: a
// mirror has to stay current rather than play everything. When the newest
// picture is more than `maxLag` (presentation time) ahead of the oldest one
// still waiting, or more than `maxPictures` wait, the decoder is behind; the
// waiting pictures up to the newest random-access one are skipped, and when
// none of them is one, the new ones are skipped too until a random-access
// picture arrives. Such a run of skips is one episode. Not thread-safe: the
// owner guards it.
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
        : maxLag_(maxLagMicros), maxPictures_(maxPictures) {}

    Offer offer(Item item, qint64 pts, bool randomAccess) {
        Offer result;
        if (!skipping_ && !waiting_.empty()) {
            const qint64 lag = pts - waiting_.front().pts;
            if (lag > maxLag_ || waiting_.size() + 1 > maxPictures_) {
                result.episodeBegan = true;
                result.lag = std::max<qint64>(lag, 0);
                ++episodes_;
                // Keep what follows the newest random-access picture, which
                // decodes without what comes before it, when that is recent
                // enough; otherwise everything waiting goes.
                std::size_t keepFrom = waiting_.size();
                if (!randomAccess)
                    for (std::size_t i = waiting_.size(); i-- > 0;)
                        if (waiting_[i].randomAccess) {
                            if (pts - waiting_[i].pts <= maxLag_ && waiting_.size() - i < maxPictures_) keepFrom = i;
                            break;
                        }
                for (std::size_t i = 0; i < keepFrom; ++i) result.dropped.push_back(std::move(waiting_[i].item));
                waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(keepFrom));
                skipped_ += keepFrom;
                skipping_ = waiting_.empty() && !randomAccess;
            }
        }
        if (skipping_ && randomAccess) skipping_ = false;
        if (skipping_) {
            result.dropped.push_back(std::move(item));
            ++skipped_;
            return result;
        }
        waiting_.push_back(Entry{std::move(item), pts, randomAccess});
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
        bool randomAccess;
    };
    qint64 maxLag_;
    std::size_t maxPictures_;
    std::deque<Entry> waiting_;
    bool skipping_ = false;
    quint64 skipped_ = 0;
    quint64 episodes_ = 0;
};

} // namespace veltrane
