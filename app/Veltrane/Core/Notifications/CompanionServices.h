#pragma once

#include "Veltrane/Core/Coordinator/CoordinatorServices.h"

namespace veltrane {

class NotificationBridge;
class PhoneBatteryMonitor;
class ProvisionGuard;

// The session coordinator's hold on the companion bridge, the battery
// monitor and the provisioning guard. Install it at start-up:
// CoordinatorServices::install(std::make_unique<CompanionServices>()).
class CompanionServices : public CoordinatorServices {
public:
    // The shared bridge, monitor and guard.
    CompanionServices();
    CompanionServices(NotificationBridge& bridge, PhoneBatteryMonitor& battery, ProvisionGuard& guard);

    void notificationBridgeSync(const QList<Device>& devices) override;
    void batteryMonitorSync(const QList<Device>& devices) override;
    void provisionCheckOnConnect(const QString& serial) override;
    void provisionDeviceDidDisconnect(const QString& serial) override;
    bool notificationBridgeIsConnected(const QString& serial) override;
    // HFPController::shared().refresh(phoneNames).
    void handsFreeRefresh(const QStringList& phoneNames) override;
    void notificationBridgeOpenNotification(const QString& serial, const std::optional<QString>& key,
                                            const std::optional<QString>& package) override;

private:
    NotificationBridge& bridge_;
    PhoneBatteryMonitor& battery_;
    ProvisionGuard& guard_;
};

} // namespace veltrane
