#pragma once

#include "SharedModels/Setting.h"

#include <QByteArray>
#include <QVariant>
#include <QVariantList>

namespace veltrane {

// The window hotkeys' settings.
struct HotkeyPreferences {
    // The bindings as compact JSON bytes.
    static inline const Setting<QByteArray> bindings{QStringLiteral("hotkeys.bindings"), {}};
    // A stored value that was no list of bindings, kept aside before the
    // first write over it.
    static inline const Setting<QVariant> unreadableBindings{QStringLiteral("hotkeys.bindings.unreadable"), {}};
    static inline const Setting<bool> seeded{QStringLiteral("hotkeys.seeded.v2"), false};
    // The default bindings already offered once, by identifier.
    static inline const Setting<QVariantList> seenDefaults{QStringLiteral("hotkeys.seenDefaults"), {}};
};

} // namespace veltrane
