#pragma once

#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace veltrane {

class OwnerAuthenticator;
class UserDefaults;

// The privacy lock: while it is engaged every open mirror window lays its
// privacy curtain over the phone picture and pauses its sound. The user sets
// it by hand (Quick Bar, More panel, window shortcut, menu, tray panel) and
// lifts it with requestUnlock(), after proving they own the account when
// PrivacyPreferences::requireTouchID is on. The lock does not outlive the run.
//
// Windows follow the lock through isPrivacyLockedChanged(): each mirror
// window's controls lay or take away their curtain when it fires (a window
// opened while the lock is engaged stays uncovered until the next lock).
// Main thread only.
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

    // Where the manager keeps its setting, asks for authentication and reads
    // the time; the standard ones unless a test says.
    struct Backends {
        UserDefaults* defaults = nullptr;
        OwnerAuthenticator* authenticator = nullptr;
        Clock* clock = nullptr;
        static Backends standard();
    };

    explicit ProximityPrivacyManager(Backends backends = Backends::standard(), QObject* parent = nullptr);
    ~ProximityPrivacyManager() override;

    // Swaps the backends; the lock state stays.
    void setBackends(Backends backends);

    bool isPrivacyLocked() const { return isPrivacyLocked_; }
    // The reason shown on the curtains; "Locked for Privacy" until the first
    // lock, then the reason of the latest one.
    QString lockReason() const { return lockReason_; }
    bool lockedManually() const { return lockedManually_; }
    // Stamped at every unlock request and every unlock; none before the first.
    std::optional<Clock::TimePoint> lastManualUnlockDate() const { return lastManualUnlockDate_; }

    // Whether a manual unlock asks for owner authentication first (read from
    // the stored setting at every access; default false).
    bool requireTouchID() const;
    void setRequireTouchID(bool on);

    // Engages the lock with `reason` unless it is engaged already (then the
    // current reason and manual flag stay).
    void engagePrivacyLock(const QString& reason, bool manual);
    // Lifts the lock at once, without authentication.
    void disengagePrivacyLock();
    // The user's request to lift the lock: nothing unless it is engaged; with
    // requireTouchID on and an authentication that can be asked for, only
    // after the owner proved themselves (a failed or cancelled prompt leaves
    // the lock on, silently). Where none can be asked for it lifts at once:
    // the lock lives only as long as the run, so holding the curtain up for
    // good would only force a restart.
    void requestUnlock();
    QCoro::Task<void> requestUnlockAsync();

    // The manual controls' toggle: a request to unlock while locked, else a
    // lock by hand with `reason`. Returns whether it engaged the lock (the
    // mirror window then shows engagedToast).
    bool toggleManually(const QString& reason = QString::fromUtf8(manualLockReason));

signals:
    void isPrivacyLockedChanged(bool locked);
    void lockReasonChanged(const QString& reason);
    void requireTouchIDChanged(bool on);
    // Any of the above.
    void changed();

private:
    UserDefaults& defaults() const;
    Clock& clock() const;
    OwnerAuthenticator& authenticator() const;

    Backends backends_;
    bool isPrivacyLocked_ = false;
    bool lockedManually_ = false;
    QString lockReason_ = QString::fromLatin1(initialLockReason);
    std::optional<Clock::TimePoint> lastManualUnlockDate_;
    QMetaObject::Connection defaultsWatch_;
};

} // namespace veltrane
