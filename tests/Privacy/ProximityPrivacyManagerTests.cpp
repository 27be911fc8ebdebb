// The privacy lock's states, its reason, and unlocking with and without the
// owner's authentication (through a stand-in authenticator); the walk-away
// watching over stand-ins of the scanner, the idle time and the desktop's
// screen lock and display power.
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInOwnerAuthenticator.h"
#include "TestSupport/StandInPrivacyPlatform.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::runTask;
using namespace std::chrono_literals;

struct PrivacyLock : ::testing::Test {
    QTemporaryDir dir;
    // Each test gets its own settings file in a fresh temporary directory, so an owner-check
    // setting written by one test never reaches another.
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    test::StandInOwnerAuthenticator owner;
    ManualClock clock;
    // Declared after the store, authenticator and clock it is handed, so it is destroyed before
    // them and never outlives what it points at.
    ProximityPrivacyManager manager{{&defaults, &owner, &clock}};
    QSignalSpy locked{&manager, &ProximityPrivacyManager::isPrivacyLockedChanged};
    QSignalSpy reasons{&manager, &ProximityPrivacyManager::lockReasonChanged};
    QSignalSpy changes{&manager, &ProximityPrivacyManager::changed};
};

// A manager that was never locked is unlocked, not locked by hand, requires no owner check and has
// no unlock time, yet it already reports a lock reason.
TEST_F(PrivacyLock, StartsUnlockedWithTheInitialReasonAndNoOwnerCheck) {
    EXPECT_FALSE(manager.isPrivacyLocked());
    EXPECT_FALSE(manager.lockedManually());
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked for Privacy"));
    EXPECT_FALSE(manager.requireTouchID());
    EXPECT_FALSE(manager.lastManualUnlockDate().has_value());
}

// A second engage while already locked is ignored entirely. The reason and the manual flag stay as
// first given, and no further locked, reason or `changed` signal is sent, so `changes` counts one
// for both calls.
TEST_F(PrivacyLock, EngagingTwiceKeepsTheFirstReasonAndManualFlag) {
    manager.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    EXPECT_TRUE(manager.isPrivacyLocked());
    EXPECT_TRUE(manager.lockedManually());
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));
    ASSERT_EQ(locked.count(), 1);
    EXPECT_TRUE(locked.at(0).at(0).toBool());
    ASSERT_EQ(reasons.count(), 1);
    EXPECT_EQ(reasons.at(0).at(0).toString(), QStringLiteral("Locked manually"));

    manager.engagePrivacyLock(QStringLiteral("Locked from Menu Bar"), false);
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));
    EXPECT_TRUE(manager.lockedManually());
    EXPECT_EQ(locked.count(), 1);
    EXPECT_EQ(reasons.count(), 1);
    EXPECT_EQ(changes.count(), 1);
}

// Disengaging an unlocked manager is a no-op: no signal and no unlock time. After a real lock, the
// unlock time is the clock's time at the disengage, here 5 s after the lock. A repeated disengage
// sends nothing.
TEST_F(PrivacyLock, DisengagingLiftsTheLockOnceAndStampsTheUnlock) {
    manager.disengagePrivacyLock();
    EXPECT_EQ(locked.count(), 0);
    EXPECT_FALSE(manager.lastManualUnlockDate().has_value());

    manager.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    clock.advance(5s);
    manager.disengagePrivacyLock();
    EXPECT_FALSE(manager.isPrivacyLocked());
    EXPECT_FALSE(manager.lockedManually());
    ASSERT_EQ(locked.count(), 2);
    EXPECT_FALSE(locked.at(1).at(0).toBool());
    EXPECT_EQ(manager.lastManualUnlockDate(), clock.now());
    // The reason of the last lock stays until the next one.
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));

    manager.disengagePrivacyLock();
    EXPECT_EQ(locked.count(), 2);
}

TEST_F(PrivacyLock, UnlockRequestsWithAndWithoutOwnerAuthentication) {
    struct Case {
        const char* name;
        bool requireOwner;
        bool evaluable;
        bool authenticates;
        bool promptUnavailable;
        bool lockedAfter;
        int evaluations;
        int prompts;
        // The curtain says the password cannot be asked for.
        bool unavailableAfter;
    };
    // Only a failed or impossible check keeps the lock. When nothing can be evaluated there is one
    // evaluation but no prompt. When the prompt cannot be shown there is one prompt. Both of those
    // cases set the unavailable note.
    const Case cases[] = {
        {"no owner check", false, true, true, false, false, 0, 0, false},
        {"owner proves it", true, true, true, false, false, 1, 1, false},
        {"owner fails or cancels", true, true, false, false, true, 1, 1, false},
        // Unlocking without the password would make the setting worthless.
        {"nothing to ask with", true, false, false, false, true, 1, 0, true},
        {"no agent to show the prompt", true, true, false, true, true, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case disengaged lifts the previous case's lock and clears its unavailable
        // note, so every case is checked from the same state.
        manager.disengagePrivacyLock();
        owner.evaluations = 0;
        owner.reasons.clear();
        owner.evaluable = c.evaluable;
        // A failed reply carries the error text "cancelled", while a successful one carries none;
        // the third field marks the prompt as unavailable.
        owner.reply = {c.authenticates, c.authenticates ? std::nullopt : std::optional(QStringLiteral("cancelled")),
                       c.promptUnavailable};
        manager.setRequireTouchID(c.requireOwner);
        manager.engagePrivacyLock(QStringLiteral("Locked manually"), true);
        // Moving the clock on before each request gives every case a distinct time, so the unlock
        // time checked below belongs to this request and not to an earlier one.
        clock.advance(1s);
        const auto requestedAt = clock.now();

        // `runTask` drives the unlock coroutine to completion before anything is checked.
        runTask(manager.requestUnlockAsync());

        EXPECT_EQ(manager.isPrivacyLocked(), c.lockedAfter);
        EXPECT_EQ(owner.evaluations, c.evaluations);
        ASSERT_EQ(owner.reasons.size(), c.prompts);
        for (const QString& reason : owner.reasons) EXPECT_EQ(reason, QStringLiteral("Unlock Lumrick Mirror phone screen"));
        // Stamped before any authentication, whatever its outcome.
        EXPECT_EQ(manager.lastManualUnlockDate(), requestedAt);
        EXPECT_EQ(manager.authenticationUnavailable(), c.unavailableAfter);
    }
    // An unlock by other means clears the note.
    manager.disengagePrivacyLock();
    EXPECT_FALSE(manager.authenticationUnavailable());
}

// Without a lock, the request returns before any work. It evaluates nothing, stamps no unlock time
// and sends no signal, even with the owner check on.
TEST_F(PrivacyLock, AnUnlockRequestWithoutALockDoesNothing) {
    manager.setRequireTouchID(true);
    runTask(manager.requestUnlockAsync());
    EXPECT_EQ(owner.evaluations, 0);
    EXPECT_FALSE(manager.lastManualUnlockDate().has_value());
    EXPECT_EQ(locked.count(), 0);
}

// `toggleManually` returns the locked state after the call. From unlocked it locks by hand, with
// "Locked manually" when no reason is given. From locked it issues an unlock request, so the
// reason passed then is not used; the next lock uses its own reason.
TEST_F(PrivacyLock, TheManualToggleLocksByHandThenAsksToUnlock) {
    EXPECT_TRUE(manager.toggleManually());
    EXPECT_TRUE(manager.isPrivacyLocked());
    EXPECT_TRUE(manager.lockedManually());
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));

    EXPECT_FALSE(manager.toggleManually(QStringLiteral("Locked from Menu Bar")));
    // Without the owner check the request completes at once.
    EXPECT_FALSE(manager.isPrivacyLocked());

    EXPECT_TRUE(manager.toggleManually(QStringLiteral("Locked from Menu Bar")));
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked from Menu Bar"));
}

// The getter reads the stored key each time, with no cached copy. Each write to that key signals
// the value read back, so the string write is the second signal. A write to another key sends
// nothing.
TEST_F(PrivacyLock, TheOwnerCheckIsReadFromTheStoredSettingAtEachUse) {
    QSignalSpy setting(&manager, &ProximityPrivacyManager::requireTouchIDChanged);
    defaults.set(QStringLiteral("privacy.requireTouchID"), true);
    EXPECT_TRUE(manager.requireTouchID());
    ASSERT_EQ(setting.count(), 1);
    EXPECT_TRUE(setting.at(0).at(0).toBool());
    // A value of another type reads as the default.
    defaults.set(QStringLiteral("privacy.requireTouchID"), QStringLiteral("yes"));
    EXPECT_FALSE(manager.requireTouchID());
    defaults.set(QStringLiteral("unrelated"), true);
    EXPECT_EQ(setting.count(), 2);
}

// The manager with its whole platform stood in.
struct WalkAway : ::testing::Test {
    // Each test gets its own settings file, as in the lock fixture.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    test::StandInOwnerAuthenticator owner;
    ManualClock clock;
    // Held as shared pointers so the tests keep handles after passing them in: they set the idle
    // time and emit the display and screen signals directly.
    std::shared_ptr<test::StandInIdleTimeSource> idle = std::make_shared<test::StandInIdleTimeSource>();
    std::shared_ptr<SessionLockWatcher> screen = std::make_shared<SessionLockWatcher>();
    std::shared_ptr<DisplayPowerWatcher> display = std::make_shared<DisplayPowerWatcher>();
    // Counts calls of the scanner factory, so the test can prove that enabling twice makes only
    // one scanner.
    int scannersMade = 0;
    // A `QPointer` turns null once the manager destroys the scanner, which lets a test see the
    // scanner go when the feature is switched off.
    QPointer<test::StandInBLEScanner> scanner;
    std::unique_ptr<ProximityPrivacyManager> manager;

    // The three required backends are brace-initialised, and the optional ones are then assigned
    // one by one before the manager is built from them.
    void SetUp() override {
        ProximityPrivacyManager::Backends backends{&defaults, &owner, &clock};
        backends.idle = idle;
        backends.sessionLock = screen;
        backends.display = display;
        backends.makeScanner = [this] {
            ++scannersMade;
            auto made = std::make_unique<test::StandInBLEScanner>();
            scanner = made.get();
            return made;
        };
        manager = std::make_unique<ProximityPrivacyManager>(backends);
    }
    // Lets the timer's evaluation (a coroutine) finish.
    void tick() {
        // Advancing by exactly one period fires the single pending evaluation timer once per tick,
        // and processing events then lets that evaluation resume.
        clock.advance(ProximityPrivacyManager::evaluationPeriod);
        QCoreApplication::processEvents();
    }
};

// While the feature is off, nothing is made and no timer waits. Switching it on creates one
// scanning scanner and one timer. Each evaluation asks the idle source once and re-arms the timer.
// Switching off destroys the scanner, cancels the timer (the two later ticks ask the idle source
// no more) and lifts even a manual lock.
TEST_F(WalkAway, ScansAndEvaluatesOnlyWhileTheFeatureIsOn) {
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_EQ(scannersMade, 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    manager->setWalkAwayLockEnabled(true);
    ASSERT_TRUE(scanner);
    EXPECT_TRUE(scanner->scanning);
    EXPECT_TRUE(manager->isMonitoring());
    EXPECT_EQ(clock.pendingTimers(), 1u);
    // Writing it again keeps the one scanner and the one timer.
    manager->setWalkAwayLockEnabled(true);
    manager->startMonitoringIfNeeded();
    EXPECT_EQ(scannersMade, 1);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    tick();
    EXPECT_EQ(idle->asked, 1);
    EXPECT_EQ(clock.pendingTimers(), 1u);

    // Off: the scanner goes, the timer is cancelled, a manual lock lifts.
    manager->engagePrivacyLock(QStringLiteral("Locked manually"), true);
    manager->setWalkAwayLockEnabled(false);
    EXPECT_FALSE(scanner);
    EXPECT_FALSE(manager->isMonitoring());
    EXPECT_FALSE(manager->isPrivacyLocked());
    tick();
    tick();
    EXPECT_EQ(idle->asked, 1);
}

// `canScan` follows the scanner's last reported state, and each state report sends `changed`.
TEST_F(WalkAway, TellsWhetherTheScannerCanScan) {
    manager->setWalkAwayLockEnabled(true);
    ASSERT_TRUE(scanner);
    EXPECT_TRUE(manager->canScan());
    QSignalSpy changes(manager.get(), &ProximityPrivacyManager::changed);
    emit scanner->stateChanged(BLEScanner::State::unavailable, QStringLiteral("no Bluetooth adapter"));
    EXPECT_FALSE(manager->canScan());
    EXPECT_EQ(changes.count(), 1);
    emit scanner->stateChanged(BLEScanner::State::poweredOn, QString());
    EXPECT_TRUE(manager->canScan());
    // Without a scanner at all it cannot.
    manager->setWalkAwayLockEnabled(false);
    // A manager built without a scanner factory reports that it can scan while the feature is off.
    // Once the feature is on and no scanner can be made, it reports that it cannot.
    ProximityPrivacyManager bare({&defaults, &owner, &clock});
    EXPECT_TRUE(bare.canScan());
    bare.setWalkAwayLockEnabled(true);
    EXPECT_FALSE(bare.canScan());
}

// The target name is stored trimmed. After that, only an advertiser whose name equals it, ignoring
// case, feeds the smoothed signal, so a longer name with the same start does not count. The
// smoothed value stays empty until the first match.
TEST_F(WalkAway, OnlyTheTargetPhonesAdvertisementsCount) {
    manager->setWalkAwayLockEnabled(true);
    manager->setTargetPhone(QStringLiteral("  Galaxy S24 \n"));
    EXPECT_EQ(manager->targetPhoneName(), QStringLiteral("Galaxy S24"));
    struct Case {
        const char* name;
        QString advertiser;
        int rssi;
        QByteArray makerData;
        std::optional<int> smoothed;
    };
    // With a target set, an unnamed advertisement is ignored even with Samsung's maker data. A
    // reading of 127 is rejected as out of range, although the name matches.
    const Case cases[] = {
        {"another phone", QStringLiteral("Pixel 8"), -60, {}, std::nullopt},
        {"the phone's buds", QStringLiteral("Galaxy S24 Buds"), -60, {}, std::nullopt},
        {"no name, Samsung's maker data: the target decides", QString(), -60, QByteArray("\x75\x00\x01", 3),
         std::nullopt},
        {"out of range", QStringLiteral("Galaxy S24"), 127, {}, std::nullopt},
        {"the phone", QStringLiteral("galaxy s24"), -70, {}, -70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanner->see(c.advertiser, c.rssi, c.makerData);
        EXPECT_EQ(manager->smoothedRSSI(), c.smoothed);
    }
    // Without a target, Samsung's maker data is enough.
    manager->setTargetPhone(std::nullopt);
    scanner->see(QString(), -90, QByteArray("\x75\x00", 2));
    EXPECT_EQ(manager->smoothedRSSI(), -77);
}

TEST_F(WalkAway, AWeakPhoneAndAnIdleComputerLockThenItsReturnUnlocks) {
    manager->setWalkAwayLockEnabled(true);
    // Reports the computer as idle for 100 s, so the only thing the lock waits on is the weak
    // phone signal lasting long enough.
    idle->seconds = 100.0;
    QSignalSpy locks(manager.get(), &ProximityPrivacyManager::isPrivacyLockedChanged);
    int ticks = 0;
    // One weak reading and one evaluation per tick. The loop is capped at 12 ticks so a lock that
    // never engages fails below instead of looping forever.
    for (; ticks < 12 && !manager->isPrivacyLocked(); ++ticks) {
        scanner->see(QStringLiteral("Galaxy Z Fold5"), -90);
        tick();
    }
    ASSERT_TRUE(manager->isPrivacyLocked());
    // Marked weak at the first evaluation (3 s), locked 20 s later.
    EXPECT_EQ(ticks, 8);
    EXPECT_FALSE(manager->lockedManually());
    // An automatic lock is not a manual one, and its reason names the smoothed signal strength.
    EXPECT_EQ(manager->lockReason(), QStringLiteral("Phone walked away (-90 dBm)"));
    // Back in front: the first strong enough smoothed reading lifts it.
    int readings = 0;
    // One strong reading at a time, capped at 10, to count how many are needed before the lock
    // lifts on its own without an evaluation tick.
    while (manager->isPrivacyLocked() && readings < 10) {
        scanner->see(QStringLiteral("Galaxy Z Fold5"), -40);
        ++readings;
    }
    EXPECT_FALSE(manager->isPrivacyLocked());
    EXPECT_EQ(readings, 1); // -90 and -40 smooth to -72: above -82
    EXPECT_EQ(locks.count(), 2);
}

// With no idle time available, 30 evaluations of a very weak phone never lock, so the idle time is
// required before a walk-away lock.
TEST_F(WalkAway, WithoutAnIdleSourceTheWalkAwayNeverLocks) {
    manager->setWalkAwayLockEnabled(true);
    idle->seconds = std::nullopt;
    for (int i = 0; i < 30; ++i) {
        scanner->see(QStringLiteral("Galaxy"), -100);
        tick();
    }
    EXPECT_FALSE(manager->isPrivacyLocked());
}

// Each case pairs a desktop event that locks with the event that undoes it; the reason names which
// one fired.
TEST_F(WalkAway, TheDisplayAndTheScreenLockAndUnlock) {
    struct Case {
        const char* name;
        std::function<void(WalkAway&)> lock;
        std::function<void(WalkAway&)> unlock;
        const char* reason;
    };
    const Case cases[] = {
        {"display", [](WalkAway& t) { emit t.display->displaySlept(); },
         [](WalkAway& t) { emit t.display->displayWoke(); }, "Computer display slept"},
        {"screen", [](WalkAway& t) { emit t.screen->locked(); }, [](WalkAway& t) { emit t.screen->unlocked(); },
         "Computer screen locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event is sent once with the feature off to show it is ignored, then again with it
        // on.
        manager->setWalkAwayLockEnabled(false);
        c.lock(*this);
        EXPECT_FALSE(manager->isPrivacyLocked()); // the feature is off
        manager->setWalkAwayLockEnabled(true);
        // The phone lies next to the computer: the lock engages all the same.
        scanner->see(QStringLiteral("Galaxy"), -40);
        c.lock(*this);
        ASSERT_TRUE(manager->isPrivacyLocked());
        EXPECT_EQ(manager->lockReason(), QString::fromLatin1(c.reason));
        c.unlock(*this);
        EXPECT_FALSE(manager->isPrivacyLocked());
    }
}

// With the owner check required, a strong phone reading and a waking display do not lift an
// automatic lock, even after 11 s and another evaluation.
TEST_F(WalkAway, WithThePasswordRequiredOnlyTheDesktopsOwnUnlockLiftsAnAutomaticLock) {
    manager->setWalkAwayLockEnabled(true);
    manager->setRequireTouchID(true);
    emit display->displaySlept();
    ASSERT_TRUE(manager->isPrivacyLocked());
    // Anyone can advertise the phone's name, and wake the display.
    scanner->see(QStringLiteral("Galaxy"), -40);
    emit display->displayWoke();
    clock.advance(11s);
    tick();
    EXPECT_TRUE(manager->isPrivacyLocked());
    // The desktop checked the password itself.
    emit screen->unlocked();
    EXPECT_FALSE(manager->isPrivacyLocked());
}

} // namespace
} // namespace veltrane
