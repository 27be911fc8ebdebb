#pragma once

#include "SharedModels/Setting.h"

#include <QVariantList>

namespace veltrane {

// The program's own settings: start-up, the tray icon, the interface
// language and the adb tool.
struct AppPreferences {
    static inline const Setting<bool> launchAtLogin{QStringLiteral("launchAtLogin"), false};
    static inline const Setting<bool> showMenuBarIcon{QStringLiteral("showMenuBarIcon"), true};
    static inline const Setting<bool> setupCompleted{QStringLiteral("setup.completed"), false};

    // The language code chosen in Settings ("system" for the desktop's).
    static inline const Setting<QString> selectedLanguage{QStringLiteral("app.selectedLanguage"), {}};
    // The preferred languages, first the one in use (a list of strings).
    static inline const Setting<QVariantList> appleLanguages{QStringLiteral("AppleLanguages"), {}};

    // An adb the user picked instead of the bundled one; empty for none.
    static inline const Setting<QString> adbPath{QStringLiteral("adb.path"), {}};
};

} // namespace veltrane
