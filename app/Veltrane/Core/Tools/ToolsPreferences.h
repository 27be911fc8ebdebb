#pragma once

#include "SharedModels/Setting.h"

#include <QString>

namespace veltrane {

// The phone tools' stored values.
struct ToolsPreferences {
    // The logcat window's frame ("x y width height"), one for every phone.
    static inline const Setting<QString> logcatWindowFrame{QStringLiteral("NSWindow Frame LogcatWindow"), QString()};
};

} // namespace veltrane
