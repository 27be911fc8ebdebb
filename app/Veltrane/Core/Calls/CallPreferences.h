#pragma once

#include "SharedModels/Setting.h"

namespace veltrane {

// The calls settings.
struct CallPreferences {
    // Whether the computer offers itself as the phone's hands-free device.
    static inline const Setting<bool> handsFreeEnabled{QStringLiteral("hfp.enabled"), true};
    // Calls placed from here start on the phone's speaker.
    static inline const Setting<bool> autoSpeakerphone{QStringLiteral("call.autoSpeakerphone"), true};
};

} // namespace veltrane
