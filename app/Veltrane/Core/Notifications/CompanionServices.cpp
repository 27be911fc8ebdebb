/*
 * Lets the session coordinator reach the companion services through the CoordinatorServices
 * interface. Bridge, battery and provisioning calls go straight to the referenced objects. The
 * hands-free refresh and privacy target are optional callbacks that do nothing until set. App
 * launches and labels go to PhoneApps once setPhoneApps has been called, and otherwise fall back
 * to the base class or to no label. App-window helpers come from an AppWindowServices owned here.
 */
#include "Veltrane/Core/Notifications/CompanionServices.h"

#include "Veltrane/Core/Apps/PhoneApps.h"
#include "Veltrane/Core/Apps/AppWindowServices.h"
#include "Veltrane/Core/Coordinator/FusionSeams.h"
#include "SharedModels/Clock.h"

#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"

namespace veltrane {

// A null clock means the system clock. The bridge, monitor and guard are held by reference, so
// they must outlive this object.
CompanionServices::CompanionServices(NotificationBridge& bridge, PhoneBatteryMonitor& battery, ProvisionGuard& guard,
                                     HandsFreeRefresh handsFreeRefresh, Clock* clock)
    : bridge_(bridge), battery_(battery), guard_(guard), handsFreeRefresh_(std::move(handsFreeRefresh)),
      appWindows_(std::make_unique<AppWindowServices>(clock ? *clock : Clock::system())) {}

// Defined here, where AppWindowServices is a complete type, as its unique_ptr's destruction
// requires.
CompanionServices::~CompanionServices() = default;

void CompanionServices::notificationBridgeSync(const QList<Device>& devices) { bridge_.sync(devices); }

void CompanionServices::batteryMonitorSync(const QList<Device>& devices) { battery_.sync(devices); }

void CompanionServices::provisionCheckOnConnect(const QString& serial) { guard_.checkOnConnect(serial); }

void CompanionServices::provisionDeviceDidDisconnect(const QString& serial) { guard_.deviceDidDisconnect(serial); }

bool CompanionServices::notificationBridgeIsConnected(const QString& serial) { return bridge_.isConnected(serial); }

void CompanionServices::handsFreeRefresh(const QStringList& phoneNames) {
    // An empty callback means no hands-free link, and the call is ignored.
    if (handsFreeRefresh_) handsFreeRefresh_(phoneNames);
}

void CompanionServices::notificationBridgeOpenNotification(const QString& serial, const std::optional<QString>& key,
                                                           const std::optional<QString>& package) {
    bridge_.openNotification(serial, key, package);
}

QCoro::Task<void> CompanionServices::appCatalogLaunch(QString serial, QString packageName) {
    // Before setPhoneApps, the launch goes to the base class's implementation.
    if (!apps_) {
        co_await CoordinatorServices::appCatalogLaunch(std::move(serial), std::move(packageName));
        co_return;
    }
    co_await apps_->launch(std::move(serial), std::move(packageName));
}

std::optional<QString> CompanionServices::cachedAppLabel(const QString& serial, const QString& packageName) {
    // Without PhoneApps there is no cached label.
    return apps_ ? apps_->cachedLabel(serial, packageName) : std::nullopt;
}

std::shared_ptr<FreeformActivation> CompanionServices::makeFreeformActivator(const ADBClient& adb,
                                                                             PhoneStateLedger& ledger) {
    // The helper is shared, so it can outlive this call for as long as the caller keeps it.
    return appWindows_->makeFreeformActivator(adb, ledger);
}

std::shared_ptr<FusionLaunching> CompanionServices::makeFusionLauncher(const ADBClient& adb,
                                                                       const ScrcpyServerLauncher::Resources& resources) {
    return appWindows_->makeFusionLauncher(adb, resources);
}

} // namespace veltrane
