#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrane {

// The fixed rules of the walk-away privacy lock: when it engages and releases,
// and whether a Bluetooth LE advertiser is the user's phone.
struct PrivacyLockPolicy {
    static constexpr int walkAwayRSSI = -82;
    static constexpr double sustainedWeakSeconds = 20.0;
    static constexpr double freshnessSeconds = 35.0;
    static constexpr double minIdleSeconds = 15.0;

    static bool shouldLock(std::optional<int> rssi, std::optional<double> weakFor, double idle);
    static bool shouldUnlock(std::optional<int> rssi, double age);
    static bool isInFront(std::optional<int> rssi, double age);
    static bool isExcludedAccessory(const QString& name);
    static bool isCandidatePhone(const QString& name, const std::optional<QString>& targetPhone,
                                 const std::optional<QByteArray>& manufacturerData);
};

} // namespace veltrane
