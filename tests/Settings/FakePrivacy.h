/*
 * Stands in for PrivacyLockService with public fields that each getter returns as set. Turning the
 * lock on and engaging or lifting the privacy lock each record a string in calls, update the
 * matching field and emit changed, so a pane listening to the service redraws. The other two
 * setters only store their value and emit nothing. A test that edits fields directly must emit
 * changed itself.
 */
#pragma once

#include "Veltrane/Core/Settings/SettingsServices.h"

#include <QStringList>

#include <optional>

namespace veltrane::test {

// The walk-away lock as the Settings panes see it: plain fields, and the
// calls the pane made in `calls`.
class FakePrivacy : public PrivacyLockService {
public:
    bool enabled = false, autoUnlock = true, requireOwner = false, locked = false, inFront = false;
    // Whether Bluetooth can scan here.
    bool scanning = true;
    std::optional<int> rssi;
    QStringList calls;
    bool walkAwayLockEnabled() const override { return enabled; }
    void setWalkAwayLockEnabled(bool on) override {
        enabled = on;
        calls << QStringLiteral("evaluate");
        emit changed();
    }
    bool autoUnlockOnReturn() const override { return autoUnlock; }
    void setAutoUnlockOnReturn(bool on) override { autoUnlock = on; }
    bool requireOwnerForUnlock() const override { return requireOwner; }
    void setRequireOwnerForUnlock(bool on) override { requireOwner = on; }
    std::optional<int> smoothedRSSI() const override { return rssi; }
    bool isPhoneInFrontOfComputer() const override { return inFront; }
    bool canScan() const override { return scanning; }
    bool isPrivacyLocked() const override { return locked; }
    // manual goes through arg as a number, giving strings such as lock Locked manually 1.
    void engagePrivacyLock(const QString& reason, bool manual) override {
        calls << QStringLiteral("lock %1 %2").arg(reason).arg(manual);
        locked = true;
        emit changed();
    }
    void requestUnlock() override {
        calls << QStringLiteral("unlock");
        locked = false;
        emit changed();
    }
};

} // namespace veltrane::test
