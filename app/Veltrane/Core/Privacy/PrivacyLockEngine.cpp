/*
 * Decides the walk-away lock from smoothed phone readings, the idle time and desktop events, and
 * keeps the lock's state. reading updates the smoothed signal and the last-seen time. evaluate
 * weighs those against the walk-away threshold to answer a lock or, while locked, a return unlock.
 * The event methods only answer; callers change the state through engage and disengage.
 */
#include "Veltrane/Core/Privacy/PrivacyLockEngine.h"

#include "SharedModels/PrivacyLockPolicy.h"

#include <chrono>
#include <cmath>

namespace veltrane {

namespace {

// Negative when `to` is earlier than `from`.
double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

PrivacyLockEngine::Outcome unlock() { return {PrivacyLockEngine::Action::unlock, {}}; }
PrivacyLockEngine::Outcome lockWith(const char* reason) {
    return {PrivacyLockEngine::Action::lock, QString::fromLatin1(reason)};
}

} // namespace

QString PrivacyLockEngine::walkAwayReason(int smoothedRSSI) {
    return QStringLiteral("Phone walked away (%1 dBm)").arg(smoothedRSSI);
}

bool PrivacyLockEngine::isPhoneInFront(TimePoint now) const {
    if (!lastSeenPhoneDate_) return false;
    return PrivacyLockPolicy::isInFront(smoothedRSSI_, secondsBetween(*lastSeenPhoneDate_, now));
}

bool PrivacyLockEngine::returnUnlocks(const Settings& settings) const {
    return locked_ && !lockedManually_ && settings.autoUnlockOnReturn && !settings.requireAuthentication;
}

// A display wake lifts the lock under the same conditions as the phone's return.
bool PrivacyLockEngine::wakeUnlocks(const Settings& settings) const { return returnUnlocks(settings); }

PrivacyLockEngine::Outcome PrivacyLockEngine::reading(int rssi, TimePoint now, const Settings& settings) {
    // Out-of-range readings (zero, positive, below -104) change nothing, not even the last-seen
    // time.
    if (rssi < weakestReading || rssi >= 0) return {};
    // From here the reading counts. For example, a smoothed -80 and a reading of -70 give 0.65×-80
    // + 0.35×-70 = -76.5, which is kept as -76; the first reading is taken as it is.
    lastSeenPhoneDate_ = now;
    // Truncated toward zero: -79.5 becomes -79.
    smoothedRSSI_ = smoothedRSSI_ ? int(std::trunc(previousWeight * *smoothedRSSI_ + readingWeight * rssi)) : rssi;
    // The return unlock acts per advertisement, hold or not.
    if (returnUnlocks(settings) && *smoothedRSSI_ > PrivacyLockPolicy::walkAwayRSSI) return unlock();
    return {};
}

PrivacyLockEngine::Outcome PrivacyLockEngine::evaluate(std::optional<double> idleSeconds, TimePoint now,
                                                        const Settings& settings) {
    if (!settings.walkAwayLockEnabled) return {};
    // The hold lasts 10 s after an unlock request or any disengage, exactly 10 s included. During
    // it nothing is decided, so the lock neither comes back at once nor lifts.
    if (lastManualUnlockDate_ && secondsBetween(*lastManualUnlockDate_, now) <= holdSeconds) return {};
    if (locked_) {
        // A manual lock, or auto unlock being off, leaves the weak-signal stretch untouched.
        if (lockedManually_ || !settings.autoUnlockOnReturn) return {};
        weakSignalSince_.reset();
        if (returnUnlocks(settings) && isPhoneInFront(now)) return unlock();
        return {};
    }
    if (isPhoneInFront(now)) {
        // The phone is back in front: a later dip starts a new stretch.
        weakSignalSince_.reset();
        return {};
    }
    if (!smoothedRSSI_ || *smoothedRSSI_ > PrivacyLockPolicy::walkAwayRSSI) {
        weakSignalSince_.reset();
        return {};
    }
    // The stretch starts at the first weak evaluation. It keeps that start while the signal stays
    // weak, even while the idle time is unknown.
    if (!weakSignalSince_) weakSignalSince_ = now;
    if (!idleSeconds) return {};
    // shouldLock weighs the smoothed value, how long the signal has been weak and how long the
    // computer has been idle.
    if (!PrivacyLockPolicy::shouldLock(smoothedRSSI_, secondsBetween(*weakSignalSince_, now), *idleSeconds)) return {};
    return {Action::lock, walkAwayReason(*smoothedRSSI_)};
}

PrivacyLockEngine::Outcome PrivacyLockEngine::displaySlept(const Settings& settings) const {
    // Answers lock even when already locked; engage then refuses it and keeps the first reason.
    return settings.walkAwayLockEnabled ? lockWith(displaySleptReason) : Outcome{};
}

PrivacyLockEngine::Outcome PrivacyLockEngine::displayWoke(const Settings& settings) const {
    return wakeUnlocks(settings) ? unlock() : Outcome{};
}

PrivacyLockEngine::Outcome PrivacyLockEngine::screenLocked(const Settings& settings) const {
    return settings.walkAwayLockEnabled ? lockWith(screenLockedReason) : Outcome{};
}

PrivacyLockEngine::Outcome PrivacyLockEngine::screenUnlocked(const Settings& settings) const {
    // The desktop asked for the password itself: enough even when ours is required.
    return locked_ && !lockedManually_ && settings.autoUnlockOnReturn ? unlock() : Outcome{};
}

bool PrivacyLockEngine::engage(const QString& reason, bool manual) {
    if (locked_) return false;
    locked_ = true;
    lockedManually_ = manual;
    lockReason_ = reason;
    return true;
}

bool PrivacyLockEngine::disengage(TimePoint now) {
    if (!locked_) return false;
    locked_ = false;
    lockedManually_ = false;
    // Stamped on every unlock, automatic ones too, which starts the hold that evaluate checks.
    lastManualUnlockDate_ = now;
    return true;
}

} // namespace veltrane
