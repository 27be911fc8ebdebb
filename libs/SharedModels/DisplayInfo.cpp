/*
 * Gives display states their window-manager words, an active test and a preference rank, and
 * computes a display's area without overflow.
 */
#include "SharedModels/DisplayInfo.h"

#include <limits>

namespace veltrane {

QString DisplayInfo::rawValue(State state) {
    switch (state) {
    case State::on: return QStringLiteral("ON");
    case State::doze: return QStringLiteral("DOZE");
    case State::dozeSuspend: return QStringLiteral("DOZE_SUSPEND");
    case State::onSuspend: return QStringLiteral("ON_SUSPEND");
    case State::off: return QStringLiteral("OFF");
    case State::unknown: return QStringLiteral("UNKNOWN");
    }
    return {};
}

std::optional<DisplayInfo::State> DisplayInfo::stateFromRaw(const QString& raw) {
    for (auto s : {State::on, State::doze, State::dozeSuspend, State::onSuspend, State::off, State::unknown})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

bool DisplayInfo::isActive(State state) { return state != State::off && state != State::unknown; }

// Higher is preferred: on, then onSuspend, doze and dozeSuspend; off and unknown tie at 0.
int DisplayInfo::rank(State state) {
    switch (state) {
    case State::on: return 100;
    case State::onSuspend: return 80;
    case State::doze: return 50;
    case State::dozeSuspend: return 30;
    case State::off:
    case State::unknown: return 0;
    }
    return 0;
}

std::int64_t DisplayInfo::area() const {
    std::int64_t product = 0;
    // The builtin reports overflow instead of wrapping. The true product is negative only when the
    // signs differ, and that picks the end to saturate at: 2^32 × 2^32 gives the int64 maximum,
    // 2^32 × -2^32 the minimum.
    if (__builtin_mul_overflow(width, height, &product))
        return (width < 0) != (height < 0) ? std::numeric_limits<std::int64_t>::min()
                                           : std::numeric_limits<std::int64_t>::max();
    return product;
}

} // namespace veltrane
