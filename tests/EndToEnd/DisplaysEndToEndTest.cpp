// The phone's displays and the choice of the one to mirror, read from the
// emulated phone's window dump and fold state through the real adb server.
#include "PhoneFixture.h"

#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <algorithm>
#include <optional>

namespace veltrane::test {
namespace {

using DisplaysEndToEnd = PhoneFixture;
using Display = PhoneProfile::Display;

// The test runs twice, once on the phone's own layout and once on a layout listed out of id order
// with an extra display 75, so both the dropping of ids from 50 up and the ordering by id are
// checked.
TEST_F(DisplaysEndToEnd, PhysicalDisplaysAreThePhonesOwnInIdOrder) {
    const QList<QList<Display>> layouts{
        phone->shell().displays(), // the phone as it comes
        {{1, "DOZE", 1812, 2176, 90}, {0, "ON_SUSPEND", 904, 2316, 270}, {75, "ON", 1920, 1080, 0}},
    };
    for (const QList<Display>& layout : layouts) {
        phone->shell().setDisplays(layout);
        // What the list should hold: the phone's panels (ids below 50) by id.
        QList<Display> panels;
        // The expected list is built the same way the client should build it: display 75 is left
        // out here, and 0 and 1 stay.
        for (const Display& d : layout)
            if (d.id < 50) panels.append(d);
        // The second layout lists display 1 before display 0, so without this sort the comparison
        // by position would fail.
        std::sort(panels.begin(), panels.end(), [](const Display& a, const Display& b) { return a.id < b.id; });
        // At least two panels must remain, or a wrong order could not show up.
        ASSERT_GE(panels.size(), 2);

        const QList<DisplayInfo> displays = runTask(client().physicalDisplays(serial));
        ASSERT_EQ(displays.size(), panels.size());
        for (qsizetype i = 0; i < displays.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(displays[i].id, panels[i].id);
            EXPECT_EQ(displays[i].width, panels[i].width);
            EXPECT_EQ(displays[i].height, panels[i].height);
            // rawValue turns the parsed state back into the dump's word, such as "ON_SUSPEND", so
            // it can be compared with the layout's text.
            EXPECT_EQ(DisplayInfo::rawValue(displays[i].state), panels[i].state);
            // The client gives rotation in quarter turns: 270 degrees is 3, and 90 degrees is 1.
            EXPECT_EQ(displays[i].rotation, panels[i].rotationDegrees / 90);
            EXPECT_TRUE(displays[i].isInternal);
        }
    }
}

TEST_F(DisplaysEndToEnd, TheUnfoldedPhonesLitInnerDisplayIsChosen) {
    // The default phone: cover display 0 off, inner display 1 on.
    const auto chosen = runTask(client().pickActiveDisplay(serial));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, 1);
    EXPECT_EQ(chosen->state, DisplayInfo::State::on);
    // A lit display decides alone; the fold state is not asked.
    EXPECT_FALSE(phone->shellCommands().contains(QStringLiteral("cmd device_state print-state")));
}

TEST_F(DisplaysEndToEnd, ChoiceFollowsStatesAreasAndTheFoldState) {
    struct Case {
        const char* name;
        QList<Display> displays;
        QString foldState;
        // No value means that no display is chosen at all.
        std::optional<std::int64_t> expected;
        // This says whether the fold state command must appear in the phone's log.
        bool asksFoldState;
    };
    // When every panel is off, the fold state decides: "OPENED" or 3 expects display 1, while
    // "CLOSED" or the lowercase "opened" expects display 0. A pair without 0 and 1 expects display
    // 2.
    const Case cases[] = {
        {"both lit: the larger", {{0, "ON", 904, 2316, 0}, {1, "ON", 1812, 2176, 90}}, "OPENED", 1, false},
        {"suspended beats dozing", {{0, "ON_SUSPEND", 904, 2316, 0}, {1, "DOZE", 1812, 2176, 0}}, "OPENED", 0, false},
        {"virtual display ignored", {{0, "OFF", 904, 2316, 0}, {1, "OFF", 1812, 2176, 0}, {60, "ON", 4000, 4000, 0}},
         "CLOSED", 0, true},
        {"all off, opened", {{0, "OFF", 904, 2316, 0}, {1, "OFF", 1812, 2176, 0}}, "OPENED", 1, true},
        {"all off, half open", {{0, "OFF", 904, 2316, 0}, {1, "OFF", 1812, 2176, 0}}, "3", 1, true},
        {"all off, closed", {{0, "OFF", 904, 2316, 0}, {1, "OFF", 1812, 2176, 0}}, "CLOSED", 0, true},
        {"all off, unknown word", {{0, "OFF", 904, 2316, 0}, {1, "OFF", 1812, 2176, 0}}, "opened", 0, true},
        {"all off, only an inner-less pair", {{2, "OFF", 800, 600, 0}, {3, "OFF", 900, 600, 0}}, "OPENED", 2, true},
        {"no display at all", {}, "OPENED", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phone->shell().setDisplays(c.displays);
        phone->shell().setFoldState(c.foldState);
        // The log is cleared so that each case sees only its own fold state question.
        phone->clearLog();
        const auto chosen = runTask(client().pickActiveDisplay(serial));
        // The chosen display is mapped to its id, so that an empty choice compares equal to
        // nullopt.
        EXPECT_EQ(chosen ? std::optional<std::int64_t>(chosen->id) : std::nullopt, c.expected);
        EXPECT_EQ(phone->shellCommands().contains(QStringLiteral("cmd device_state print-state")), c.asksFoldState);
    }
}

TEST_F(DisplaysEndToEnd, AFoldStateThePhoneCannotTellCountsAsFolded) {
    phone->shell().setDisplays({{0, "OFF", 904, 2316, 0}, {1, "OFF", 1812, 2176, 0}});
    // The fold state query fails with exit code 20 here. The client must treat this failure as
    // folded rather than give up.
    phone->onShell(QStringLiteral("cmd device_state print-state"),
                   ShellResponse::failure("cmd: Can't find service: device_state\n", 20));
    const auto chosen = runTask(client().pickActiveDisplay(serial));
    ASSERT_TRUE(chosen.has_value());
    // With the fold state unknown, the cover display 0 is chosen even though it is off.
    EXPECT_EQ(chosen->id, 0);
    EXPECT_EQ(chosen->state, DisplayInfo::State::off);
}

} // namespace
} // namespace veltrane::test
