/*
 * Declares the adapter that answers the settings pane's privacy lock service from a
 * ProximityPrivacyManager, with one override for each pane query or command.
 */
#pragma once

#include "Veltrane/Core/Settings/SettingsServices.h"

namespace veltrane {

class ProximityPrivacyManager;

// The walk-away pane's view of the privacy lock.
class PrivacySettingsBackend final : public PrivacyLockService {
    Q_OBJECT
public:
    // Connects to the manager's changed signal at construction.
    explicit PrivacySettingsBackend(ProximityPrivacyManager& manager, QObject* parent = nullptr);

    bool walkAwayLockEnabled() const override;
    void setWalkAwayLockEnabled(bool on) override;
    bool autoUnlockOnReturn() const override;
    void setAutoUnlockOnReturn(bool on) override;
    bool requireOwnerForUnlock() const override;
    void setRequireOwnerForUnlock(bool on) override;
    std::optional<int> smoothedRSSI() const override;
    bool isPhoneInFrontOfComputer() const override;
    bool canScan() const override;
    bool isPrivacyLocked() const override;
    void engagePrivacyLock(const QString& reason, bool manual) override;
    void requestUnlock() override;

private:
    // Held by reference, not owned: the manager must outlive this backend.
    ProximityPrivacyManager& manager_;
};

} // namespace veltrane
