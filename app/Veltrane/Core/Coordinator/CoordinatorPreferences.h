#pragma once

#include "SharedModels/Setting.h"

#include <QByteArray>

namespace veltrane {

// The session hub's own settings.
struct CoordinatorPreferences {
    // The phones once connected over Wi-Fi, as compact JSON bytes.
    static inline const Setting<QByteArray> pairedDevices{QStringLiteral("wireless.pairedDevices"), {}};
    // The density an app window (or the desktop) last used, by package name;
    // 0 for none.
    static inline const SettingFamily<qint64> appWindowDPI{QStringLiteral("fusion.dpi."), 0};
};

} // namespace veltrane
