/*
 * Runs the walk-away privacy lock. It owns the lock engine and feeds it Bluetooth advertisements,
 * a periodic idle-time evaluation and the desktop's screen-lock and display-power events, then
 * applies each answer by engaging or disengaging the lock. The settings live in UserDefaults and
 * are read again for every decision; writes made elsewhere are followed through the defaults'
 * change signal. The scanner and the evaluation loop exist only while the walk-away setting is on,
 * and evaluateMonitoringState starts or tears them down. Unlock requests run as detached
 * coroutines that may first ask the owner to authenticate.
 */
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"

#include "DeviceDiscovery/BLEScanner.h"
#include "DeviceDiscovery/QtBLEScanner.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/PrivacyLockPolicy.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"
#include "Veltrane/Core/Privacy/DisplayPowerWatcher.h"
#include "Veltrane/Core/Privacy/IdleTimeSource.h"
#include "Veltrane/Core/Privacy/PrivacyPreferences.h"
#include "Veltrane/Core/Privacy/SessionLockWatcher.h"
#include "Veltrane/Core/Privacy/linux/DbusIdleTimeSource.h"
#include "Veltrane/Core/Privacy/linux/DbusSessionLockWatcher.h"
#include "Veltrane/Core/Privacy/linux/MutterDisplayPowerWatcher.h"

#include <QLoggingCategory>
#include <QPointer>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(privacyLog, "com.veltrane.app.proximity-privacy")

} // namespace

// The screen-lock watcher gets both the system bus and the session bus. The scanner is only a
// factory here, so one is made when monitoring starts.
ProximityPrivacyManager::Backends ProximityPrivacyManager::Backends::standard() {
    Backends backends{&UserDefaults::standard(), &OwnerAuthenticator::mirrorUnlock(), &Clock::system()};
    backends.idle = std::make_shared<DbusIdleTimeSource>(QDBusConnection::sessionBus());
    backends.sessionLock = std::make_shared<DbusSessionLockWatcher>(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    backends.display = std::make_shared<MutterDisplayPowerWatcher>(QDBusConnection::sessionBus());
    backends.makeScanner = [] { return std::make_unique<QtBLEScanner>(); };
    return backends;
}

ProximityPrivacyManager::ProximityPrivacyManager(Backends backends, QObject* parent) : QObject(parent) {
    setBackends(std::move(backends));
}

ProximityPrivacyManager::~ProximityPrivacyManager() = default;

// Missing defaults, authenticator and clock fall back to the standard ones, so the accessors below
// dereference them without checks.
void ProximityPrivacyManager::setBackends(Backends backends) {
    if (!backends.defaults) backends.defaults = &UserDefaults::standard();
    if (!backends.authenticator) backends.authenticator = &OwnerAuthenticator::mirrorUnlock();
    if (!backends.clock) backends.clock = &Clock::system();
    // A running scanner belongs to the old backends.
    scanner_.reset();
    // Dropped so that evaluateMonitoringState below starts a fresh loop under the new backends.
    evaluationTimer_.reset();
    backends_ = std::move(backends);
    // The previous store's connection is dropped so that only the current defaults drive this
    // manager.
    disconnect(defaultsWatch_);
    // The settings may be written elsewhere under the same keys.
    defaultsWatch_ = connect(backends_.defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        // The setters here only write the value; the signals for requireTouchID and
        // autoUnlockOnReturn come from this watch.
        if (key == PrivacyPreferences::requireTouchID.key) {
            emit requireTouchIDChanged(requireTouchID());
            emit changed();
        } else if (key == PrivacyPreferences::walkAwayLockEnabled.key) {
            // Also reached after setWalkAwayLockEnabled, which runs the same check itself. The
            // check creates nothing twice, because it tests for an existing scanner and loop.
            evaluateMonitoringState();
            emit changed();
        } else if (key == PrivacyPreferences::autoUnlockOnReturn.key) {
            emit changed();
        }
    });
    watchPlatform();
    // New backends leave the lock as it is.
    evaluateMonitoringState(false);
}

void ProximityPrivacyManager::watchPlatform() {
    // Old connections go first, so calling this again after new backends does not answer each
    // desktop event twice.
    for (const QMetaObject::Connection& watch : std::as_const(platformWatches_)) disconnect(watch);
    platformWatches_.clear();
    // The desktop's events decide as the engine says, whatever the phone does.
    if (SessionLockWatcher* lock = backends_.sessionLock.get()) {
        platformWatches_ << connect(lock, &SessionLockWatcher::locked, this,
                                    [this] { apply(engine_.screenLocked(settings())); });
        platformWatches_ << connect(lock, &SessionLockWatcher::unlocked, this,
                                    [this] { apply(engine_.screenUnlocked(settings())); });
    } else {
        qCInfo(privacyLog, "no screen-lock watcher here; the screen locking does not lock the mirror");
    }
    if (DisplayPowerWatcher* display = backends_.display.get()) {
        platformWatches_ << connect(display, &DisplayPowerWatcher::displaySlept, this,
                                    [this] { apply(engine_.displaySlept(settings())); });
        platformWatches_ << connect(display, &DisplayPowerWatcher::displayWoke, this,
                                    [this] { apply(engine_.displayWoke(settings())); });
    } else {
        qCInfo(privacyLog, "no display-power watcher here; the display sleeping does not lock the mirror");
    }
}

UserDefaults& ProximityPrivacyManager::defaults() const { return *backends_.defaults; }
Clock& ProximityPrivacyManager::clock() const { return *backends_.clock; }
OwnerAuthenticator& ProximityPrivacyManager::authenticator() const { return *backends_.authenticator; }

bool ProximityPrivacyManager::requireTouchID() const { return defaults().value(PrivacyPreferences::requireTouchID); }
void ProximityPrivacyManager::setRequireTouchID(bool on) { defaults().setValue(PrivacyPreferences::requireTouchID, on); }
bool ProximityPrivacyManager::walkAwayLockEnabled() const {
    return defaults().value(PrivacyPreferences::walkAwayLockEnabled);
}
void ProximityPrivacyManager::setWalkAwayLockEnabled(bool on) {
    defaults().setValue(PrivacyPreferences::walkAwayLockEnabled, on);
    // The settings file tells only of a change; the watching follows either way.
    evaluateMonitoringState();
}
bool ProximityPrivacyManager::autoUnlockOnReturn() const {
    return defaults().value(PrivacyPreferences::autoUnlockOnReturn);
}
void ProximityPrivacyManager::setAutoUnlockOnReturn(bool on) {
    defaults().setValue(PrivacyPreferences::autoUnlockOnReturn, on);
}

// The owner-authentication setting becomes the engine's requireAuthentication.
PrivacyLockEngine::Settings ProximityPrivacyManager::settings() const {
    return {walkAwayLockEnabled(), autoUnlockOnReturn(), requireTouchID()};
}

bool ProximityPrivacyManager::isPhoneInFrontOfMac() const { return engine_.isPhoneInFront(clock().now()); }

void ProximityPrivacyManager::startMonitoringIfNeeded() { evaluateMonitoringState(); }

void ProximityPrivacyManager::evaluateMonitoringState(bool liftWhenOff) {
    if (!walkAwayLockEnabled()) {
        // Taken before the teardown, so changed is emitted only when monitoring or the loop was
        // running.
        const bool wasMonitoring = isMonitoring() || evaluationTimer_;
        evaluationTimer_.reset();
        if (scanner_) scanner_->stop();
        scanner_.reset();
        canScan_ = true; // nothing is asked of it now
        // Switching the feature off lifts any lock, a manual one included.
        if (liftWhenOff) disengagePrivacyLock();
        if (wasMonitoring) emit changed();
        return;
    }
    // The scanner and its connections are made once; repeated calls while the setting is on keep
    // the existing ones.
    if (!scanner_) {
        if (backends_.makeScanner) scanner_ = backends_.makeScanner();
        if (scanner_) {
            connect(scanner_.get(), &BLEScanner::advertisement, this, &ProximityPrivacyManager::didDiscover);
            connect(scanner_.get(), &BLEScanner::stateChanged, this,
                    [this](BLEScanner::State state, const QString& reason) {
                        if (state == BLEScanner::State::unavailable)
                            qCInfo(privacyLog, "Bluetooth cannot scan: %s; the phone walking away is not noticed",
                                   qUtf8Printable(reason));
                        // Any state other than powered on counts as unable to scan, and the change
                        // goes out through changed.
                        setCanScan(state == BLEScanner::State::poweredOn);
                    });
            scanner_->start();
        } else {
            qCInfo(privacyLog, "no Bluetooth scanner here; the phone walking away is not noticed");
            setCanScan(false);
        }
        emit changed();
    }
    // evaluationTimer_ is a plain QObject handed to each scheduled callback as its context; its
    // presence marks the loop as running.
    if (!evaluationTimer_) {
        evaluationTimer_ = std::make_unique<QObject>();
        scheduleEvaluation();
    }
}

void ProximityPrivacyManager::scheduleEvaluation() {
    // The next evaluation is scheduled before this one's asynchronous idle query, so the period
    // does not stretch by the query's duration.
    clock().singleShot(evaluationPeriod, evaluationTimer_.get(), [this] {
        scheduleEvaluation();
        detach(evaluateProximityAndIdle());
    });
}

void ProximityPrivacyManager::didDiscover(const QString& name, int rssi, const QByteArray& manufacturerData) {
    // The cheap test first: most advertisements are not the phone's.
    if (rssi < PrivacyLockEngine::weakestReading || rssi >= 0) return;
    // An empty manufacturer payload counts as no payload for the candidate test.
    const std::optional<QByteArray> data =
        manufacturerData.isEmpty() ? std::nullopt : std::optional<QByteArray>(manufacturerData);
    if (!PrivacyLockPolicy::isCandidatePhone(name, targetPhoneName_, data)) return;
    const PrivacyLockEngine::Outcome outcome = engine_.reading(rssi, clock().now(), settings());
    // changed goes out for every accepted reading, because the smoothed value and the in-front
    // state move with it; the engine's answer is applied after.
    emit changed();
    apply(outcome);
}

QCoro::Task<void> ProximityPrivacyManager::evaluateProximityAndIdle() {
    // The setting may have been switched off after this evaluation was scheduled.
    if (!walkAwayLockEnabled()) co_return;
    std::optional<double> idle;
    if (backends_.idle) {
        // The QPointer tells whether the manager still exists after the await. The shared copy
        // keeps the source alive even if setBackends replaces it meanwhile.
        QPointer<ProximityPrivacyManager> self(this);
        const std::shared_ptr<IdleTimeSource> source = backends_.idle;
        idle = co_await source->idleSeconds();
        if (!self) co_return;
    }
    // Logged once per manager. An unknown idle time is still passed to the engine.
    if (!idle && !missingIdleLogged_) {
        missingIdleLogged_ = true;
        qCInfo(privacyLog, "the desktop does not tell the idle time; the walk-away lock never engages by itself");
    }
    apply(engine_.evaluate(idle, clock().now(), settings()));
}

void ProximityPrivacyManager::apply(const PrivacyLockEngine::Outcome& outcome) {
    switch (outcome.action) {
    case PrivacyLockEngine::Action::none: return;
    // Every engine answer is an automatic lock, so manual is false.
    case PrivacyLockEngine::Action::lock: engagePrivacyLock(outcome.reason, false); return;
    case PrivacyLockEngine::Action::unlock: disengagePrivacyLock(); return;
    }
}

void ProximityPrivacyManager::setTargetPhone(const std::optional<QString>& name) {
    // Surrounding whitespace is trimmed before comparing, so " Phone" and "Phone" are the same
    // target and emit nothing.
    const std::optional<QString> trimmed = name ? std::optional<QString>(name->trimmed()) : std::nullopt;
    if (trimmed == targetPhoneName_) return;
    targetPhoneName_ = trimmed;
    // The name may be the user's own: kept out of the log.
    if (trimmed && !trimmed->isEmpty()) qCInfo(privacyLog, "Privacy Lock explicitly targeting phone: <private>");
    emit changed();
}

void ProximityPrivacyManager::engagePrivacyLock(const QString& reason, bool manual) {
    // The old reason is read before engage replaces it, so lockReasonChanged fires only for a
    // different text.
    const QString before = engine_.lockReason();
    // Already locked: no log and no signals, and the first reason stays.
    if (!engine_.engage(reason, manual)) return;
    // The reason may name the phone: kept out of the log.
    qCInfo(privacyLog, "Privacy Lock engaged: <private> (manual=%d)", manual ? 1 : 0);
    if (before != reason) emit lockReasonChanged(reason);
    emit isPrivacyLockedChanged(true);
    emit changed();
}

void ProximityPrivacyManager::disengagePrivacyLock() {
    if (!engine_.disengage(clock().now())) return;
    // The authentication-unavailable flag belongs to the lock just lifted; its reset is announced
    // by the changed signal below.
    authenticationUnavailable_ = false;
    qCInfo(privacyLog, "Privacy Lock disengaged");
    emit isPrivacyLockedChanged(false);
    emit changed();
}

void ProximityPrivacyManager::setCanScan(bool can) {
    if (canScan_ == can) return;
    canScan_ = can;
    emit changed();
}

void ProximityPrivacyManager::setAuthenticationUnavailable(bool unavailable) {
    if (authenticationUnavailable_ == unavailable) return;
    authenticationUnavailable_ = unavailable;
    emit changed();
}

// Returns at once; the result shows through isPrivacyLockedChanged or changed.
void ProximityPrivacyManager::requestUnlock() { detach(requestUnlockAsync()); }

QCoro::Task<void> ProximityPrivacyManager::requestUnlockAsync() {
    if (!engine_.isLocked()) co_return;
    // The hold is stamped before any prompt, so the walk-away evaluation stays silent for the
    // first 10 s while the owner answers.
    engine_.unlockRequested(clock().now());
    if (!requireTouchID()) {
        disengagePrivacyLock();
        co_return;
    }
    QPointer<ProximityPrivacyManager> self(this);
    OwnerAuthenticator& owner = authenticator();
    // The QPointer is checked after each await, since the manager may be gone when the answer
    // comes.
    const bool canAsk = co_await owner.canEvaluate();
    if (!self) co_return;
    // With no way to authenticate, the lock stays, and the unavailable flag is raised and
    // announced through changed.
    if (!canAsk) {
        qCInfo(privacyLog, "no owner authentication available here; the lock stays");
        setAuthenticationUnavailable(true);
        co_return;
    }
    const OwnerAuthenticator::Reply reply = co_await owner.authenticate(QString::fromLatin1(unlockPromptReason));
    if (!self) co_return;
    if (reply.success) {
        disengagePrivacyLock();
        co_return;
    }
    if (reply.unavailable) {
        qCInfo(privacyLog, "the password prompt could not be shown: %s; the lock stays",
               qUtf8Printable(reply.error.value_or(QString())));
        setAuthenticationUnavailable(true);
    }
    // A failed or cancelled prompt leaves the lock on, without a message.
}

// Returns true only when this call engaged a manual lock. When already locked, it starts an unlock
// request, which may finish later or not at all, and returns false.
bool ProximityPrivacyManager::toggleManually(const QString& reason) {
    if (engine_.isLocked()) {
        requestUnlock();
        return false;
    }
    engagePrivacyLock(reason, true);
    return true;
}

} // namespace veltrane
