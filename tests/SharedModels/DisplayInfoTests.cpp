/*
 * Checks the DisplayInfo model: each display state's raw text, whether it counts as active, and
 * its rank; that parsing a raw text needs an exact match; that area multiplies the two dimensions
 * and clamps at the int64 maximum instead of overflowing; and that equality compares every field,
 * rotation included.
 */
#include "SharedModels/DisplayInfo.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veltrane;
using State = DisplayInfo::State;

TEST(DisplayInfo, StatesKeepTheirWordsActivityAndRank) {
    struct Case {
        State state;
        const char* raw;
        bool active;
        int rank;
    } cases[] = {
        {State::on, "ON", true, 100},          {State::doze, "DOZE", true, 50},
        {State::dozeSuspend, "DOZE_SUSPEND", true, 30}, {State::onSuspend, "ON_SUSPEND", true, 80},
        {State::off, "OFF", false, 0},         {State::unknown, "UNKNOWN", false, 0},
    };
    // Each row is checked both ways, state to text and text to state, so a misspelt word on either
    // side fails its row. SCOPED_TRACE names that row in the failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(DisplayInfo::rawValue(c.state), QString::fromLatin1(c.raw));
        EXPECT_EQ(DisplayInfo::stateFromRaw(QString::fromLatin1(c.raw)), c.state);
        EXPECT_EQ(DisplayInfo::isActive(c.state), c.active);
        EXPECT_EQ(DisplayInfo::rank(c.state), c.rank);
    }
    // Parsing is case-sensitive and matches the whole word: lower-case "on" and a known prefix
    // with an extra suffix both give nothing.
    EXPECT_EQ(DisplayInfo::stateFromRaw(QStringLiteral("on")), std::nullopt);
    EXPECT_EQ(DisplayInfo::stateFromRaw(QStringLiteral("DOZE_SOMETHING")), std::nullopt);
}

TEST(DisplayInfo, AreaIsWidthTimesHeightAndSaturates) {
    // 1080 × 2340 = 2,527,200.
    EXPECT_EQ((DisplayInfo{0, 1080, 2340, State::on, true, 0}.area()), 2'527'200);
    // Half the maximum times 3 is past the int64 range, so area() must return the maximum rather
    // than wrap to a negative or small number.
    constexpr auto big = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_EQ((DisplayInfo{0, big, 3, State::on, true, 0}.area()), std::numeric_limits<std::int64_t>::max());
}

TEST(DisplayInfo, EqualWhenAllSixFieldsAre) {
    const DisplayInfo a{1, 1812, 2176, State::on, true, 1};
    DisplayInfo b = a;
    EXPECT_EQ(a, b);
    // Only rotation changes, so a comparison that skipped that field would wrongly find the two
    // equal.
    b.rotation = 2;
    EXPECT_NE(a, b);
}
