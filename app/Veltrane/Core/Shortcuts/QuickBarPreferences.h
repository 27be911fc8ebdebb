#pragma once

#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include "SharedModels/Setting.h"

#include <QVariantList>

namespace veltrane {

// The Quick Bar's settings.
struct QuickBarPreferences {
    // The bar's actions by their raw names, in order.
    static inline const Setting<QVariantList> actions{QStringLiteral("hud.shortcuts"), {}};
    static inline const Setting<HUDDockPosition> dockPosition{QStringLiteral("hud.dockPosition"), HUDDockPosition::top,
                                                              HUDDockPositions::rawValues.rows};
    static inline const Setting<bool> alwaysVisible{QStringLiteral("hud.alwaysVisible"), false};
    // Set once the long bar's additions were offered to a short stored list.
    static inline const Setting<bool> migratedLongBar{QStringLiteral("hud.migratedLongBar.v1"), false};
};

} // namespace veltrane
