#pragma once

#include "SharedModels/Setting.h"

namespace veltrane {

// The privacy lock's settings.
struct PrivacyPreferences {
    // The walk-away lock: the phone's signal, the computer's idle time, its
    // display and screen lock are watched while it is on.
    static inline const Setting<bool> walkAwayLockEnabled{QStringLiteral("privacy.walkAwayLockEnabled"), false};
    // The curtain lifts only after the owner authenticates.
    static inline const Setting<bool> requireTouchID{QStringLiteral("privacy.requireTouchID"), false};
    // Automatic locks lift by themselves when the phone returns, the display
    // wakes or the screen unlocks.
    static inline const Setting<bool> autoUnlockOnReturn{QStringLiteral("privacy.autoUnlockOnReturn"), true};
};

} // namespace veltrane
