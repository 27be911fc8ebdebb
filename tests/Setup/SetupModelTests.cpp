/*
 * Drives SetupModel through its public calls with a fake set of setup services, a manual clock and
 * a defaults file in a temporary folder. It then checks the rows, step, serials and stored
 * completion flag the model ends with. Each test builds a fresh Harness, so no state carries over
 * between cases. Most tests feed a device list through devicesChanged, which can start a run, and
 * read the fake's recorded call strings to see which phone each setup task reached and in what
 * order. Tests that need a run to stay in progress give the fake the manual clock and a delay,
 * then advance the clock and process Qt events so the run can finish.
 */
#include "Veltrane/Core/Setup/SetupModel.h"

#include "FakeSetupServices.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Common/AppPreferences.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeSetupServices;
using Step = SetupModel::Step;
using Cable = SetupModel::Cable;
using State = SetupModel::TaskState;
using Kind = SetupModel::TaskState::Kind;

namespace {

// Builds a Device with only the id, transport and state set, since those are the only fields these
// tests vary. The usb and wifi helpers below default the state to online, the state in which a
// phone counts as ready.
Device phone(const char* id, Device::Transport transport, Device::State state) {
    Device device;
    device.id = QString::fromLatin1(id);
    device.transport = transport;
    device.state = state;
    return device;
}
Device usb(const char* id, Device::State state = Device::State::online) { return phone(id, Device::Transport::usb, state); }
Device wifi(const char* id, Device::State state = Device::State::online) { return phone(id, Device::Transport::wifi, state); }

// Owns one model and everything it is built from. Member order matters: dir must exist before
// defaults takes a file path inside it, and defaults, clock and services must already be
// constructed when make receives them, which C++ guarantees through declaration order.
struct Harness {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    FakeSetupServices services;
    std::shared_ptr<SetupModel> model = SetupModel::make(services, defaults, clock);

    // Collects row ids in display order, so a test can compare the whole sequence of setup tasks
    // at once.
    QStringList rowIds() const {
        QStringList ids;
        for (const auto& row : model->rows()) ids << row.id;
        return ids;
    }
    // Returns pending for an id with no row, so checking a row the run never created reads as
    // still pending instead of needing a separate lookup.
    State state(const char* id) const {
        for (const auto& row : model->rows())
            if (row.id == QLatin1String(id)) return row.state;
        return State::pending();
    }
    // nullopt means the run never wrote the flag; tests fold that into "not completed" with
    // value_or(false).
    std::optional<bool> completed() const { return defaults.stored(AppPreferences::setupCompleted); }
};

} // namespace

// Each case starts from an empty model and reports one device list. Among USB phones an online one
// beats an unauthorized one, and offline or recovery phones leave the cable at none. The first
// online Wi-Fi phone becomes the Wi-Fi serial without starting anything. Only a ready cable starts
// a run, and that run's first call is the info task on the cable's serial.
TEST(SetupModel, EachDeviceListSetsTheCableTheSerialsAndMayStartARun) {
    using T = Device::Transport;
    struct Case {
        const char* name;
        QList<Device> devices;
        Cable cable;
        std::optional<QString> cableSerial;
        std::optional<QString> wifiSerial;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"empty", {}, Cable::none, {}, {}, false},
        {"unauthorised only", {usb("U1", Device::State::unauthorized)}, Cable::unauthorized, {}, {}, false},
        {"online beats unauthorised", {usb("U1", Device::State::unauthorized), usb("U2")}, Cable::ready, "U2", {}, true},
        {"offline and recovery do not count", {usb("U1", Device::State::offline), usb("U2", Device::State::recovery)},
         Cable::none, {}, {}, false},
        {"first Wi-Fi phone online", {wifi("w1", Device::State::offline), wifi("w2"), wifi("w3")}, Cable::none, {}, "w2",
         false},
        {"unknown transport is neither", {phone("x", T::unknown, Device::State::online)}, Cable::none, {}, {}, false},
        {"both kinds", {wifi("w1"), usb("U1")}, Cable::ready, "U1", "w1", true},
    };
    for (const Case& c : cases) {
        Harness h;
        h.model->devicesChanged(c.devices);
        EXPECT_EQ(h.model->cable(), c.cable) << c.name;
        EXPECT_EQ(h.model->cableSerial(), c.cableSerial) << c.name;
        EXPECT_EQ(h.model->wifiSerial(), c.wifiSerial) << c.name;
        EXPECT_EQ(h.model->wifiPhoneAvailable(), c.wifiSerial.has_value()) << c.name;
        // The fake's call log stays empty unless a run started, so its emptiness is how the test
        // sees whether a run began.
        EXPECT_EQ(!h.services.calls.isEmpty(), c.runs) << c.name;
        if (c.runs) {
            EXPECT_EQ(h.services.calls.first(), QStringLiteral("info ") + *c.cableSerial) << c.name;
        }
    }
}

TEST(SetupModel, ARunStartsOnlyWhenTheCableBecomesReadyOnTheFirstPage) {
    Harness h;
    // An unauthorized phone only moves the cable to unauthorized; the run waits for that phone to
    // come online.
    h.model->devicesChanged({usb("U1", Device::State::unauthorized)});
    EXPECT_TRUE(h.services.calls.isEmpty());
    // With the default fake every task completes before devicesChanged returns, so one report
    // carries the model all the way to the done step.
    h.model->devicesChanged({usb("U1")});
    EXPECT_EQ(h.model->step(), Step::done);
    // Remembers the call count after the first run, so later checks can tell whether any new call
    // was made.
    const qsizetype afterFirst = h.services.calls.size();

    // A phone that comes online while the last page shows starts nothing.
    h.model->devicesChanged({usb("U1"), usb("U2")});
    EXPECT_EQ(h.services.calls.size(), afterFirst);

    // "Run Setup Again" with the phone still plugged in: it has to come back.
    h.model->runSetupAgain();
    EXPECT_TRUE(h.model->rows().isEmpty());
    EXPECT_EQ(h.model->step(), Step::prepare);
    // The phone was already ready before runSetupAgain, so reporting it again is no change to
    // ready and starts nothing. The cable must first drop to none and come back.
    h.model->devicesChanged({usb("U1")});
    EXPECT_EQ(h.services.calls.size(), afterFirst);
    h.model->devicesChanged({});
    EXPECT_EQ(h.model->cable(), Cable::none);
    h.model->devicesChanged({usb("U1")});
    EXPECT_GT(h.services.calls.size(), afterFirst);
    // The new run's first call is appended right after the old log, at index afterFirst.
    EXPECT_EQ(h.services.calls.at(afterFirst), QStringLiteral("info U1"));
}

// Runs setup directly on serial R5, over USB or over Wi-Fi. Over USB a wifi row is added. When the
// fake hands over a network serial, every later call goes to that serial, and the final serial and
// Wi-Fi address follow it. When the hand-over fails, the remaining calls stay on R5 and no address
// is set. Over Wi-Fi there is no wifi row at all.
TEST(SetupModel, RowsOverUSBAndOverWiFiRunInOrderOnTheRightSerials) {
    struct Case {
        const char* name;
        bool overUSB;
        bool handOverWorks;
        QStringList ids;
        QStringList calls;
        std::optional<QString> finalSerial;
        std::optional<QString> wifiAddress;
    };
    const std::vector<Case> cases = {
        {"USB, hand-over works", true, true,
         {"info", "companion", "access", "battery", "wifi", "keepon"},
         {"info R5", "companion R5", "access R5", "battery R5", "wifi R5", "keepon 192.168.1.20:5555",
          "recheck 192.168.1.20:5555", "sound Glass"},
         "192.168.1.20:5555", "192.168.1.20"},
        {"USB, hand-over fails", true, false,
         {"info", "companion", "access", "battery", "wifi", "keepon"},
         {"info R5", "companion R5", "access R5", "battery R5", "wifi R5", "keepon R5", "recheck R5", "sound Glass"},
         "R5", std::nullopt},
        {"Wi-Fi", false, true,
         {"info", "companion", "access", "battery", "keepon"},
         {"info R5", "companion R5", "access R5", "battery R5", "keepon R5", "recheck R5", "sound Glass"},
         "R5", std::nullopt},
    };
    for (const Case& c : cases) {
        Harness h;
        // Clearing the fake's hand-over result is how a failed hand-over is simulated.
        if (!c.handOverWorks) h.services.handOver.reset();
        // The returned task is held but never awaited; with the default fake the run has already
        // ended by the next line, as the running() check confirms.
        auto task = h.model->runSetup(QStringLiteral("R5"), c.overUSB);
        EXPECT_EQ(h.rowIds(), c.ids) << c.name;
        EXPECT_EQ(h.services.calls, c.calls) << c.name;
        EXPECT_EQ(h.model->finalDeviceSerial(), c.finalSerial) << c.name;
        EXPECT_EQ(h.model->wifiAddress(), c.wifiAddress) << c.name;
        EXPECT_EQ(h.model->step(), Step::done) << c.name;
        EXPECT_FALSE(h.model->running()) << c.name;
        EXPECT_EQ(h.model->phoneName(), QStringLiteral("SM S918B")) << c.name;
        if (c.overUSB) {
            EXPECT_EQ(h.state("wifi").kind, c.handOverWorks ? Kind::done : Kind::failed) << c.name;
        }
    }
}

// Each case breaks one service in the fake, then checks which row shows it, whether setup is still
// stored as completed, and whether the notification toggle hint appears. An unreadable phone or a
// failed companion install leaves setup not completed. Refused access, no battery exemption, a
// failed hand-over or no wireless debugging only mark their own row and still count as completed.
// Only refused access asks for the toggle.
TEST(SetupModel, EachOutcomeShowsInItsRowAndDecidesWhetherSetupCountsAsDone) {
    struct Case {
        const char* name;
        std::function<void(FakeSetupServices&)> script;
        const char* row;
        Kind kind;
        bool completed;
        bool toggle;
    };
    const std::vector<Case> cases = {
        {"everything works", [](FakeSetupServices&) {}, "keepon", Kind::done, true, false},
        {"unreadable phone", [](FakeSetupServices& s) { s.phoneInfo = {QString(), 0}; }, "info", Kind::failed, false, false},
        {"no companion app", [](FakeSetupServices& s) { s.installError = QStringLiteral("Failure [X]"); }, "companion",
         Kind::failed, false, false},
        {"no notification access", [](FakeSetupServices& s) { s.accessGranted = false; }, "access", Kind::skipped, true,
         true},
        {"no battery exemption", [](FakeSetupServices& s) { s.batteryExempt = false; }, "battery", Kind::skipped, true,
         false},
        {"no hand-over", [](FakeSetupServices& s) { s.handOver.reset(); }, "wifi", Kind::failed, true, false},
        {"no wireless debugging", [](FakeSetupServices& s) { s.wirelessDebugging = false; }, "keepon", Kind::skipped,
         true, false},
    };
    for (const Case& c : cases) {
        Harness h;
        // The script runs before devicesChanged, so the fake is already broken when the run
        // begins.
        c.script(h.services);
        h.model->devicesChanged({usb("R5")});
        EXPECT_EQ(h.state(c.row).kind, c.kind) << c.name;
        EXPECT_EQ(h.completed().value_or(false), c.completed) << c.name;
        EXPECT_EQ(h.model->needsNotificationToggle(), c.toggle) << c.name;
        // No outcome stops the run: every row has its result and the last page shows.
        for (const auto& row : h.model->rows())
            EXPECT_TRUE(row.state.kind != Kind::pending && row.state.kind != Kind::running) << c.name;
        EXPECT_EQ(h.model->step(), Step::done) << c.name;
        EXPECT_TRUE(h.services.calls.contains(QStringLiteral("sound Glass"))) << c.name;
    }
    // Checks that the installer's own error text reaches the companion row unchanged, and that the
    // info row before it stays done.
    Harness h;
    h.services.installError = QStringLiteral("Failure [INSTALL_FAILED_INVALID_APK]");
    h.model->devicesChanged({usb("R5")});
    EXPECT_EQ(h.state("companion"), State::failed(QStringLiteral("Failure [INSTALL_FAILED_INVALID_APK]")));
    EXPECT_EQ(h.state("info"), State::done());
}

// When the build bundles no companion app, the model asks the phone whether it already has one
// instead of installing it. Having one marks the row done and setup completed. Lacking one skips
// the row with advice and leaves setup not completed, while every other row still finishes.
TEST(SetupModel, WithoutAnAPKThePhonesOwnCompanionAppDecidesTheRow) {
    const QString advice = QStringLiteral(
        "This build has no companion app to install. Install the Lumrick Mirror companion app on the phone, then "
        "choose Run Setup Again.");
    struct Case {
        const char* name;
        bool phoneHasCompanion;
        State companion;
        bool completed;
    };
    for (const Case& c : {Case{"the phone has it", true, State::done(), true},
                          Case{"the phone has none", false, State::skipped(advice), false}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.services.bundled = false;
        h.services.phoneHasCompanion = c.phoneHasCompanion;
        // An installer that would fail: it is never asked.
        h.services.installError = QStringLiteral("The companion APK isn't bundled with this build.");
        h.model->devicesChanged({usb("R5")});
        EXPECT_EQ(h.state("companion"), c.companion);
        EXPECT_TRUE(h.services.calls.contains(QStringLiteral("hasCompanion R5")));
        // The install call would be logged as "companion R5"; its absence shows the install path
        // was never taken.
        EXPECT_FALSE(h.services.calls.contains(QStringLiteral("companion R5")));
        // The rest of setup runs to its end either way.
        for (const char* id : {"info", "access", "battery", "wifi", "keepon"}) EXPECT_EQ(h.state(id).kind, Kind::done) << id;
        EXPECT_EQ(h.model->step(), Step::done);
        EXPECT_EQ(h.completed().value_or(false), c.completed);
    }
}

// A one-second info delay keeps the first run in progress. A second runSetup for another serial
// must then leave the rows and the call log untouched, and the first run finishes on its own
// serial once the clock moves.
TEST(SetupModel, ASecondRunWhileOneIsGoingChangesNothing) {
    Harness h;
    // Handing the fake the harness clock is what lets infoDelay hold the info task until the clock
    // is advanced.
    h.services.clock = &h.clock;
    h.services.infoDelay = 1s;
    h.model->devicesChanged({usb("R5")});
    ASSERT_TRUE(h.model->running());
    EXPECT_EQ(h.state("info"), State::running());
    const auto rowsBefore = h.model->rows();

    auto second = h.model->runSetup(QStringLiteral("W9"), false);
    EXPECT_EQ(h.model->rows(), rowsBefore);
    EXPECT_EQ(h.services.calls, QStringList{QStringLiteral("info R5")});

    h.clock.advance(1s);
    // The clock advance alone is not checked; pending Qt events are processed so the delayed task
    // can resume before the assertions.
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.model->running());
    EXPECT_EQ(h.model->finalDeviceSerial(), QStringLiteral("192.168.1.20:5555"));
    EXPECT_FALSE(h.services.calls.contains(QStringLiteral("info W9")));
}

// Drops the test's only reference to the model while a run is waiting. The run must keep the model
// alive until it finishes, stores the completion flag and plays the sound, and then let it go.
TEST(SetupModel, ARunOutlivesItsWindowsHoldOnTheModel) {
    Harness h;
    h.services.clock = &h.clock;
    h.services.infoDelay = 1s;
    std::weak_ptr<SetupModel> weak = h.model;
    h.model->devicesChanged({usb("R5")});
    h.model.reset(); // the window closed
    // The weak pointer is still live here, so the running task itself is holding the model.
    ASSERT_FALSE(weak.expired());
    h.clock.advance(1s);
    QCoreApplication::processEvents();
    // Once the run has ended, nothing holds the model any more.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(h.completed(), true);
    EXPECT_TRUE(h.services.calls.contains(QStringLiteral("sound Glass")));
}

// A run started on a connected Wi-Fi phone through useConnectedPhone keeps that serial as final.
// It takes a Wi-Fi address only when the serial parses as a host with an optional port: the port
// is dropped and IPv6 brackets are stripped. A service-style name or a USB-style serial gives no
// address, and no wifi row is ever added.
TEST(SetupModel, AWiFiRunTakesTheAddressOnlyFromASerialThatIsOne) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("192.168.1.20:5555"), QStringLiteral("192.168.1.20")},
        {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.5")},
        {QStringLiteral("[fe80::1]:5555"), QStringLiteral("fe80::1")},
        {QStringLiteral("adb-R5CT1-AbCdEf._adb-tls-connect._tcp"), std::nullopt},
        {QStringLiteral("R58N12345"), std::nullopt},
    };
    for (const auto& [serial, address] : cases) {
        Harness h;
        h.model->devicesChanged({wifi(serial.toLatin1().constData())});
        h.model->useConnectedPhone();
        EXPECT_EQ(h.model->wifiAddress(), address) << serial.toStdString();
        EXPECT_EQ(h.model->finalDeviceSerial(), serial) << serial.toStdString();
        EXPECT_FALSE(h.rowIds().contains(QStringLiteral("wifi")));
    }
    // With no Wi-Fi phone reported, useConnectedPhone has nothing to run on and calls no service.
    Harness none;
    none.model->useConnectedPhone();
    EXPECT_TRUE(none.services.calls.isEmpty());
}

// A rerun whose hand-over fails keeps the address found by the earlier run, while the final serial
// falls back to the cable's serial.
TEST(SetupModel, AFailedHandOverKeepsTheEarlierAddress) {
    Harness h;
    h.model->devicesChanged({usb("R5")});
    EXPECT_EQ(h.model->wifiAddress(), QStringLiteral("192.168.1.20"));
    h.services.handOver.reset();
    h.model->runSetupAgain();
    // The cable goes to none and back because a rerun only starts on a fresh change to ready.
    h.model->devicesChanged({});
    h.model->devicesChanged({usb("R5")});
    EXPECT_EQ(h.state("wifi").kind, Kind::failed);
    EXPECT_EQ(h.model->wifiAddress(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(h.model->finalDeviceSerial(), QStringLiteral("R5"));
}

TEST(SetupModel, TheDesktopsNotificationPermissionFollowsTheNotificationServer) {
    Harness h;
    EXPECT_EQ(h.model->notifications(), SetupModel::Notifications::notDetermined);
    // Not determined yet: asks, then reads once a second until it knows.
    h.services.notificationServer = true;
    h.model->requestNotifications();
    EXPECT_EQ(h.services.calls, QStringList{QStringLiteral("requestPermission")});
    // One second on the manual clock brings the first read, and with the server present it reports
    // authorized.
    h.clock.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.model->notifications(), SetupModel::Notifications::authorized);
    h.clock.advance(5s);
    // Five more seconds add no reads: polling stops once the answer is known.
    EXPECT_EQ(h.services.calls.count(QStringLiteral("readPermission")), 1);

    h.services.notificationServer = false;
    // refreshNotifications reads the permission at once, without waiting for the clock.
    h.model->refreshNotifications();
    EXPECT_EQ(h.model->notifications(), SetupModel::Notifications::denied);
    // Refused: there is nothing to ask.
    h.services.calls.clear();
    h.model->requestNotifications();
    h.clock.advance(30s);
    EXPECT_TRUE(h.services.calls.isEmpty());
}

// With no phone the call does nothing. With an unauthorized cable and an online Wi-Fi phone it
// goes to the Wi-Fi phone. Once only the online cable remains, it goes to the cable.
TEST(SetupModel, NotificationAccessOpensOnTheWiFiPhoneFirst) {
    Harness h;
    h.model->openNotificationAccess();
    EXPECT_TRUE(h.services.calls.isEmpty());
    h.model->devicesChanged({usb("U1", Device::State::unauthorized), wifi("w1")});
    h.model->openNotificationAccess();
    EXPECT_EQ(h.services.calls.last(), QStringLiteral("openAccess w1"));
    // This list makes the cable ready, which starts a run and fills the log, so the log is cleared
    // before the open call.
    h.model->devicesChanged({usb("U1")});
    h.services.calls.clear();
    h.model->openNotificationAccess();
    EXPECT_EQ(h.services.calls, QStringList{QStringLiteral("openAccess U1")});
}

// Raw values 0 through 3 map to steps in declaration order, values outside that range give
// nullopt, and each step has a fixed title.
TEST(SetupModel, StepsHaveRawValuesInHeaderOrder) {
    for (int raw = 0; raw < 4; ++raw) EXPECT_EQ(static_cast<int>(*SetupModel::stepFromRaw(raw)), raw);
    EXPECT_EQ(SetupModel::stepFromRaw(-1), std::nullopt);
    EXPECT_EQ(SetupModel::stepFromRaw(4), std::nullopt);
    EXPECT_EQ(SetupModel::title(Step::prepare), QStringLiteral("Connect"));
    EXPECT_EQ(SetupModel::title(Step::plugIn), QStringLiteral("Plug In"));
    EXPECT_EQ(SetupModel::title(Step::setUp), QStringLiteral("Configuring"));
    EXPECT_EQ(SetupModel::title(Step::done), QStringLiteral("Ready"));
}
