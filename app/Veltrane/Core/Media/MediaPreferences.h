#pragma once

#include "SharedModels/Setting.h"

namespace veltrane {

// The media keys' settings.
struct MediaPreferences {
    // Media keys go to the phone.
    static inline const Setting<bool> passthroughEnabled{QStringLiteral("media.passthroughEnabled"), true};
};

} // namespace veltrane
