#pragma once

#include "SharedModels/Setting.h"

namespace veltrane {

// The instant photo drop's switches.
struct PhotoDropPreferences {
    // New phone photos and screenshots are brought to the computer.
    static inline const Setting<bool> enabled{QStringLiteral("photodrop.enabled"), true};
    // Each one goes onto the clipboard.
    static inline const Setting<bool> copyToClipboard{QStringLiteral("photodrop.copyToClipboard"), true};
    // Each one shows in the corner thumbnail.
    static inline const Setting<bool> showFloatingThumbnail{QStringLiteral("photodrop.showFloatingThumbnail"), true};
};

} // namespace veltrane
