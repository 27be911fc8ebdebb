#pragma once

#include <QtGlobal>

namespace veltrane {

// A time as a count of ticks of a given scale (ticks per second): the stream's
// stamps use 1,000,000, the renderer's host time 1,000,000,000.
struct MediaTime {
    qint64 value = 0;
    qint32 timescale = 1'000'000;

    static MediaTime microseconds(qint64 us) { return {us, 1'000'000}; }
    double seconds() const { return timescale > 0 ? static_cast<double>(value) / timescale : 0.0; }
    bool operator==(const MediaTime&) const = default;
};

} // namespace veltrane
