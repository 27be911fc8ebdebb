/*
 * Checks that parseWindowDump turns window-manager dump text into one DisplayInfo per physical
 * display, returned sorted by id. The line helper builds text in the shape the parser matches. The
 * tests cover state words, lines that are skipped for being virtual, lower-case or too large, and
 * which rotation degrees count as quarter turns.
 */
#include "ADBKit/DisplayInfoParser.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veltrane;
using State = DisplayInfo::State;

namespace {

// Builds one display line. %1 appears twice, so the id fills both the Display{# field and the
// trailing mDisplayId field.
QString line(int id, const char* state, int width, int height, int degrees) {
    return QStringLiteral("  Display{#%1 state=%2 size=%3x%4 ROTATION_%5}  mDisplayId=%1\n")
        .arg(id)
        .arg(QString::fromLatin1(state))
        .arg(width)
        .arg(height)
        .arg(degrees);
}

} // namespace

TEST(DisplayInfoParser, ReadsEachPhysicalDisplayOnceSortedById) {
    const QString dump = QStringLiteral("WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)\n")
        + line(1, "ON", 1812, 2176, 90) + line(0, "OFF", 904, 2316, 0)
        + line(1, "OFF", 10, 10, 0)      // a later line for display 1 is ignored
        + line(51, "ON", 1920, 1080, 0)  // virtual displays are not phone panels
        + line(2, "DOZE_SOMETHING", 100, 200, 270) + line(3, "ON_SUSPEND", 1, 1, 180)
        + QStringLiteral("display{#4 state=ON size=1x1 ROTATION_0}\n")  // the pattern is case-sensitive
        + QStringLiteral("Display{#99999999999999999999 state=ON size=1x1 ROTATION_0}\n"); // does not fit
    // Display 0 comes first although it was listed second, so the output is sorted by id. The
    // rotations show 90 becoming 1, 180 becoming 2 and 270 becoming 3. An unrecognised state word
    // such as DOZE_SOMETHING gives unknown, not doze.
    const QList<DisplayInfo> expected{
        {0, 904, 2316, State::off, true, 0},
        {1, 1812, 2176, State::on, true, 1},
        {2, 100, 200, State::unknown, true, 3},
        {3, 1, 1, State::onSuspend, true, 2},
    };
    EXPECT_EQ(DisplayInfoParser::parseWindowDump(dump), expected);
}

TEST(DisplayInfoParser, TextWithoutDisplaysGivesNone) {
    EXPECT_TRUE(DisplayInfoParser::parseWindowDump(QString()).isEmpty());
    EXPECT_TRUE(DisplayInfoParser::parseWindowDump(QStringLiteral("no displays here\n")).isEmpty());
    EXPECT_TRUE(DisplayInfoParser::parseWindowDump(line(51, "ON", 1, 1, 0) + line(60, "ON", 1, 1, 0)).isEmpty());
}

TEST(DisplayInfoParser, OnlyQuarterTurnsAreRotations) {
    struct Case {
        const char* degrees;
        std::optional<std::int64_t> rotation; // none: the line is skipped
    };
    // The value 0090 still counts as a quarter turn. Any other value drops the whole line,
    // including 360, 450 and a value at the int64 limit.
    const Case cases[] = {
        {"0", 0}, {"90", 1}, {"180", 2}, {"270", 3}, {"0090", 1},
        {"45", std::nullopt}, {"89", std::nullopt}, {"360", std::nullopt}, {"450", std::nullopt},
        {"9000", std::nullopt}, {"9223372036854775807", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const QString dump = QStringLiteral("Display{#0 state=ON size=10x20 ROTATION_%1}\n")
                                 .arg(QString::fromLatin1(c.degrees));
        const QList<DisplayInfo> displays = DisplayInfoParser::parseWindowDump(dump);
        if (!c.rotation) {
            EXPECT_TRUE(displays.isEmpty());
            continue;
        }
        ASSERT_EQ(displays.size(), 1);
        EXPECT_EQ(displays[0].rotation, *c.rotation);
    }
}

TEST(DisplayInfoParser, ASkippedRotationLeavesTheDisplayNumberFree) {
    // The turned-away line produced no display, so the next line for the
    // same number is the first that counts.
    const QString dump = QStringLiteral("Display{#0 state=ON size=10x20 ROTATION_9000}\n")
        + line(0, "DOZE", 30, 40, 90) + line(1, "ON", 5, 6, 100);
    // Display 1 is missing because ROTATION_100 is not a quarter turn. Display 0 takes its size
    // and state from the DOZE line.
    const QList<DisplayInfo> expected{{0, 30, 40, State::doze, true, 1}};
    EXPECT_EQ(DisplayInfoParser::parseWindowDump(dump), expected);
}
