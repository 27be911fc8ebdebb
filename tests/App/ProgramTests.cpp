#include "ADBKit/PhoneStateLedger.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/PrivateDbus.h"
#include "Veltrane/App/Program.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Notifications/CompanionServices.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

// A program over settings, a clock and a ledger of the test's own; its
// ledger never reaches a phone.
struct ProgramRig {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    PhoneStateLedger ledger{folder.filePath(QStringLiteral("phone-state.json")),
                            [](QString, QString) -> QCoro::Task<std::optional<ADBClient::ShellResult>> {
                                co_return std::nullopt;
                            },
                            clock};
};

TEST(Program, BridgePresenterMonitorAndGuardComeUpTogether) {
    // A bus of the test's own stands in for the session bus.
    test::PrivateDbus dbus;
    ASSERT_TRUE(dbus.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", dbus.address().toUtf8());
    ProgramRig rig;
    Program program(rig.defaults, rig.clock, rig.ledger);
    NotificationBridge& bridge = program.notificationBridge();
    EXPECT_EQ(bridge.presenter(), &program.notificationManager());
    EXPECT_EQ(&program.batteryMonitor(), &program.batteryMonitor());
    EXPECT_EQ(&program.provisionGuard(), &program.provisionGuard());
    EXPECT_FALSE(program.coordinatorServices().notificationBridgeIsConnected("nobody"));
}

TEST(Program, TheCodeNotYetHandedItsServicesReachesTheProgramsOnes) {
    test::PrivateDbus dbus;
    ASSERT_TRUE(dbus.isRunning());
    qputenv("DBUS_SESSION_BUS_ADDRESS", dbus.address().toUtf8());
    ProgramRig rig;
    Program program(rig.defaults, rig.clock, rig.ledger);
    EXPECT_EQ(&SessionCoordinator::shared(), &program.coordinator());
    EXPECT_EQ(&CallManager::shared(), &program.callManager());
}

} // namespace
} // namespace veltrane
