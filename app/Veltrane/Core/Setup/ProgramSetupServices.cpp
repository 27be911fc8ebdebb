/*
 * Implements SetupServices for the running program by forwarding each call to the parts held in
 * parts_ (the notification bridge, the session coordinator, desktop notifications, the
 * notification manager and the paired-device store's defaults and clock) or to PhoneProvisioner
 * run through adb. Results from those parts are repacked into SetupServices' own types, so the
 * setup code sees none of them.
 */
#include "Veltrane/Core/Setup/ProgramSetupServices.h"

#include "SharedModels/DetachedTask.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/linux/SystemSound.h"
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Notifications/DesktopNotifications.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"

namespace veltrane {

namespace {

// Adapts AdbProcess::run to the adb runner PhoneProvisioner's calls take.
QCoro::Task<AdbProcess::Result> runAdb(QStringList args, double timeout) {
    return AdbProcess::run(std::move(args), timeout);
}

} // namespace

ProgramSetupServices::ProgramSetupServices(Parts parts) : parts_(parts) {}

QCoro::Task<SetupServices::PhoneInfo> ProgramSetupServices::info(QString serial) {
    const PhoneProvisioner::Info info = co_await PhoneProvisioner::info(runAdb, serial);
    // Only the model and SDK level pass on to the setup code.
    co_return PhoneInfo{info.model, info.sdk};
}

bool ProgramSetupServices::companionBundled() { return parts_.bridge.companionBundled(); }

QCoro::Task<bool> ProgramSetupServices::hasCompanion(QString serial) {
    return parts_.bridge.hasCompanion(std::move(serial));
}

QCoro::Task<std::optional<QString>> ProgramSetupServices::installCompanion(QString serial) {
    return parts_.bridge.installCompanion(std::move(serial));
}

QCoro::Task<bool> ProgramSetupServices::allowNotificationAccess(QString serial) {
    return PhoneProvisioner::allowNotificationAccess(runAdb, std::move(serial));
}

QCoro::Task<bool> ProgramSetupServices::exemptFromBatteryOptimization(QString serial) {
    return PhoneProvisioner::exemptFromBatteryOptimization(runAdb, std::move(serial));
}

QCoro::Task<SetupServices::WifiEndpoint> ProgramSetupServices::enableWirelessOverUSB(QString serial) {
    const SessionCoordinator::WirelessAddress address = co_await parts_.coordinator.enableWirelessOverUSB(serial);
    // The coordinator's address is repacked as a SetupServices endpoint.
    co_return WifiEndpoint{address.host, address.port};
}

QCoro::Task<bool> ProgramSetupServices::enableWirelessDebugging(QString serial) {
    return PhoneProvisioner::enableWirelessDebugging(runAdb, std::move(serial));
}

void ProgramSetupServices::recheckCompanion(const QString& serial) { parts_.bridge.recheck(serial); }

QCoro::Task<void> ProgramSetupServices::openNotificationAccess(QString serial) {
    return parts_.bridge.openAccessSettings(std::move(serial));
}

void ProgramSetupServices::playSound(const QString& name) { SystemSound::play(name); }

bool ProgramSetupServices::desktopNotificationsAvailable() { return parts_.desktop.isAvailable(); }

void ProgramSetupServices::requestNotificationPermission() { parts_.notifications.requestPermission(); }

void ProgramSetupServices::trustDevice(const QString& serial) { parts_.coordinator.trustDevice(serial); }

void ProgramSetupServices::recordPairing(const QString& serial, const QString& serviceName, const QString& host,
                                         std::int64_t port) {
    // The store writes through the program's defaults and clock taken from parts_.
    PairedDeviceStore::recordPairing(serial, serviceName, host, port, parts_.defaults, parts_.clock);
}

void ProgramSetupServices::startMirror(const Device& device) {
    // The coordinator's mirror task is detached, so this returns without waiting for the mirror to
    // start.
    detach(parts_.coordinator.startMirror(device, true));
}

} // namespace veltrane
