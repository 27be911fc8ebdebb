/*
 * Passes each of the walk-away pane's reads, writes and commands straight to the proximity privacy
 * manager, and holds no state of its own.
 */
#include "Veltrane/Core/Privacy/PrivacySettingsBackend.h"

#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"

namespace veltrane {

PrivacySettingsBackend::PrivacySettingsBackend(ProximityPrivacyManager& manager, QObject* parent)
    : PrivacyLockService(parent), manager_(manager) {
    // Every manager change is sent on as the service's changed signal, so the pane refreshes from
    // the getters.
    connect(&manager_, &ProximityPrivacyManager::changed, this, &PrivacyLockService::changed);
}

bool PrivacySettingsBackend::walkAwayLockEnabled() const { return manager_.walkAwayLockEnabled(); }
void PrivacySettingsBackend::setWalkAwayLockEnabled(bool on) { manager_.setWalkAwayLockEnabled(on); }
bool PrivacySettingsBackend::autoUnlockOnReturn() const { return manager_.autoUnlockOnReturn(); }
void PrivacySettingsBackend::setAutoUnlockOnReturn(bool on) { manager_.setAutoUnlockOnReturn(on); }
// The owner-authentication option is stored under the manager's requireTouchID setting.
bool PrivacySettingsBackend::requireOwnerForUnlock() const { return manager_.requireTouchID(); }
void PrivacySettingsBackend::setRequireOwnerForUnlock(bool on) { manager_.setRequireTouchID(on); }
std::optional<int> PrivacySettingsBackend::smoothedRSSI() const { return manager_.smoothedRSSI(); }
bool PrivacySettingsBackend::isPhoneInFrontOfComputer() const { return manager_.isPhoneInFrontOfMac(); }
bool PrivacySettingsBackend::canScan() const { return manager_.canScan(); }
bool PrivacySettingsBackend::isPrivacyLocked() const { return manager_.isPrivacyLocked(); }
void PrivacySettingsBackend::engagePrivacyLock(const QString& reason, bool manual) {
    manager_.engagePrivacyLock(reason, manual);
}
// The manager runs the unlock as a detached task; it may finish later, after authentication.
void PrivacySettingsBackend::requestUnlock() { manager_.requestUnlock(); }

} // namespace veltrane
