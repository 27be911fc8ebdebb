// One piece of work at a time per phone, in the order asked for.
#include "ADBKit/PhoneQueue.h"

#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QStringList>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace veltrane {
namespace {

using test::processEventsUntil;
using test::runTask;

TEST(PhoneQueue, OneTurnAtATimePerPhone) {
    auto queue = std::make_shared<PhoneQueue>();
    QStringList order;
    auto work = [&](QString name, QString serial, int turns) -> QCoro::Task<void> {
        PhoneQueue::Turn turn = co_await PhoneQueue::take(queue, serial);
        order << name + QStringLiteral(" in");
        for (int i = 0; i < turns; ++i) {
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(1);
            co_await tick;
        }
        order << name + QStringLiteral(" out");
    };
    auto a = work(QStringLiteral("a"), QStringLiteral("p1"), 3);
    auto b = work(QStringLiteral("b"), QStringLiteral("p1"), 1);
    auto c = work(QStringLiteral("c"), QStringLiteral("p2"), 1);
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    // b waits for a; c, another phone, does not.
    EXPECT_LT(order.indexOf("a out"), order.indexOf("b in"));
    EXPECT_LT(order.indexOf("c in"), order.indexOf("a out"));
    EXPECT_FALSE(queue->isBusy(QStringLiteral("p1")));
}

// Every waiter gets the turn in the order it asked, also one that asks
// after a turn ended but before the next in line has gone on.
TEST(PhoneQueue, TurnsGoInTheOrderTheyWereAskedFor) {
    auto queue = std::make_shared<PhoneQueue>();
    const QString serial = QStringLiteral("p1");
    QStringList order;
    auto work = [&](QString name) -> QCoro::Task<void> {
        PhoneQueue::Turn turn = co_await PhoneQueue::take(queue, serial);
        order << name;
    };
    std::optional<PhoneQueue::Turn> first(runTask(PhoneQueue::take(queue, serial)));
    std::vector<QCoro::Task<void>> waiters;
    for (const char* name : {"b", "c", "d"}) waiters.push_back(work(QString::fromLatin1(name)));
    EXPECT_EQ(queue->waiting(serial), 3);
    EXPECT_TRUE(order.isEmpty());
    // The turn passes to b at once; e, asking before b has gone on, comes last.
    first.reset();
    waiters.push_back(work(QStringLiteral("e")));
    EXPECT_TRUE(queue->isBusy(serial));
    for (QCoro::Task<void>& waiter : waiters) runTask(std::move(waiter));
    EXPECT_EQ(order, (QStringList{"b", "c", "d", "e"}));
    EXPECT_FALSE(queue->isBusy(serial));
    EXPECT_EQ(queue->waiting(serial), 0);
}

// A turn taken and not yet awaited holds the place in line: work that asks
// afterwards waits for it.
TEST(PhoneQueue, ThePlaceInLineIsTakenAtTheCall) {
    auto queue = std::make_shared<PhoneQueue>();
    const QString serial = QStringLiteral("p1");
    std::optional<PhoneQueue::Turn> first(runTask(PhoneQueue::take(queue, serial)));
    QCoro::Task<PhoneQueue::Turn> reserved = PhoneQueue::take(queue, serial);
    QCoro::Task<PhoneQueue::Turn> later = PhoneQueue::take(queue, serial);
    first.reset();
    ASSERT_TRUE(processEventsUntil([&] { return reserved.isReady(); }));
    EXPECT_FALSE(later.isReady());
    {
        PhoneQueue::Turn turn = runTask(std::move(reserved));
        EXPECT_EQ(turn.serial(), serial);
    }
    const PhoneQueue::Turn last = runTask(std::move(later));
    EXPECT_TRUE(last.holds());
}

} // namespace
} // namespace veltrane
