#pragma once

#include "SharedModels/Clock.h"

#include <QString>

#include <optional>

namespace veltrane {

// The walk-away lock's decisions, without timers, Bluetooth or windows: the
// manager feeds it the phone's readings, the computer's idle time, the
// desktop's events and the time, and acts on what it answers. Every
// operation takes "now" from its caller, so a test drives it on a manual
// clock. Main thread only.
class PrivacyLockEngine {
public:
    using TimePoint = Clock::TimePoint;

    // What the stored settings say at the moment of a decision.
    struct Settings {
        bool walkAwayLockEnabled = false;
        bool autoUnlockOnReturn = true;
        // Unlocking asks for the owner's password: then neither a Bluetooth
        // name (anyone can advertise one) nor a display wake lifts an
        // automatic lock; only the desktop's own unlock, which checked the
        // password itself, does.
        bool requireAuthentication = false;
    };

    // What the caller does next.
    enum class Action { none, lock, unlock };
    struct Outcome {
        Action action = Action::none;
        QString reason; // the lock's reason, for Action::lock
        bool operator==(const Outcome&) const = default;
    };

    static constexpr int weakestReading = -104;
    static constexpr double previousWeight = 0.65;
    static constexpr double readingWeight = 0.35;
    static constexpr double holdSeconds = 10.0;

    static constexpr const char* displaySleptReason = "Computer display slept";
    static constexpr const char* screenLockedReason = "Computer screen locked";
    // "Phone walked away (-90 dBm)".
    static QString walkAwayReason(int smoothedRSSI);

    // An advertisement of the phone (already known to be the phone). Readings
    // outside -104…-1 dBm are dropped. May lift an automatic lock at once.
    Outcome reading(int rssi, TimePoint now, const Settings& settings);
    // The 3-second evaluation. Without an idle time (nothing measures it
    // here) the walk-away lock never engages.
    Outcome evaluate(std::optional<double> idleSeconds, TimePoint now, const Settings& settings);
    Outcome displaySlept(const Settings& settings) const;
    Outcome displayWoke(const Settings& settings) const;
    Outcome screenLocked(const Settings& settings) const;
    Outcome screenUnlocked(const Settings& settings) const;

    // The lock's own state, changed only through these.
    // False when already locked (the first reason and flag stay).
    bool engage(const QString& reason, bool manual);
    // False when not locked; starts the 10-second hold.
    bool disengage(TimePoint now);
    // An unlock request stamps the hold before any authentication.
    void unlockRequested(TimePoint now) { lastManualUnlockDate_ = now; }

    bool isLocked() const { return locked_; }
    bool lockedManually() const { return lockedManually_; }
    const QString& lockReason() const { return lockReason_; }
    std::optional<int> smoothedRSSI() const { return smoothedRSSI_; }
    std::optional<TimePoint> lastSeenPhoneDate() const { return lastSeenPhoneDate_; }
    std::optional<TimePoint> weakSignalSince() const { return weakSignalSince_; }
    std::optional<TimePoint> lastManualUnlockDate() const { return lastManualUnlockDate_; }
    // Seen less than 35 s ago and stronger than -82 dBm.
    bool isPhoneInFront(TimePoint now) const;

private:
    bool returnUnlocks(const Settings& settings) const;
    bool wakeUnlocks(const Settings& settings) const;

    bool locked_ = false;
    bool lockedManually_ = false;
    QString lockReason_ = QStringLiteral("Locked for Privacy");
    std::optional<int> smoothedRSSI_;
    std::optional<TimePoint> lastSeenPhoneDate_;
    std::optional<TimePoint> weakSignalSince_;
    std::optional<TimePoint> lastManualUnlockDate_;
};

} // namespace veltrane
