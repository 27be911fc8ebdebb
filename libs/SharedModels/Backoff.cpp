/*
 * Holds a list of retry delays that is never empty and clamps attempt numbers into it.
 */
#include "SharedModels/Backoff.h"

#include <algorithm>

namespace veltrane {

Backoff::Backoff(QList<double> delays) : delays_(delays.isEmpty() ? QList<double>{1.0} : std::move(delays)) {}

// With delays {1, 2, 5}, attempt -3 gives 1 and attempt 9 gives 5.
double Backoff::delay(std::int64_t forAttempt) const {
    const std::int64_t last = delays_.size() - 1;
    return delays_[static_cast<qsizetype>(std::clamp<std::int64_t>(forAttempt, 0, last))];
}

} // namespace veltrane
