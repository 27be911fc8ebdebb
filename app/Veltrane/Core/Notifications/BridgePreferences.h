#pragma once

#include "SharedModels/Setting.h"

#include <QVariantList>
#include <QVariantMap>

namespace veltrane {

// The companion bridge's settings: whether phone notifications show here,
// and which.
struct BridgePreferences {
    static inline const Setting<bool> enabled{QStringLiteral("bridge.enabled"), true};
    static inline const Setting<bool> showOngoing{QStringLiteral("bridge.showOngoing"), false};
    static inline const Setting<bool> openAppOnClick{QStringLiteral("bridge.openAppOnClick"), true};
    // "all", or a filter by the lists below; kept as the text it is.
    static inline const Setting<QString> filterMode{QStringLiteral("bridge.filterMode"), QStringLiteral("all")};
    static inline const Setting<bool> allowCalls{QStringLiteral("bridge.allowCalls"), true};
    static inline const Setting<bool> allowMessages{QStringLiteral("bridge.allowMessages"), true};
    // "once" lasts one run; absent reads as "once".
    static inline const Setting<QString> chargingNoticeMode{QStringLiteral("bridge.chargingNoticeMode"),
                                                            QStringLiteral("once")};
    static inline const Setting<bool> showDebuggingNotices{QStringLiteral("bridge.showDebuggingNotices"), false};
    // Package names, as lists of strings.
    static inline const Setting<QVariantList> allowedApps{QStringLiteral("bridge.allowedApps"), {}};
    static inline const Setting<QVariantList> mutedApps{QStringLiteral("bridge.mutedApps"), {}};
    // Package name → app name.
    static inline const Setting<QVariantMap> knownApps{QStringLiteral("bridge.knownApps"), {}};
    // When each phone's notifications were last fetched (seconds, a number of
    // either kind), by hardware ID or else serial.
    static inline const SettingFamily<QVariant> lastSeen{QStringLiteral("bridge.lastSeen."), {}};
};

} // namespace veltrane
