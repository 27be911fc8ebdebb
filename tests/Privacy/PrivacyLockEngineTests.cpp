// The walk-away lock's decisions on a manual clock: smoothing, the weak
// stretch and the idle time, the hold after an unlock, the return unlock, the
// desktop's events, and what owner authentication changes.
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Privacy/PrivacyLockEngine.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using namespace std::chrono_literals;
using Action = PrivacyLockEngine::Action;
using Settings = PrivacyLockEngine::Settings;

// The walk-away lock and auto-unlock are on and the password requirement is off, going by the
// labels in TheDesktopsEventsAsTheSettingsSay.
const Settings on{true, true, false};

struct Engine : ::testing::Test {
    ManualClock clock;
    PrivacyLockEngine engine;

    // Records a reading at the current time without moving the clock.
    PrivacyLockEngine::Outcome see(int rssi, const Settings& settings = on) {
        return engine.reading(rssi, clock.now(), settings);
    }
    // One 3-second evaluation after moving the clock.
    PrivacyLockEngine::Outcome tick(std::optional<double> idle, const Settings& settings = on) {
        // Every evaluation therefore comes 3 s after the previous one; the first tick of a test is
        // at 3 s.
        clock.advance(3s);
        return engine.evaluate(idle, clock.now(), settings);
    }
    // Applies what the engine asks for, as the manager does.
    void act(const PrivacyLockEngine::Outcome& outcome) {
        // An engine lock is never marked manual. An unlock disengages at the current time, which
        // starts the hold after an unlock.
        if (outcome.action == Action::lock) engine.engage(outcome.reason, false);
        if (outcome.action == Action::unlock) engine.disengage(clock.now());
    }
    // Ticks until the engine asks to lock; how many seconds it took, or -1.
    int secondsUntilLock(int rssi, double idle, int limit = 60) {
        // Each step takes one reading and then one tick, so the returned value is the number of
        // ticks times 3 s. Returns -1 when no lock comes within the limit.
        for (int elapsed = 3; elapsed <= limit; elapsed += 3) {
            see(rssi);
            const auto outcome = tick(idle);
            if (outcome.action == Action::lock) {
                act(outcome);
                return elapsed;
            }
        }
        return -1;
    }
};

TEST_F(Engine, SmoothsReadingsAndDropsThoseOutOfRange) {
    struct Case {
        const char* name;
        std::vector<int> readings;
        std::optional<int> smoothed;
    };
    const Case cases[] = {
        {"the first reading as it is", {-70}, -70},
        {"0.65 of the previous and 0.35 of the new", {-70, -90}, -77},
        {"the fraction dropped toward zero", {-79, -80}, -79},
        {"-105 refused", {-105}, std::nullopt},
        {"0 refused", {0}, std::nullopt},
        {"127 refused", {127}, std::nullopt},
        {"-104 and -1 accepted", {-104, -1}, -67},
        {"refused readings change nothing", {-60, 127, -105, 0}, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine per case. The clock is shared, but nothing here moves it.
        PrivacyLockEngine fresh;
        for (int rssi : c.readings) fresh.reading(rssi, clock.now(), on);
        EXPECT_EQ(fresh.smoothedRSSI(), c.smoothed);
        // A refused reading does not count as a sighting either.
        EXPECT_EQ(fresh.lastSeenPhoneDate().has_value(), c.smoothed.has_value());
    }
}

TEST_F(Engine, MinusEightyTwoIsWeakAndMinusEightyOneStrong) {
    see(-82);
    EXPECT_FALSE(engine.isPhoneInFront(clock.now()));
    // A weak smoothed value, with 20 s of idle time, sets the weak mark on the next evaluation.
    tick(20.0);
    EXPECT_TRUE(engine.weakSignalSince().has_value());

    PrivacyLockEngine strong;
    strong.reading(-81, clock.now(), on);
    EXPECT_TRUE(strong.isPhoneInFront(clock.now()));
    // Seen 35 s ago or earlier: no longer in front.
    EXPECT_TRUE(strong.isPhoneInFront(clock.now() + 34s));
    // The phone counts as in front for less than 35 s after its last reading: 34 s passes and 35 s
    // does not.
    EXPECT_FALSE(strong.isPhoneInFront(clock.now() + 35s));
}

TEST_F(Engine, AWalkAwayNeedsTwentySecondsOfWeakSignalAndFifteenOfIdleTime) {
    struct Case {
        const char* name;
        double idle;
        int lockedAfter; // seconds, -1 never within a minute
    };
    // The mark is set at 3 s. The tick at 21 s is 18 s after it and too early; the tick at 24 s is
    // 21 s after it and locks. An idle time of exactly 15 s is enough.
    const Case cases[] = {
        {"idle all along: the mark at 3 s, locked 20 s later", 100.0, 24},
        {"idle for 14.9 s only", 14.9, -1},
        {"idle exactly 15 s", 15.0, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reassignment resets the engine, while the clock keeps running from the previous case.
        engine = PrivacyLockEngine();
        EXPECT_EQ(secondsUntilLock(-90, c.idle), c.lockedAfter);
        if (c.lockedAfter > 0) {
            EXPECT_TRUE(engine.isLocked());
            EXPECT_FALSE(engine.lockedManually());
            EXPECT_EQ(engine.lockReason(), QStringLiteral("Phone walked away (-90 dBm)"));
        }
    }
}

TEST_F(Engine, AMouseMoveEveryFourteenSecondsNeverLocks) {
    for (int elapsed = 3; elapsed <= 600; elapsed += 3) {
        see(-95);
        // The mouse moved at every multiple of 14 s.
        const double idle = elapsed % 14;
        const auto outcome = tick(idle);
        ASSERT_EQ(outcome.action, Action::none) << "at " << elapsed << " s";
    }
    EXPECT_TRUE(engine.weakSignalSince().has_value());
    EXPECT_FALSE(engine.isLocked());
}

TEST_F(Engine, WithoutAnIdleTimeTheWalkAwayNeverLocks) {
    EXPECT_EQ(secondsUntilLock(-95, 0.0, 6), -1);
    for (int i = 0; i < 20; ++i) {
        see(-95);
        // With no idle time known, 20 weak ticks bring no lock.
        EXPECT_EQ(tick(std::nullopt).action, Action::none);
    }
}

TEST_F(Engine, APhoneNeverSeenOrLastSeenStrongNeverLocksByWalkingAway) {
    EXPECT_EQ(tick(100.0).action, Action::none);
    see(-60);
    // It vanishes: the smoothed value stays strong, the sighting grows old.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(tick(100.0).action, Action::none);
    EXPECT_FALSE(engine.weakSignalSince().has_value());
}

TEST_F(Engine, AReturnInFrontClearsTheWeakMarkSoOneDipDoesNotLockAtOnce) {
    // 15 s weak, then back in front, then weak again.
    for (int i = 0; i < 5; ++i) {
        see(-95);
        ASSERT_EQ(tick(100.0).action, Action::none);
    }
    ASSERT_TRUE(engine.weakSignalSince().has_value());
    // Six readings at -50 bring the smoothed value from -95 to about -53, back in front.
    for (int i = 0; i < 6; ++i) see(-50);
    ASSERT_TRUE(engine.isPhoneInFront(clock.now()));
    tick(100.0);
    EXPECT_FALSE(engine.weakSignalSince().has_value());
    // The next weak stretch is counted afresh: 20 s from its own mark.
    for (int i = 0; i < 8; ++i) see(-100);
    ASSERT_FALSE(engine.isPhoneInFront(clock.now()));
    EXPECT_EQ(tick(100.0).action, Action::none);
    const auto mark = engine.weakSignalSince();
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(*mark, clock.now());
    int ticks = 1;
    while (tick(100.0).action != Action::lock) ASSERT_LT(++ticks, 20);
    EXPECT_GE(clock.now() - *mark, 20s);
}

TEST_F(Engine, TheTenSecondHoldAfterAnUnlockStopsTheEvaluationButNotTheReturn) {
    see(-95);
    engine.engage(QStringLiteral("Computer display slept"), false);
    engine.disengage(clock.now());
    // Weak and idle: no lock within the hold…
    clock.advance(7s);
    EXPECT_EQ(engine.evaluate(100.0, clock.now(), on).action, Action::none);
    // At exactly 10 s the hold still holds: nothing locks and no weak mark is set, even though the
    // phone is weak and the user idle.
    clock.advance(3s); // exactly 10 s
    EXPECT_EQ(engine.evaluate(100.0, clock.now(), on).action, Action::none);
    EXPECT_FALSE(engine.weakSignalSince().has_value());

    // …and no return unlock by the evaluation either, but by a reading.
    engine.engage(QStringLiteral("Computer screen locked"), false);
    // A reading at -50 then moves the smoothed value from -95 to about -79, which counts as
    // strong.
    engine.unlockRequested(clock.now());
    see(-50);
    clock.advance(1s);
    // The evaluation does not unlock within the hold, but the next strong reading asks to unlock.
    EXPECT_EQ(engine.evaluate(100.0, clock.now(), on).action, Action::none);
    EXPECT_EQ(see(-50).action, Action::unlock);
}

TEST_F(Engine, AManualLockSurvivesReturnWakeAndUnlock) {
    engine.engage(QStringLiteral("Locked manually"), true);
    // Nothing on the automatic side lifts a manual lock: not a return, 20 s later with no idle
    // time, a wake or a desktop unlock.
    EXPECT_EQ(see(-40).action, Action::none);
    clock.advance(20s);
    EXPECT_EQ(engine.evaluate(0.0, clock.now(), on).action, Action::none);
    EXPECT_EQ(engine.displayWoke(on).action, Action::none);
    EXPECT_EQ(engine.screenUnlocked(on).action, Action::none);
    EXPECT_TRUE(engine.isLocked());
}

TEST_F(Engine, TheFirstReasonIsKeptUntilTheLockLifts) {
    act(engine.displaySlept(on));
    EXPECT_EQ(engine.lockReason(), QStringLiteral("Computer display slept"));
    // engage returns false while already locked. A later manual engage neither changes the reason
    // nor marks the lock manual.
    EXPECT_FALSE(engine.engage(QStringLiteral("Computer screen locked"), false));
    EXPECT_FALSE(engine.engage(QStringLiteral("Locked manually"), true));
    EXPECT_EQ(engine.lockReason(), QStringLiteral("Computer display slept"));
    EXPECT_FALSE(engine.lockedManually());
    // disengage reports true only when it lifts a lock. The test expects its time to be recorded
    // as the last manual unlock.
    EXPECT_TRUE(engine.disengage(clock.now()));
    EXPECT_FALSE(engine.disengage(clock.now()));
    EXPECT_EQ(engine.lastManualUnlockDate(), clock.now());
}

TEST_F(Engine, TheDesktopsEventsAsTheSettingsSay) {
    struct Case {
        const char* name;
        Settings settings;
        Action slept, woke, locked, unlocked, returned;
    };
    const Settings off{false, true, false};
    const Settings noAuto{true, false, false};
    const Settings password{true, true, true};
    const Case cases[] = {
        {"feature on, auto-unlock on", on, Action::lock, Action::unlock, Action::lock, Action::unlock, Action::unlock},
        {"feature off: nothing locks by itself", off, Action::none, Action::unlock, Action::none, Action::unlock,
         Action::unlock},
        {"auto-unlock off: automatic locks stay", noAuto, Action::lock, Action::none, Action::lock, Action::none,
         Action::none},
        // A Bluetooth name can be forged and a display wakes for anyone:
        // with the password required only the desktop's own unlock counts.
        {"password required", password, Action::lock, Action::none, Action::lock, Action::unlock, Action::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivacyLockEngine fresh;
        // The results are not applied, so calling displaySlept and screenLocked a second time
        // below gives the same action.
        EXPECT_EQ(fresh.displaySlept(c.settings).action, c.slept);
        EXPECT_EQ(fresh.screenLocked(c.settings).action, c.locked);
        EXPECT_EQ(fresh.displaySlept(c.settings).reason,
                  c.slept == Action::lock ? QStringLiteral("Computer display slept") : QString());
        EXPECT_EQ(fresh.screenLocked(c.settings).reason,
                  c.locked == Action::lock ? QStringLiteral("Computer screen locked") : QString());
        // While automatically locked:
        fresh.engage(QStringLiteral("Phone walked away (-90 dBm)"), false);
        EXPECT_EQ(fresh.displayWoke(c.settings).action, c.woke);
        EXPECT_EQ(fresh.screenUnlocked(c.settings).action, c.unlocked);
        // A reading at -50 is a return. It unlocks whenever auto-unlock is on and no password is
        // required.
        EXPECT_EQ(fresh.reading(-50, clock.now(), c.settings).action, c.returned);
        // After 11 s, with no idle time and the phone strong, the evaluation repeats the return's
        // answer, but only when the walk-away lock is enabled.
        clock.advance(11s);
        EXPECT_EQ(fresh.evaluate(0.0, clock.now(), c.settings).action,
                  c.settings.walkAwayLockEnabled ? c.returned : Action::none);
    }
}

} // namespace
} // namespace veltrane
