#pragma once

#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include <QList>
#include <QString>

namespace veltrane {

// The Quick Bar's settings: which actions it shows and in which order, where
// it is docked and whether it stays visible. Nothing is kept in memory; each
// setter stores its value and, once stored, posts
// "HUDShortcutsDidChangeNotification" so open bars and editors reload.
// Main thread only.
struct HUDShortcutManager {
    static inline const QString didChangeNotification = QStringLiteral("HUDShortcutsDidChangeNotification");
    static constexpr int minShortcuts = 1;
    static constexpr int maxShortcuts = 16;

    static const QList<HUDShortcutAction>& defaultActions();
    static const QList<HUDShortcutAction>& powerUserActions();

    // The bar's list, never empty, at most 16; `rotate` and `audioOutput`
    // always present. The first load of a short list adds the long-bar
    // actions once and stores the result.
    static QList<HUDShortcutAction> loadActions();
    // Stores the first 16 and announces them; false when nothing was stored.
    static bool saveActions(const QList<HUDShortcutAction>& actions);

    static HUDDockPosition dockPosition();
    static bool setDockPosition(HUDDockPosition position);
    static bool alwaysVisible();
    static bool setAlwaysVisible(bool visible);
};

} // namespace veltrane
