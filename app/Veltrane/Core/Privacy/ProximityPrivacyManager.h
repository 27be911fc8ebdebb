#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Privacy/PrivacyLockEngine.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class BLEScanner;
class DisplayPowerWatcher;
class IdleTimeSource;
class OwnerAuthenticator;
class SessionLockWatcher;
class UserDefaults;

// The privacy lock: while it is engaged every open mirror window (and every
// other window that shows the phone) lays its privacy curtain over the phone
// picture and pauses its sound. The user sets it by hand (Quick Bar, More
// panel, window shortcut, menu, tray panel) and lifts it with requestUnlock(),
// after proving they own the account when PrivacyPreferences::requireTouchID
// is on. With the walk-away lock on it also engages by itself: the phone's
// Bluetooth signal weak for 20 s while nobody uses the computer, the display
// going to sleep, the screen locking; and lifts by itself when the phone
// returns, the display wakes or the screen unlocks. The decisions are the
// PrivacyLockEngine's; this class feeds it and tells the windows. The lock
// does not outlive the run.
//
// Windows follow the lock through isPrivacyLockedChanged(), and a window
// made while the lock is engaged covers itself at once. Main thread only.
class ProximityPrivacyManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* initialLockReason = "Locked for Privacy";
    // The reason every manual control of the window, the menu and the
    // settings pass; the tray panel passes its own.
    static constexpr const char* manualLockReason = "Locked manually";
    static constexpr const char* menuBarLockReason = "Locked from Menu Bar";
    // Shown by the owner-authentication prompt.
    static constexpr const char* unlockPromptReason = "Unlock Lumrick Mirror phone screen";
    // The window's notice after a manual control engaged the lock.
    static constexpr const char* engagedToast = "🔒 Privacy Shield engaged";
    static constexpr Clock::Duration evaluationPeriod{3000};

    using ScannerFactory = std::function<std::unique_ptr<BLEScanner>()>;

    // Where the manager keeps its settings, asks for authentication, reads
    // the time, the idle time and the desktop's events, and listens for the
    // phone. A platform piece left out is missing here: without an idle
    // source the walk-away lock never engages, without a scanner the phone
    // is never seen (each logged once).
    struct Backends {
        UserDefaults* defaults = nullptr;
        OwnerAuthenticator* authenticator = nullptr;
        Clock* clock = nullptr;
        std::shared_ptr<IdleTimeSource> idle{};
        std::shared_ptr<SessionLockWatcher> sessionLock{};
        std::shared_ptr<DisplayPowerWatcher> display{};
        ScannerFactory makeScanner{};
        // The desktop's: the settings file, polkit, the wall clock, D-Bus
        // and BlueZ.
        static Backends standard();
    };

    explicit ProximityPrivacyManager(Backends backends = Backends::standard(), QObject* parent = nullptr);
    ~ProximityPrivacyManager() override;

    // Swaps the backends; the lock state stays.
    void setBackends(Backends backends);

    bool isPrivacyLocked() const { return engine_.isLocked(); }
    // The reason shown on the curtains; "Locked for Privacy" until the first
    // lock, then the reason of the latest one.
    QString lockReason() const { return engine_.lockReason(); }
    bool lockedManually() const { return engine_.lockedManually(); }
    // Stamped at every unlock request and every unlock; none before the first.
    std::optional<Clock::TimePoint> lastManualUnlockDate() const { return engine_.lastManualUnlockDate(); }
    std::optional<int> smoothedRSSI() const { return engine_.smoothedRSSI(); }
    std::optional<Clock::TimePoint> lastSeenPhoneDate() const { return engine_.lastSeenPhoneDate(); }
    bool isPhoneInFrontOfMac() const;
    std::optional<QString> targetPhoneName() const { return targetPhoneName_; }
    // Whether the scanner and the 3-second evaluation run (exactly while the
    // walk-away lock is on).
    bool isMonitoring() const { return scanner_ != nullptr; }
    // False while the scanner says it cannot scan (no adapter, Bluetooth
    // off) or there is none; true again once it scans.
    bool canScan() const { return canScan_; }
    // The last unlock request could not ask for the password here (no polkit
    // agent or authority): the lock stays, and the curtain says why. Cleared
    // by the next unlock.
    bool authenticationUnavailable() const { return authenticationUnavailable_; }

    // The settings, read from the stored values at every access.
    bool requireTouchID() const;
    void setRequireTouchID(bool on);
    bool walkAwayLockEnabled() const;
    // Also starts or stops the watching (and lifts any lock when off).
    void setWalkAwayLockEnabled(bool on);
    bool autoUnlockOnReturn() const;
    void setAutoUnlockOnReturn(bool on);

    // Starts or stops the watching as the walk-away switch says.
    void startMonitoringIfNeeded();
    // The phone to look for, trimmed (the session coordinator's latest
    // online phone's model, or its serial).
    void setTargetPhone(const std::optional<QString>& name);

    // Engages the lock with `reason` unless it is engaged already (then the
    // current reason and manual flag stay).
    void engagePrivacyLock(const QString& reason, bool manual);
    // Lifts the lock at once, without authentication.
    void disengagePrivacyLock();
    // The user's request to lift the lock: nothing unless it is engaged; with
    // requireTouchID on, only after the owner proved themselves (a failed or
    // cancelled prompt leaves the lock on, silently; where no prompt can be
    // shown the lock stays too and authenticationUnavailable() says so, since
    // a lock that anyone may lift without the password protects nothing).
    void requestUnlock();
    QCoro::Task<void> requestUnlockAsync();

    // The manual controls' toggle: a request to unlock while locked, else a
    // lock by hand with `reason`. Returns whether it engaged the lock (the
    // mirror window then shows engagedToast).
    bool toggleManually(const QString& reason = QString::fromUtf8(manualLockReason));

    // One advertisement, as the scanner reports it (tests call it directly).
    void didDiscover(const QString& name, int rssi, const QByteArray& manufacturerData);
    // One 3-second evaluation (the timer's; tests call it directly).
    QCoro::Task<void> evaluateProximityAndIdle();

signals:
    void isPrivacyLockedChanged(bool locked);
    void lockReasonChanged(const QString& reason);
    void requireTouchIDChanged(bool on);
    // Any of the above, a setting, a reading, the target or the monitoring.
    void changed();

private:
    UserDefaults& defaults() const;
    Clock& clock() const;
    OwnerAuthenticator& authenticator() const;
    PrivacyLockEngine::Settings settings() const;
    void evaluateMonitoringState(bool liftWhenOff = true);
    void scheduleEvaluation();
    void apply(const PrivacyLockEngine::Outcome& outcome);
    void setAuthenticationUnavailable(bool unavailable);
    void watchPlatform();
    void setCanScan(bool can);

    Backends backends_;
    PrivacyLockEngine engine_;
    std::optional<QString> targetPhoneName_;
    std::unique_ptr<BLEScanner> scanner_;
    // The evaluation timer's context: dropping it cancels the next run.
    std::unique_ptr<QObject> evaluationTimer_;
    bool authenticationUnavailable_ = false;
    bool canScan_ = true;
    bool missingIdleLogged_ = false;
    QMetaObject::Connection defaultsWatch_;
    QList<QMetaObject::Connection> platformWatches_;
};

} // namespace veltrane
