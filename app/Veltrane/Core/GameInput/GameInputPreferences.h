#pragma once

#include "SharedModels/Setting.h"

#include <QByteArray>
#include <QVariant>

namespace veltrane {

// Where the game keymap profiles are kept.
struct GameInputPreferences {
    // The profiles as compact JSON bytes.
    static inline const Setting<QByteArray> profiles{QStringLiteral("gameKeymap.profiles.v1"), {}};
    // A stored value that could not be read, kept aside before the first
    // write over it.
    static inline const Setting<QVariant> unreadableProfiles{QStringLiteral("gameKeymap.profiles.v1.unreadable"), {}};
};

} // namespace veltrane
