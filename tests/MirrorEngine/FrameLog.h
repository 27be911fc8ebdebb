/*
 * A mutex-guarded list of pictures with their times. add() may run on another thread while the
 * test reads through count() or entries(), and entries() returns a copy taken under the lock, so a
 * reader never sees a half-finished push.
 */
#pragma once

#include "MirrorEngine/MediaTime.h"
#include "MirrorEngine/PixelBuffer.h"

#include <mutex>
#include <vector>

namespace veltrane::test {

// Collects the pictures a decoder delivers on its own thread.
class FrameLog {
public:
    void add(const PixelBuffer& frame, MediaTime pts) {
        std::lock_guard lock(mutex_);
        frames_.push_back({frame, pts});
    }
    struct Entry {
        PixelBuffer frame;
        MediaTime pts;
    };
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> frames_;
};

} // namespace veltrane::test
