#include "SharedModels/ReferenceDate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace veltrane {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr std::chrono::seconds referenceDate{978'307'200};
} // namespace

double secondsSinceReferenceDate(Clock::TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch() - referenceDate).count();
}

Clock::TimePoint fromSecondsSinceReferenceDate(double seconds) {
    // The number comes from a file and may be anything; beyond some 250 years
    // either side of 2001 the conversion to a time point would overflow, so it
    // stops there (the files' own times are far inside).
    constexpr double limit = 8.0e9;
    const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -limit, limit);
    return Clock::TimePoint(referenceDate
                            + std::chrono::round<Clock::TimePoint::duration>(std::chrono::duration<double>(bounded)));
}

} // namespace veltrane
