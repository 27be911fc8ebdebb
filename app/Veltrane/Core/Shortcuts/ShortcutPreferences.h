#pragma once

#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include "SharedModels/Setting.h"

#include <QByteArray>
#include <QVariant>
#include <QVariantList>

namespace veltrane {

// The Quick Bar's and the hotkeys' settings.
struct ShortcutPreferences {
    static constexpr EnumText<HUDDockPosition> dockPositionTexts[]{
        {HUDDockPosition::top, "top"},
        {HUDDockPosition::left, "left"},
        {HUDDockPosition::right, "right"},
    };

    // The Quick Bar's actions by their raw names, in order.
    static inline const Setting<QVariantList> quickBarActions{QStringLiteral("hud.shortcuts"), {}};
    static inline const Setting<HUDDockPosition> dockPosition{QStringLiteral("hud.dockPosition"), HUDDockPosition::top,
                                                              dockPositionTexts};
    static inline const Setting<bool> alwaysVisible{QStringLiteral("hud.alwaysVisible"), false};
    // Set once the long bar's additions were offered to a short stored list.
    static inline const Setting<bool> migratedLongBar{QStringLiteral("hud.migratedLongBar.v1"), false};

    // The hotkey bindings as compact JSON bytes.
    static inline const Setting<QByteArray> hotkeyBindings{QStringLiteral("hotkeys.bindings"), {}};
    // A stored value that was no list of bindings, kept aside before the
    // first write over it.
    static inline const Setting<QVariant> unreadableHotkeyBindings{QStringLiteral("hotkeys.bindings.unreadable"), {}};
    static inline const Setting<bool> hotkeysSeeded{QStringLiteral("hotkeys.seeded.v2"), false};
    // The default bindings already offered once, by identifier.
    static inline const Setting<QVariantList> seenDefaultHotkeys{QStringLiteral("hotkeys.seenDefaults"), {}};
};

} // namespace veltrane
