/*
 * Tests for ReconnectSupervisor, driven by a scripted phone and a ManualClock. Each run is
 * expected to test whether the target is online, try a connect if not, report retrying(n) and
 * sleep the n-th backoff delay, and report connected or gaveUp at the end. The tests pump the Qt
 * event loop until the coroutines reach a checked state. They then compare the reports, the
 * connect count and the requested sleeps against expected values.
 */
#include "DeviceDiscovery/ReconnectSupervisor.h"

#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/KeptAlive.h"
#include "TestSupport/RunTask.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::processEventsUntil;
using Target = ReconnectSupervisor::Target;
using Status = ReconnectSupervisor::Status;

namespace veltrane {
// Lets gtest print a Status in failed comparisons; for example, retrying with attempt 3 prints as
// "retrying(3)".
void PrintTo(const ReconnectSupervisor::Status& s, std::ostream* os) {
    // Indexed by the Kind's integer value, so the order of these names must follow the order of
    // Kind's enumerators.
    const char* names[] = {"retrying", "connected", "gaveUp"};
    *os << names[static_cast<int>(s.kind)];
    if (s.kind == Status::Kind::retrying) *os << "(" << s.attempt << ")";
}
} // namespace veltrane

namespace {

const Target phone{QStringLiteral("192.168.1.20"), 5555};

// A phone with scripted answers, and what the supervisor did with it.
struct Script {
    // The connect closure throws for a false entry and for any index past the end, so an empty
    // list means every connect fails.
    std::vector<bool> connects;    // outcome of each connect; failing once the list runs out
    std::vector<bool> onlineTests; // answer of each online test; false once the list runs out
    int connectsMade = 0;
    int testsMade = 0;
    // Each report is kept with its target, so a test can check which target it named.
    std::vector<std::pair<Target, Status>> reports;
};

struct Harness {
    // Never freed: a cancelled run's sleep may fire after the test.
    ManualClock& clock = veltrane::test::keptAlive<ManualClock>();
    // Shared with the closures given to the supervisor, so the script lives as long as they do.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<ReconnectSupervisor> supervisor;

    Harness(QList<double> delays, int maxAttempts) {
        // A copy of the pointer for the lambdas to capture, rather than capturing the Harness
        // itself.
        auto s = script;
        supervisor = std::make_unique<ReconnectSupervisor>(
            Backoff(std::move(delays)), maxAttempts,
            [s](Target) -> QCoro::Task<void> {
                // The post-increment counts the attempt before the throw, so connectsMade includes
                // failed connects.
                const std::size_t i = static_cast<std::size_t>(s->connectsMade++);
                if (i >= s->connects.size() || !s->connects[i]) throw SarnoltError::adbProtocol(QStringLiteral("refused"));
                co_return;
            },
            [s](Target) -> QCoro::Task<bool> {
                const std::size_t i = static_cast<std::size_t>(s->testsMade++);
                co_return i < s->onlineTests.size() && s->onlineTests[i];
            },
            ReconnectSupervisor::clockSleep(clock), [s](Target t, Status status) { s->reports.emplace_back(t, status); });
    }

    std::vector<Status> statuses() const {
        std::vector<Status> out;
        for (const auto& [target, status] : script->reports) out.push_back(status);
        return out;
    }
    // Every delay that a run asked the clock to sleep, in order, whether or not the clock has
    // moved past it.
    std::vector<Clock::Duration> sleeps() const { return clock.requestedDelays(); }
};

const QList<double> coordinatorDelays{2, 5, 10, 20, 30};

} // namespace

// Each row gives the backoff, the attempt limit, the scripted answers, and the reports, connect
// count and sleeps expected. In "back after attempt 2", tests answer false, false, true and
// connects fail. That gives retrying(1), a 2s sleep, retrying(2), a 5s sleep, then connected, with
// 2 connects.
TEST(ReconnectSupervisor, RunsFollowTheirTable) {
    struct Case {
        const char* name;
        QList<double> delays;
        int maxAttempts;
        std::vector<bool> connects;
        std::vector<bool> onlineTests;
        std::vector<Status> reports;
        int connectsMade;
        std::vector<Clock::Duration> sleeps;
    };
    const std::vector<Case> cases{
        {"online at the first test", coordinatorDelays, 6, {}, {true}, {Status::connected()}, 0, {}},
        {"never answers", coordinatorDelays, 6, {}, {},
         {Status::retrying(1), Status::retrying(2), Status::retrying(3), Status::retrying(4), Status::retrying(5),
          Status::gaveUp()},
         6, {2s, 5s, 10s, 20s, 30s}},
        {"back after attempt 2", coordinatorDelays, 6, {}, {false, false, true},
         {Status::retrying(1), Status::retrying(2), Status::connected()}, 2, {2s, 5s}},
        {"third connect succeeds", coordinatorDelays, 6, {false, false, true}, {},
         {Status::retrying(1), Status::retrying(2), Status::connected()}, 3, {2s, 5s}},
        {"zero attempts", coordinatorDelays, 0, {}, {}, {Status::gaveUp()}, 0, {}},
        {"one attempt", coordinatorDelays, 1, {}, {}, {Status::gaveUp()}, 1, {}},
        {"more attempts than delays", {1, 3}, 4, {}, {},
         {Status::retrying(1), Status::retrying(2), Status::retrying(3), Status::gaveUp()}, 4, {1s, 3s, 3s}},
    };
    for (const Case& c : cases) {
        Harness h(c.delays, c.maxAttempts);
        // With auto-advance on, each sleep completes as soon as it is asked for, so a whole run
        // finishes within the event loop.
        h.clock.setAutoAdvance(true);
        h.script->connects = c.connects;
        h.script->onlineTests = c.onlineTests;
        h.supervisor->trigger({phone});
        // The run is finished when activeCount drops to 0; if that never happens, the case fails
        // here.
        ASSERT_TRUE(processEventsUntil([&] { return h.supervisor->activeCount() == 0; })) << c.name;
        EXPECT_EQ(h.statuses(), c.reports) << c.name;
        EXPECT_EQ(h.script->connectsMade, c.connectsMade) << c.name;
        EXPECT_EQ(h.sleeps(), c.sleeps) << c.name;
        for (const auto& [target, status] : h.script->reports) EXPECT_EQ(target, phone) << c.name;
    }
}

TEST(ReconnectSupervisor, ASecondTriggerOfARunningTargetStartsNothing) {
    Harness h(coordinatorDelays, 6);
    const Target other{QStringLiteral("192.168.1.21"), 37011};
    // The clock does not auto-advance here, so each run stays parked in its first sleep.
    h.supervisor->trigger({phone});
    h.supervisor->trigger({phone, other});
    EXPECT_EQ(h.supervisor->activeCount(), 2);
    ASSERT_TRUE(processEventsUntil([&] { return h.sleeps().size() == 2; }));
    EXPECT_EQ(h.script->connectsMade, 2); // one per target
    // An extra event-loop pass shows the repeated trigger did not start a late third connect.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.script->connectsMade, 2);
    // Checks that Target::address joins host and port with a colon.
    EXPECT_EQ(other.address(), QStringLiteral("192.168.1.21:37011"));
}

TEST(ReconnectSupervisor, CancellingDuringAWaitEndsTheRunAtOnceWithoutGivingUp) {
    Harness h(coordinatorDelays, 6);
    h.supervisor->trigger({phone});
    // Through the first three waits to the 20-second one.
    for (auto delay : {2s, 5s, 10s}) {
        // Waits until the run asks for this delay before advancing by it, because advancing
        // earlier would not wake the sleep.
        ASSERT_TRUE(processEventsUntil([&] { return !h.sleeps().empty() && h.sleeps().back() == delay; }));
        h.clock.advance(delay);
    }
    ASSERT_TRUE(processEventsUntil([&] { return h.sleeps().size() == 4; }));
    EXPECT_EQ(h.sleeps().back(), 20s);
    const int testsBefore = h.script->testsMade;
    h.supervisor->cancelAll();
    // Cancelling removes every run from the active count at once, even though the run's coroutine
    // is still finishing.
    EXPECT_EQ(h.supervisor->activeCount(), 0);
    // The run ends its wait early, still tests once, and stops.
    ASSERT_TRUE(processEventsUntil([&] { return h.script->testsMade == testsBefore + 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(h.script->connectsMade, 4);
    // No gaveUp is reported: a cancelled run stops without one.
    EXPECT_EQ(h.statuses(), (std::vector<Status>{Status::retrying(1), Status::retrying(2), Status::retrying(3),
                                                 Status::retrying(4)}));
}

TEST(ReconnectSupervisor, APhoneBackDuringACancelledWaitIsStillReportedConnected) {
    Harness h(coordinatorDelays, 6);
    // The first test fails so the run starts its first wait; the test made after cancelling
    // answers true.
    h.script->onlineTests = {false, true};
    h.supervisor->trigger({phone});
    ASSERT_TRUE(processEventsUntil([&] { return h.sleeps().size() == 1; }));
    h.supervisor->cancelAll();
    ASSERT_TRUE(processEventsUntil([&] { return h.script->reports.size() == 2; }));
    EXPECT_EQ(h.statuses(), (std::vector<Status>{Status::retrying(1), Status::connected()}));
}

TEST(ReconnectSupervisor, ARunCancelledAndTriggeredAgainLeavesItsSuccessorListed) {
    Harness h(coordinatorDelays, 6);
    h.supervisor->trigger({phone});
    ASSERT_TRUE(processEventsUntil([&] { return h.sleeps().size() == 1; }));
    // The retry action: cancel everything, then start again at once.
    h.supervisor->cancelAll();
    h.supervisor->trigger({phone});
    EXPECT_EQ(h.supervisor->activeCount(), 1);
    // The old run finishes its last test; the new one waits its first delay.
    ASSERT_TRUE(processEventsUntil([&] { return h.sleeps().size() == 2 && h.script->testsMade == 3; }));
    // The old run ending does not remove its successor from the active list.
    EXPECT_EQ(h.supervisor->activeCount(), 1);
    // A third trigger while the new run is active starts no connect, so the count stays at 2.
    h.supervisor->trigger({phone});
    EXPECT_EQ(h.script->connectsMade, 2);
}
