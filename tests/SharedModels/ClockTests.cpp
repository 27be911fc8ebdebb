/*
 * Exercises the two Clock implementations. ManualClock's time only moves when asked: advance()
 * steps now() forward and runs every timer due by then in deadline order, and each callback sees
 * now() at its own deadline. With setAutoAdvance(true), the Qt event loop moves time and fires
 * timers with no advance() call. Clock::system() hands out one shared SystemClock whose sleep and
 * singleShot run on real time through the event loop. Both clocks skip a callback whose context
 * QObject is destroyed before its deadline.
 */
#include "SharedModels/Clock.h"

#include "TestSupport/RunTask.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace veltrane {
namespace {

using namespace std::chrono_literals;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;

// Exact elapsed time in the clock's own resolution.
using Elapsed = Clock::TimePoint::duration;

TEST(ManualClockTest, AdvanceMovesNowByExactlyTheStep) {
    ManualClock clock;
    const auto start = clock.now();
    clock.advance(0ms);
    EXPECT_EQ(clock.now(), start);
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - start, 1500ms);
    clock.advance(1ms);
    EXPECT_EQ(clock.now() - start, 1501ms);

    // A ManualClock can start from any given time point instead of its default one.
    const ManualClock custom(Clock::TimePoint(std::chrono::seconds(42)));
    EXPECT_EQ(custom.now(), Clock::TimePoint(std::chrono::seconds(42)));
}

TEST(ManualClockTest, AdvanceFiresDueTimersInDeadlineOrder) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<std::string, Elapsed>> fired; // name, now() - start when it fired
    auto timer = [&](const char* name, Clock::Duration delay) {
        clock.singleShot(delay, nullptr, [&, name] { fired.emplace_back(name, clock.now() - start); });
    };
    timer("300", 300ms);
    timer("100a", 100ms);
    timer("200", 200ms);
    timer("100b", 100ms); // same deadline: scheduling order decides
    timer("0", 0ms);

    // Every timer due at or before 250ms fires: "0" first, then both 100ms timers in scheduling
    // order, then "200". The 300ms timer stays pending.
    clock.advance(250ms);
    const std::vector<std::pair<std::string, Elapsed>> expected{
        {"0", 0ms}, {"100a", 100ms}, {"100b", 100ms}, {"200", 200ms}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now() - start, 250ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);

    clock.advance(49ms);
    EXPECT_EQ(fired.size(), 4u);
    // At 299ms the last timer is not yet due. One more millisecond reaches its deadline exactly,
    // so a timer fires when now() equals its deadline.
    clock.advance(1ms);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired.back(), std::make_pair(std::string("300"), Elapsed(300ms)));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // requestedDelays() keeps each delay as passed to singleShot, in call order, not firing order.
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{300ms, 100ms, 200ms, 100ms, 0ms}));
}

TEST(ManualClockTest, TimersScheduledByCallbacksFireWithinTheSameAdvance) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<std::string, Elapsed>> fired;
    auto record = [&](const char* name) { fired.emplace_back(name, clock.now() - start); };

    clock.singleShot(100ms, nullptr, [&] {
        record("first");
        // Counted from the callback's own now(): due at 150, 100 and 600.
        clock.singleShot(50ms, nullptr, [&] {
            record("chained");
            clock.singleShot(0ms, nullptr, [&] { record("immediate"); });
        });
        clock.singleShot(0ms, nullptr, [&] { record("zero"); });
        clock.singleShot(500ms, nullptr, [&] { record("late"); });
    });
    clock.singleShot(120ms, nullptr, [&] { record("other"); });

    // Timers scheduled from inside a callback join the same advance. "zero", set at 100, fires at
    // 100 right after "first". "chained", due at 150, comes after "other" at 120, and "immediate"
    // follows it at 150. "late", due at 600, is past 200 and stays pending.
    clock.advance(200ms);
    const std::vector<std::pair<std::string, Elapsed>> expected{
        {"first", 100ms}, {"zero", 100ms}, {"other", 120ms}, {"chained", 150ms}, {"immediate", 150ms}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now() - start, 200ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);

    clock.advance(400ms);
    ASSERT_EQ(fired.size(), 6u);
    EXPECT_EQ(fired.back(), std::make_pair(std::string("late"), Elapsed(600ms)));
}

TEST(ManualClockTest, NegativeDelayIsDueAtOnce) {
    ManualClock clock;
    const auto start = clock.now();
    bool fired = false;
    // A delay below zero counts as zero. Even advance(0ms) runs it, and now() has not moved.
    clock.singleShot(-5ms, nullptr, [&] {
        fired = true;
        EXPECT_EQ(clock.now(), start);
    });
    clock.advance(0ms);
    EXPECT_TRUE(fired);
}

TEST(ManualClockTest, CallbackIsDroppedWhenItsContextGoesFirst) {
    ManualClock clock;
    auto doomed = std::make_unique<QObject>();
    QObject alive;
    int doomedCalls = 0;
    int aliveCalls = 0;
    clock.singleShot(10ms, doomed.get(), [&] { ++doomedCalls; });
    clock.singleShot(10ms, &alive, [&] { ++aliveCalls; });
    // The context is gone before the deadline, so advance() drops that timer without calling it,
    // and it no longer counts as pending.
    doomed.reset();

    clock.advance(10ms);
    EXPECT_EQ(doomedCalls, 0);
    EXPECT_EQ(aliveCalls, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClockTest, SleepWaitsForAdvanceWithoutAutoAdvance) {
    ManualClock clock;
    const auto start = clock.now();
    bool woke = false;
    auto sleeper = [](ManualClock& c, bool& flag) -> QCoro::Task<void> {
        co_await c.sleep(250ms);
        flag = true;
    };
    auto task = sleeper(clock, woke);

    // Turning the event loop does not move a ManualClock without auto-advance. The sleep resumes
    // only when advance() reaches the full 250ms.
    QCoreApplication::processEvents();
    EXPECT_FALSE(woke);
    clock.advance(249ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(woke);
    EXPECT_TRUE(task.isReady());
    EXPECT_EQ(clock.now() - start, 250ms);
}

TEST(ManualClockTest, AutoAdvanceLetsSleepFinishWithNowMovedExactly) {
    ManualClock clock;
    clock.setAutoAdvance(true);
    const auto start = clock.now();

    // With auto-advance, now() moves by exactly the requested delay, so elapsed time is 250ms
    // rather than wall time.
    runTask(clock.sleep(250ms));
    EXPECT_EQ(clock.now() - start, 250ms);
    EXPECT_EQ(clock.requestedDelays(), std::vector<Clock::Duration>{250ms});

    // Several sleeps in a row add up.
    auto twoNaps = [](ManualClock& c) -> QCoro::Task<int> {
        co_await c.sleep(100ms);
        co_await c.sleep(50ms);
        co_return 7;
    };
    EXPECT_EQ(runTask(twoNaps(clock)), 7);
    // The first sleep gives 250ms, and the two naps add 100 and 50, for 400ms in total.
    EXPECT_EQ(clock.now() - start, 400ms);
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{250ms, 100ms, 50ms}));
}

TEST(ManualClockTest, AutoAdvanceFiresTimersOnTheEventLoopInDeadlineOrder) {
    ManualClock clock;
    clock.setAutoAdvance(true);
    const auto start = clock.now();
    std::vector<std::pair<int, Elapsed>> fired;
    for (int ms : {300, 100, 200})
        clock.singleShot(Clock::Duration(ms), nullptr, [&, ms] { fired.emplace_back(ms, clock.now() - start); });
    // Nothing runs before the event loop turns.
    EXPECT_TRUE(fired.empty());

    // Once the loop runs, the timers fire in deadline order 100, 200, 300, each at its own elapsed
    // time, not in the order they were scheduled.
    ASSERT_TRUE(processEventsUntil([&] { return fired.size() == 3; }));
    const std::vector<std::pair<int, Elapsed>> expected{{100, 100ms}, {200, 200ms}, {300, 300ms}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClockTest, TurningAutoAdvanceOnReleasesTimersAlreadyWaiting) {
    ManualClock clock;
    const auto start = clock.now();
    bool fired = false;
    clock.singleShot(500ms, nullptr, [&] { fired = true; });
    // Timers scheduled before auto-advance is switched on are released too, with now() landing on
    // their deadline.
    clock.setAutoAdvance(true);

    ASSERT_TRUE(processEventsUntil([&] { return fired; }));
    EXPECT_EQ(clock.now() - start, 500ms);
}

TEST(ManualClockTest, AutoAdvanceDropsCallbackOfDestroyedContext) {
    ManualClock clock;
    clock.setAutoAdvance(true);
    auto doomed = std::make_unique<QObject>();
    bool doomedFired = false;
    bool laterFired = false;
    clock.singleShot(10ms, doomed.get(), [&] { doomedFired = true; });
    clock.singleShot(20ms, nullptr, [&] { laterFired = true; });
    doomed.reset();

    // The 20ms timer firing shows time has passed the destroyed context's 10ms deadline. So
    // doomedFired staying false means that callback was dropped, not just still waiting.
    ASSERT_TRUE(processEventsUntil([&] { return laterFired; }));
    EXPECT_FALSE(doomedFired);
}

TEST(ManualClockTest, DestroyingTheClockCancelsQueuedAutoAdvanceSteps) {
    bool fired = false;
    {
        ManualClock clock;
        clock.setAutoAdvance(true);
        clock.singleShot(10ms, nullptr, [&] { fired = true; });
    }
    // The queued step belonged to the clock; running it now would touch freed memory.
    QCoreApplication::processEvents();
    // A second turn also gives any step posted during the first turn a chance to run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(fired);
}

TEST(SystemClockTest, SleepFinishesAndTimeDoesNotGoBack) {
    Clock& clock = Clock::system();
    // Every call returns the same object, and it is a SystemClock.
    EXPECT_EQ(&clock, &Clock::system());
    EXPECT_NE(dynamic_cast<SystemClock*>(&clock), nullptr);

    const auto before = clock.now();
    bool finished = false;
    auto nap = [](Clock& c, bool& flag) -> QCoro::Task<void> {
        co_await c.sleep(20ms);
        flag = true;
    };
    runTask(nap(clock, finished));
    EXPECT_TRUE(finished);
    // Only that time did not go back is checked, since how far real time moves is up to the
    // system.
    EXPECT_GE(clock.now(), before);
}

TEST(SystemClockTest, SingleShotRunsAndRespectsItsContext) {
    SystemClock clock;
    auto doomed = std::make_unique<QObject>();
    QObject alive;
    bool doomedFired = false;
    bool aliveFired = false;
    bool plainFired = false;
    // The 0ms timer would be due as soon as the loop runs. Destroying its context before the loop
    // turns still keeps it from firing.
    clock.singleShot(0ms, doomed.get(), [&] { doomedFired = true; });
    clock.singleShot(5ms, &alive, [&] { aliveFired = true; });
    clock.singleShot(10ms, nullptr, [&] { plainFired = true; });
    doomed.reset();

    ASSERT_TRUE(processEventsUntil([&] { return aliveFired && plainFired; }));
    EXPECT_FALSE(doomedFired);
}

} // namespace
} // namespace veltrane
