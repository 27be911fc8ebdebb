#include "Veltrane/Core/Mirror/PhysicalInputWatcher.h"

#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using namespace std::chrono_literals;
using Report = PhysicalInputParser::Report;

// Fixed base time: each step's offset in milliseconds is added to it, so the gap between two steps
// is exactly the difference of their offsets.
const Clock::TimePoint t0{std::chrono::seconds(1'000'000'000)};

// Joins reports with commas in the order given; a report that holds no button is written "touch",
// so {home, empty} gives "home,touch".
std::string describe(const std::vector<Report>& reports) {
    std::string text;
    for (const auto& report : reports) {
        if (!text.empty()) text += ",";
        // A Report is tested with ! and dereferenced: it either holds a PhysicalButton or holds
        // nothing, which stands for a touch.
        if (!report) {
            text += "touch";
            continue;
        }
        switch (*report) {
        case PhysicalButton::home: text += "home"; break;
        case PhysicalButton::back: text += "back"; break;
        case PhysicalButton::power: text += "power"; break;
        case PhysicalButton::volume: text += "volume"; break;
        }
    }
    return text;
}

// Lines fed at given times (ms after t0), and the reports they give, in order.
struct Step {
    int atMs;
    const char* chunk;
};

// Feeds every chunk to one parser at t0 plus its offset and gathers all reports in order; with
// kept, the caller's parser holds the state afterwards (device names, last report times, a half
// line) so the test can inspect it, otherwise a fresh local parser is used.
std::string run(std::initializer_list<Step> steps, PhysicalInputParser* kept = nullptr) {
    PhysicalInputParser local;
    PhysicalInputParser& parser = kept ? *kept : local;
    std::vector<Report> all;
    for (const auto& step : steps) {
        auto reports = parser.ingest(QByteArray(step.chunk), t0 + std::chrono::milliseconds(step.atMs));
        all.insert(all.end(), reports.begin(), reports.end());
    }
    return describe(all);
}

constexpr auto homeDown = "/dev/input/event0: EV_KEY       KEY_HOME             DOWN\n";
constexpr auto touchDown = "/dev/input/event2: EV_KEY       BTN_TOUCH            DOWN\n";

// The timed cases bracket the limits: the same key is dropped 0.2 s later and reported 0.3 s
// later; a touch is dropped 0.3 s after a key and reported 0.5 s after; a key is dropped 0.2 s
// after a touch. The other cases show which lines count at all.
TEST(PhysicalInputParser, ClassificationAndRateLimits) {
    struct Case {
        const char* name;
        std::initializer_list<Step> steps;
        const char* expected;
    };
    const Case cases[] = {
        {"same key 0.2 s apart", {{0, homeDown}, {200, homeDown}}, "home"},
        {"same key 0.3 s apart", {{0, homeDown}, {300, homeDown}}, "home,home"},
        {"touch 0.3 s after a key", {{0, homeDown}, {300, touchDown}}, "home"},
        {"touch 0.5 s after a key", {{0, homeDown}, {500, touchDown}}, "home,touch"},
        {"key 0.2 s after a touch", {{0, touchDown}, {200, homeDown}}, "touch"},
        {"finger lifted", {{0, "/dev/input/event2: EV_ABS ABS_MT_TRACKING_ID ffffffff\n"}}, ""},
        {"finger down", {{0, "/dev/input/event2: EV_ABS ABS_MT_TRACKING_ID 0000001a\n"}}, "touch"},
        {"BTN_TOUCH up", {{0, "/dev/input/event2: EV_KEY BTN_TOUCH UP\n"}}, ""},
        {"volume up released", {{0, "/dev/input/event0: EV_KEY KEY_VOLUMEUP UP\n"}}, ""},
        {"volume down pressed", {{0, "/dev/input/event0: EV_KEY KEY_VOLUMEDOWN DOWN\n"}}, "volume"},
        {"homepage", {{0, "/dev/input/event0: EV_KEY KEY_HOMEPAGE DOWN\n"}}, "home"},
        {"power", {{0, "/dev/input/event0: EV_KEY KEY_POWER DOWN\n"}}, "power"},
        {"button wins over touch", {{0, "/dev/input/event0: EV_KEY BTN_TOUCH KEY_BACK DOWN\n"}}, "back"},
        {"backspace is not back", {{0, "/dev/input/event0: EV_KEY KEY_BACKSPACE DOWN\n"}}, ""},
        {"split over two chunks", {{0, "/dev/input/event0: EV_KEY  KEY_BA"}, {10, "CK   DOWN\r\n"}}, "back"},
        {"CR line ends", {{0, "/dev/input/event0: EV_KEY KEY_POWER DOWN\r\n"}}, "power"},
        {"not an input path", {{0, "/dev/other: EV_KEY KEY_POWER DOWN\n"}}, ""},
        {"no colon", {{0, "/dev/input/event0 EV_KEY KEY_POWER DOWN\n"}}, ""},
        {"garbage and blanks", {{0, "\n\n  \r\n\xff\xfe garbage\n: DOWN\n"}}, ""},
        {"unannounced device counts", {{0, "/dev/input/event9: EV_KEY KEY_HOME DOWN\n"}}, "home"},
    };
    // SCOPED_TRACE puts the case name on any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps), c.expected);
    }
}

// Announcements map event paths to device names, and events from devices whose names are not
// physical are dropped: only the press from event0 (gpio_keys) at 4000 ms gets through.
TEST(PhysicalInputParser, DeviceNamesFilterTheirEvents) {
    PhysicalInputParser parser;
    const char* announcements =
        "add device 1: /dev/input/event0\n"
        "  name:     \"gpio_keys\"\n"
        "add device 2: /dev/input/event3\n"
        "  name:     \"SCRCPY-uInput\"\n"
        "add device 3: /dev/input/event4\n"
        "  name:     \"\"\n"
        "add device 4: /dev/input/event5\n"
        "  name:     \"stk3x1x ALS sensor\"\n";
    // Steps are a second apart, so no rate limit can be what drops the presses from event3, event4
    // and event5.
    EXPECT_EQ(run({{0, announcements},
                   {1000, "/dev/input/event3: EV_KEY KEY_HOME DOWN\n"},
                   {2000, "/dev/input/event4: EV_KEY KEY_HOME DOWN\n"},
                   {3000, "/dev/input/event5: EV_KEY KEY_POWER DOWN\n"},
                   {4000, "/dev/input/event0: EV_KEY KEY_HOME DOWN\n"}},
                  &parser),
              "home");
    EXPECT_EQ(parser.names().value(QStringLiteral("/dev/input/event0")), QStringLiteral("gpio_keys"));
    EXPECT_EQ(parser.names().value(QStringLiteral("/dev/input/event3")), QStringLiteral("SCRCPY-uInput"));

    // A name line with no device pending changes nothing.
    PhysicalInputParser lone;
    // run() discards the reports here; only the name table is checked.
    run({{0, "  name:     \"virtual\"\n"}}, &lone);
    EXPECT_TRUE(lone.names().isEmpty());
}

// Only names that look like real hardware count as physical; virtual, sensor and vibrator names,
// the empty name and a blank name do not.
TEST(PhysicalInputParser, PhysicalNames) {
    const std::pair<const char*, bool> names[] = {
        {"gpio_keys", true},          {"sec_touchscreen", true}, {"SCRCPY", false}, {"uinput-fpc", false},
        {"Virtual Keyboard", false},  {"proximity", false},      {"vibrator", false}, {"light_sensor", false},
        {"", false},                  {"   ", false},
    };
    // The name is streamed after the assertion, so a failure shows which entry broke.
    for (const auto& [name, physical] : names) EXPECT_EQ(PhysicalInputParser::isPhysicalDevice(QString::fromUtf8(name)), physical) << name;
}

TEST(PhysicalInputParser, AnEndlessLineIsDropped) {
    PhysicalInputParser parser;
    // One byte over maxCarry with no line end, so the carried part is too long to keep.
    const QByteArray junk(PhysicalInputParser::maxCarry + 1, 'x');
    EXPECT_TRUE(parser.ingest(junk, t0).empty());
    // What follows the dropped part starts afresh.
    EXPECT_EQ(describe(parser.ingest(QByteArray("\n") + homeDown, t0)), "home");
}

// The watcher around a stand-in adb that prints a key press and ends.
TEST(PhysicalInputWatcher, RunsGeteventRestartsAfterExitAndNotAfterStop) {
    test::StandInExecutable adb(QStringLiteral("printf '/dev/input/event0: EV_KEY KEY_POWER DOWN\\n'\n"));
    ManualClock clock;
    std::vector<Report> reports;
    // The serial holds a space, and the expected call below shows it stays one argument after
    // "-s".
    PhysicalInputWatcher watcher(QStringLiteral("SER 1"), [&](Report report) { reports.push_back(report); }, clock);
    watcher.start(adb.path());
    // The run has ended and exactly one restart timer waits on the clock.
    ASSERT_TRUE(test::processEventsUntil([&] { return !watcher.isRunning() && clock.pendingTimers() == 1; }));
    EXPECT_EQ(describe(reports), "power");
    ASSERT_EQ(adb.calls().size(), 1);
    EXPECT_EQ(adb.calls()[0], (QStringList{"-s", "SER 1", "shell", "getevent", "-l"}));

    // 1.5 s later it runs again; the same key within 0.25 s of the clock is
    // not reported again.
    clock.advance(1499ms);
    EXPECT_EQ(adb.calls().size(), 1);
    // Reaching 1500 ms fires the restart, and the second run's press is reported because the clock
    // is far past the first.
    clock.advance(1ms);
    ASSERT_TRUE(test::processEventsUntil([&] { return !watcher.isRunning() && clock.pendingTimers() == 1; }));
    EXPECT_EQ(adb.calls().size(), 2);
    EXPECT_EQ(describe(reports), "power,power");

    // stop() drops the pending restart: ten more seconds start no third run.
    watcher.stop();
    clock.advance(10s);
    EXPECT_EQ(adb.calls().size(), 2);
    EXPECT_FALSE(watcher.isRunning());
}

TEST(PhysicalInputWatcher, RunsThatEndAtOnceAreRetriedLessAndLessOften) {
    // A missing adb ends every run at once: the waits double up to a minute.
    ManualClock clock;
    int reports = 0;
    PhysicalInputWatcher watcher(QStringLiteral("S"), [&](Report) { ++reports; }, clock);
    watcher.start(QStringLiteral("/nonexistent/adb"));
    // The waits start at 1500 ms and double each time (1.5, 3, 6, 12, 24, 48 s), then stay at the
    // 60 s cap.
    const std::vector<Clock::Duration> expected{1500ms, 3s, 6s, 12s, 24s, 48s, 60s, 60s};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Each pass waits for the failed run to end and its single timer to be set before checking
        // the delay asked for.
        ASSERT_TRUE(test::processEventsUntil([&] { return clock.pendingTimers() == 1 && !watcher.isRunning(); }));
        ASSERT_EQ(clock.requestedDelays().size(), i + 1);
        EXPECT_EQ(clock.requestedDelays()[i], expected[i]) << i;
        // Nothing runs before the wait is over.
        clock.advance(expected[i] - 1ms);
        EXPECT_EQ(clock.requestedDelays().size(), i + 1);
        clock.advance(1ms);
    }
    watcher.stop();
    // The watcher stops and no timer is left, so even 120 s of clock time brings no further run
    // and no report.
    ASSERT_TRUE(test::processEventsUntil([&] { return !watcher.isRunning(); }));
    clock.advance(120s);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(reports, 0);
}

TEST(PhysicalInputWatcher, ARunThatLastedStartsTheWaitsOver) {
    // Each run takes a moment of real time; the manual clock decides how
    // long it lasted.
    test::StandInExecutable adb(QStringLiteral("sleep 0.3\n"));
    ManualClock clock;
    PhysicalInputWatcher watcher(QStringLiteral("S"), [](Report) {}, clock);
    watcher.start(adb.path());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::processEventsUntil([&] { return clock.pendingTimers() == 1 && !watcher.isRunning(); }));
        // Advancing by the last delay asked for fires exactly that restart.
        clock.advance(clock.requestedDelays().back());
    }
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{1500ms, 3s, 6s}));
    // This run lasts half a minute by the clock.
    ASSERT_TRUE(watcher.isRunning());
    // Moving the clock by healthyRun while the run is still going makes it count as long enough,
    // so the next wait falls back to the first 1500 ms.
    clock.advance(PhysicalInputWatcher::healthyRun);
    ASSERT_TRUE(test::processEventsUntil([&] { return clock.pendingTimers() == 1 && !watcher.isRunning(); }));
    EXPECT_EQ(clock.requestedDelays().back(), 1500ms);
    watcher.stop();
}

} // namespace
} // namespace veltrane
