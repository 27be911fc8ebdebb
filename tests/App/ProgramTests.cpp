/*
 * Builds a whole Program over a rig of its own (temporary settings file, manual clock, a
 * phone-state ledger whose shell never answers, a copy journal) and checks how the parts are wired
 * to each other. The bridge presents through the notification manager, and the bridge and the
 * manager share the coordinator's hooks. A simulated call opens a panel in the program's own call
 * windows. The coordinator is installed as the phone directory only while the program lives.
 */
#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/PrivateDbus.h"
#include "Veltrane/App/Program.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Notifications/CompanionServices.h"
#include "Veltrane/Core/Notifications/CoordinatorNotificationHooks.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"
#include "Veltrane/Gui/Calls/CallWindows.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

// A program over settings, a clock, a ledger and a journal of copies of the
// test's own (its ledger never reaches a phone), on a session bus of the
// test's own.
struct ProgramRig {
    // The address is exported in the constructor body, which runs after every member is built, so
    // the private bus is already running when a test builds its Program.
    ProgramRig() { qputenv("DBUS_SESSION_BUS_ADDRESS", dbus.address().toUtf8()); }
    test::PrivateDbus dbus;
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    PhoneStateLedger ledger{folder.filePath(QStringLiteral("phone-state.json")),
                            [](QString, QString) -> QCoro::Task<std::optional<ADBClient::ShellResult>> {
                                // Every command gets an empty optional back at once, whatever the
                                // serial.
                                co_return std::nullopt;
                            },
                            clock};
    PhoneCopyJournal copies{folder.filePath(QStringLiteral("phone-copies.json"))};
};

TEST(Program, BridgePresenterMonitorAndGuardComeUpTogether) {
    ProgramRig rig;
    // Each test stops here when the private bus failed to start, before any Program is built on
    // it.
    ASSERT_TRUE(rig.dbus.isRunning());
    Program program(rig.defaults, rig.clock, rig.ledger, rig.copies);
    NotificationBridge& bridge = program.notificationBridge();
    EXPECT_EQ(bridge.presenter(), &program.notificationManager());
    // Comparing an accessor's address with itself only checks that the call returns a reference,
    // the same object each time, without failing.
    EXPECT_EQ(&program.batteryMonitor(), &program.batteryMonitor());
    EXPECT_EQ(&program.provisionGuard(), &program.provisionGuard());
    // For a companion id that never connected, the services answer false.
    EXPECT_FALSE(program.coordinatorServices().notificationBridgeIsConnected("nobody"));
}

TEST(Program, TheCompanionsCallsNotificationsAndClicksReachTheCoordinator) {
    ProgramRig rig;
    ASSERT_TRUE(rig.dbus.isRunning());
    Program program(rig.defaults, rig.clock, rig.ledger, rig.copies);
    CoordinatorNotificationHooks* hooks = &program.notificationHooks();
    EXPECT_EQ(program.notificationBridge().sessionHooks(), hooks);
    EXPECT_EQ(program.notificationManager().sessionHooks(), hooks);
    // Building the Program installs its coordinator as the global phone directory.
    EXPECT_EQ(PhoneDirectory::installed(), &program.coordinator());
}

TEST(Program, TheCallManagerShowsItsPanelThroughTheProgramsCallWindows) {
    ProgramRig rig;
    ASSERT_TRUE(rig.dbus.isRunning());
    Program program(rig.defaults, rig.clock, rig.ledger, rig.copies);
    // The last argument is the active flag; the call manager must reach the program's call windows
    // to show its panel.
    program.callManager().simulate(QStringLiteral("Test Caller"), QStringLiteral("Mobile"), true);
    EXPECT_TRUE(program.callWindows().hasPanel());
}

TEST(Program, ItsServicesGoWithIt) {
    ProgramRig rig;
    ASSERT_TRUE(rig.dbus.isRunning());
    {
        Program program(rig.defaults, rig.clock, rig.ledger, rig.copies);
        // The updates service is reached once, so it exists when the program is destroyed at the
        // closing brace.
        program.updates();
        ASSERT_EQ(PhoneDirectory::installed(), &program.coordinator());
    }
    // After the destructor the directory must be empty again rather than still pointing at the
    // destroyed coordinator.
    EXPECT_EQ(PhoneDirectory::installed(), nullptr) << "no feature may reach a coordinator that is gone";
}

} // namespace
} // namespace veltrane
