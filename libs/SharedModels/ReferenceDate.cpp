#include "SharedModels/ReferenceDate.h"

#include <chrono>

namespace veltrane {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr std::chrono::seconds referenceDate{978'307'200};
} // namespace

double secondsSinceReferenceDate(Clock::TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch() - referenceDate).count();
}

Clock::TimePoint fromSecondsSinceReferenceDate(double seconds) {
    return Clock::TimePoint(referenceDate
                            + std::chrono::round<Clock::TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

} // namespace veltrane
