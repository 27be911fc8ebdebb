#include "SharedModels/ReferenceDate.h"

#include <gtest/gtest.h>

#include <chrono>

namespace veltrane {
namespace {

TEST(ReferenceDateTest, SecondsSince2001RoundTrip) {
    const Clock::TimePoint start2001{std::chrono::seconds(978'307'200)};
    EXPECT_EQ(fromSecondsSinceReferenceDate(0), start2001);
    EXPECT_EQ(fromSecondsSinceReferenceDate(1.5), start2001 + std::chrono::milliseconds(1500));
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(start2001 - std::chrono::seconds(60)), -60.0);
}

TEST(ReferenceDateTest, ATimeBeyondWhatATimePointHoldsBecomesTheNearestOneItCan) {
    // A damaged file may say anything; 1e12 seconds is some 31,700 years.
    const Clock::TimePoint late = fromSecondsSinceReferenceDate(1e12);
    const Clock::TimePoint early = fromSecondsSinceReferenceDate(-1e12);
    EXPECT_GT(late, fromSecondsSinceReferenceDate(1e9));
    EXPECT_LT(early, fromSecondsSinceReferenceDate(-1e9));
    // Written back, they stay the far ends they became.
    EXPECT_EQ(fromSecondsSinceReferenceDate(secondsSinceReferenceDate(late)), late);
    EXPECT_EQ(fromSecondsSinceReferenceDate(secondsSinceReferenceDate(early)), early);
    EXPECT_GT(secondsSinceReferenceDate(late), 7e9);
    EXPECT_LT(secondsSinceReferenceDate(early), -7e9);
}

} // namespace
} // namespace veltrane
