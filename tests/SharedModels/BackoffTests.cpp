/*
 * Checks Backoff's delay schedule. An empty list becomes one delay of one second, delay(attempt)
 * clamps the attempt into the list's index range, and equality compares the whole list in order.
 */
#include "SharedModels/Backoff.h"

#include <gtest/gtest.h>

using namespace veltrane;

TEST(Backoff, AnEmptyScheduleIsTheSingleDelayOfOneSecond) {
    const Backoff empty({});
    EXPECT_EQ(empty.delays(), QList<double>{1.0});
    EXPECT_EQ(empty, Backoff({1.0}));
    EXPECT_DOUBLE_EQ(empty.delay(7), 1.0);
}

TEST(Backoff, AttemptsAreClampedToTheSchedule) {
    const Backoff backoff({1.5, 3, 6, 12, 15});
    const struct {
        std::int64_t attempt;
        double delay;
    } cases[] = {{-3, 1.5}, {0, 1.5}, {1, 3}, {3, 12}, {4, 15}, {100, 15}, {INT64_MIN, 1.5}, {INT64_MAX, 15}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(backoff.delay(c.attempt), c.delay) << c.attempt;
}

TEST(Backoff, EqualityComparesTheWholeListInOrder) {
    EXPECT_EQ(Backoff({2, 5, 10}), Backoff({2, 5, 10}));
    EXPECT_NE(Backoff({2, 5, 10}), Backoff({2, 10, 5}));
    EXPECT_NE(Backoff({2, 5}), Backoff({2, 5, 5}));
}
