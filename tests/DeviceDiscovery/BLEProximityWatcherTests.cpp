/*
 * Tests BLEProximityWatcher: the static passes and shouldReport through tables and fixed times,
 * then the running watcher through Harness. Harness's factory gives the watcher a FakeScanner and
 * keeps a pointer to it, so a test emits advertisements and state changes as the radio would,
 * while a ManualClock moves time. The last test uses the real QtBLEScanner, and only on a machine
 * without a Bluetooth adapter.
 */
#include "DeviceDiscovery/BLEProximityWatcher.h"

#include "DeviceDiscovery/QtBLEScanner.h"
#include "SharedModels/Clock.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QBluetoothLocalDevice>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::processEventsUntil;

namespace {

// A scanner the test speaks for.
class FakeScanner final : public BLEScanner {
public:
    int starts = 0;
    int stops = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
    // The tests read the reports straight after this call, without processing events, so the
    // watcher must handle the emitted advertisement within it.
    void see(const char* name, int rssi) { emit advertisement(QString::fromUtf8(name), rssi); }
};

// Members are built in declaration order, and the watcher comes last. The clock, the scanner
// pointer and the report list that its callbacks use therefore exist before it is built.
struct Harness {
    ManualClock clock;
    // Not owning: the factory's unique_ptr goes to the watcher. After a stop and a new start this
    // points at the newest scanner.
    FakeScanner* scanner = nullptr;
    int scannersMade = 0;
    std::vector<std::pair<QString, int>> reports;
    BLEProximityWatcher watcher;

    explicit Harness(std::optional<QString> target = std::nullopt)
        : watcher(
              std::move(target), [this](const QString& name, int rssi) { reports.emplace_back(name, rssi); },
              [this] {
                  ++scannersMade;
                  auto s = std::make_unique<FakeScanner>();
                  scanner = s.get();
                  return s;
              },
              clock) {}
};

} // namespace

// The threshold is -75 throughout the table. -75 passes and -76 fails, so the threshold is
// inclusive. Readings of 0 and 127 fail even with a matching target while -1 passes, so those two
// values count as no signal. A target matches ignoring case ("pixel" picks "Pixel 8") and shuts
// out every other name. An empty target acts as none, and an empty name never passes.
TEST(BLEProximityWatcher, TheFilterLooksAtSignalThenNameThenStrength) {
    struct Case {
        const char* name;
        int rssi;
        std::optional<QString> target;
        bool passes;
    };
    const std::optional<QString> none;
    const std::vector<Case> cases{
        {"Galaxy S24", -70, none, true},
        {"Galaxy S24", -75, none, true},
        {"Galaxy S24", -76, none, false},
        {"Galaxy S24", -80, none, false},
        {"my galaxy", -60, none, true}, // any case
        {"Z FOLD5", -60, none, true},
        {"samsung tv", -60, none, true},
        {"Android Watch", -60, none, true}, // phone or not
        {"Pixel 8", -60, none, false},
        {"Pixel 8", -60, QStringLiteral("pixel"), true},
        {"Galaxy S24", -60, QStringLiteral("Pixel"), false}, // a target narrows the choice
        {"Galaxy S24", -60, QStringLiteral(""), true},       // an empty target is none
        {"", -60, none, false},
        {"Galaxy S24", 127, none, false},
        {"Galaxy S24", 0, none, false},
        {"Galaxy S24", -1, QStringLiteral("Galaxy"), true},
        {"Galaxy S24", -100, none, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BLEProximityWatcher::passes(QString::fromUtf8(c.name), c.rssi, c.target, -75), c.passes)
            << c.name << " " << c.rssi;
    // The threshold is the caller's.
    EXPECT_TRUE(BLEProximityWatcher::passes(QStringLiteral("Galaxy"), -90, std::nullopt, -95));
    // A reading equal to the caller's threshold passes; here both are -99.
    EXPECT_TRUE(BLEProximityWatcher::passes(QStringLiteral("Galaxy"), -99, std::nullopt, -99));
}

// The fifth argument is the time of the last report, or nullopt when there was none. After a
// report at t0, 30 s and 59.999 s later stay quiet, and exactly 60 s later reports again. The
// signal filter still applies once the cool-down is over.
TEST(BLEProximityWatcher, TheCoolDownIsOneMinuteFromTheLastReport) {
    const Clock::TimePoint t0(std::chrono::seconds(1'000'000));
    const QString name = QStringLiteral("Galaxy");
    EXPECT_TRUE(BLEProximityWatcher::shouldReport(name, -70, std::nullopt, -75, std::nullopt, t0));
    EXPECT_FALSE(BLEProximityWatcher::shouldReport(name, -70, std::nullopt, -75, t0, t0 + 30s));
    EXPECT_FALSE(BLEProximityWatcher::shouldReport(name, -70, std::nullopt, -75, t0, t0 + 59999ms));
    EXPECT_TRUE(BLEProximityWatcher::shouldReport(name, -70, std::nullopt, -75, t0, t0 + 60s));
    EXPECT_TRUE(BLEProximityWatcher::shouldReport(name, -70, std::nullopt, -75, t0, t0 + 61s));
    EXPECT_FALSE(BLEProximityWatcher::shouldReport(name, -80, std::nullopt, -75, t0, t0 + 61s));
}

// Timeline: -80 is dropped as too weak. -70 at 0 s is reported. -65 at 30 s falls in the
// cool-down. -68 at 61 s is reported. The ignored sighting at 30 s did not restart the cool-down,
// or 31 s after it would still be quiet.
TEST(BLEProximityWatcher, ReportsAtOnceThenAtMostOnceAMinute) {
    Harness h;
    h.watcher.start();
    h.watcher.start(); // started already
    ASSERT_EQ(h.scannersMade, 1);
    EXPECT_EQ(h.scanner->starts, 1);
    h.scanner->see("Galaxy Z Fold5", -80); // too weak
    h.scanner->see("Galaxy Z Fold5", -70);
    h.clock.advance(30s);
    h.scanner->see("Galaxy Z Fold5", -65);
    h.clock.advance(31s);
    h.scanner->see("Galaxy Z Fold5", -68);
    const std::vector<std::pair<QString, int>> expected{{QStringLiteral("Galaxy Z Fold5"), -70},
                                                        {QStringLiteral("Galaxy Z Fold5"), -68}};
    EXPECT_EQ(h.reports, expected);
}

TEST(BLEProximityWatcher, ATargetNameIgnoresOtherPhones) {
    Harness h(QStringLiteral("Fold5"));
    h.watcher.start();
    h.scanner->see("Galaxy S24", -50);
    h.scanner->see("Android phone", -50);
    h.scanner->see("My fold5", -50);
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.reports[0].first, QStringLiteral("My fold5"));
}

// isScanning follows the scanner's last state, not start: it is false until poweredOn and false
// again once unavailable. After stop, start asks the factory for a fresh scanner.
TEST(BLEProximityWatcher, FollowsWhetherTheScannerCanScanAndStopsIt) {
    Harness h;
    h.watcher.start();
    EXPECT_FALSE(h.watcher.isScanning());
    emit h.scanner->stateChanged(BLEScanner::State::poweredOn, QString());
    EXPECT_TRUE(h.watcher.isScanning());
    emit h.scanner->stateChanged(BLEScanner::State::unavailable, QStringLiteral("Bluetooth is off"));
    EXPECT_FALSE(h.watcher.isScanning());
    h.watcher.stop();
    EXPECT_FALSE(h.watcher.isStarted());
    h.watcher.start(); // a new scanner
    EXPECT_EQ(h.scannersMade, 2);
}

TEST(BLEProximityWatcher, WithoutAnAdapterTheRealScannerCannotScanAndStaysIdle) {
    if (!QBluetoothLocalDevice::allDevices().isEmpty()) GTEST_SKIP() << "this machine has a Bluetooth adapter";
    QtBLEScanner scanner;
    std::vector<std::pair<BLEScanner::State, QString>> states;
    int advertisements = 0;
    QObject::connect(&scanner, &BLEScanner::stateChanged,
                     [&](BLEScanner::State s, const QString& reason) { states.emplace_back(s, reason); });
    QObject::connect(&scanner, &BLEScanner::advertisement, [&] { ++advertisements; });
    scanner.start();
    // The state is not emitted from inside start; it arrives once events are processed.
    EXPECT_TRUE(states.empty()); // told on the next turn
    ASSERT_TRUE(processEventsUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states[0].first, BLEScanner::State::unavailable);
    EXPECT_EQ(states[0].second, QStringLiteral("no Bluetooth adapter"));
    EXPECT_FALSE(processEventsUntil([&] { return states.size() > 1 || advertisements > 0; }, 100ms));

    // The watcher on it starts, reports nothing and says it is not scanning.
    int reports = 0;
    BLEProximityWatcher watcher(std::nullopt, [&](const QString&, int) { ++reports; });
    watcher.start();
    EXPECT_TRUE(watcher.isStarted());
    EXPECT_FALSE(processEventsUntil([&] { return watcher.isScanning() || reports > 0; }, 100ms));
}
