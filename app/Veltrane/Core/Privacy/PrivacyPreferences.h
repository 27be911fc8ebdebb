#pragma once

#include "SharedModels/Setting.h"

namespace veltrane {

// The privacy lock's settings.
struct PrivacyPreferences {
    // The curtain lifts only after the owner authenticates.
    static inline const Setting<bool> requireTouchID{QStringLiteral("privacy.requireTouchID"), false};
};

} // namespace veltrane
