#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"

#include "SharedModels/DetachedTask.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"
#include "Veltrane/Core/Privacy/PrivacyPreferences.h"

#include <QLoggingCategory>
#include <QPointer>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(privacyLog, "com.veltrane.app.proximity-privacy")

} // namespace

ProximityPrivacyManager::Backends ProximityPrivacyManager::Backends::standard() {
    return {&UserDefaults::standard(), &OwnerAuthenticator::system(), &Clock::system()};
}

ProximityPrivacyManager::ProximityPrivacyManager(Backends backends, QObject* parent) : QObject(parent) {
    setBackends(backends);
}

ProximityPrivacyManager::~ProximityPrivacyManager() = default;

void ProximityPrivacyManager::setBackends(Backends backends) {
    const Backends standard = Backends::standard();
    if (!backends.defaults) backends.defaults = standard.defaults;
    if (!backends.authenticator) backends.authenticator = standard.authenticator;
    if (!backends.clock) backends.clock = standard.clock;
    backends_ = backends;
    disconnect(defaultsWatch_);
    // The setting may be written elsewhere under the same key.
    defaultsWatch_ = connect(backends_.defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key != PrivacyPreferences::requireTouchID.key) return;
        emit requireTouchIDChanged(requireTouchID());
        emit changed();
    });
}

UserDefaults& ProximityPrivacyManager::defaults() const { return *backends_.defaults; }
Clock& ProximityPrivacyManager::clock() const { return *backends_.clock; }
OwnerAuthenticator& ProximityPrivacyManager::authenticator() const { return *backends_.authenticator; }

bool ProximityPrivacyManager::requireTouchID() const {
    return defaults().value(PrivacyPreferences::requireTouchID);
}

void ProximityPrivacyManager::setRequireTouchID(bool on) { defaults().setValue(PrivacyPreferences::requireTouchID, on); }

void ProximityPrivacyManager::engagePrivacyLock(const QString& reason, bool manual) {
    if (isPrivacyLocked_) return;
    isPrivacyLocked_ = true;
    lockedManually_ = manual;
    const bool reasonChanged = lockReason_ != reason;
    lockReason_ = reason;
    // The reason may name the phone: kept out of the log.
    qCInfo(privacyLog, "Privacy Lock engaged: <private> (manual=%d)", manual ? 1 : 0);
    if (reasonChanged) emit lockReasonChanged(lockReason_);
    emit isPrivacyLockedChanged(true);
    emit changed();
}

void ProximityPrivacyManager::disengagePrivacyLock() {
    if (!isPrivacyLocked_) return;
    isPrivacyLocked_ = false;
    lockedManually_ = false;
    lastManualUnlockDate_ = clock().now();
    qCInfo(privacyLog, "Privacy Lock disengaged");
    emit isPrivacyLockedChanged(false);
    emit changed();
}

void ProximityPrivacyManager::requestUnlock() { detach(requestUnlockAsync()); }

QCoro::Task<void> ProximityPrivacyManager::requestUnlockAsync() {
    if (!isPrivacyLocked_) co_return;
    lastManualUnlockDate_ = clock().now();
    if (!requireTouchID()) {
        disengagePrivacyLock();
        co_return;
    }
    QPointer<ProximityPrivacyManager> self(this);
    OwnerAuthenticator& owner = authenticator();
    const bool canAsk = co_await owner.canEvaluate();
    if (!self) co_return;
    if (!canAsk) {
        qCInfo(privacyLog, "no owner authentication available here; unlocking without it");
        disengagePrivacyLock();
        co_return;
    }
    const OwnerAuthenticator::Reply reply = co_await owner.authenticate(QString::fromLatin1(unlockPromptReason));
    if (!self) co_return;
    // A failed or cancelled prompt leaves the lock on, without a message.
    if (reply.success) disengagePrivacyLock();
}

bool ProximityPrivacyManager::toggleManually(const QString& reason) {
    if (isPrivacyLocked_) {
        requestUnlock();
        return false;
    }
    engagePrivacyLock(reason, true);
    return true;
}

} // namespace veltrane
