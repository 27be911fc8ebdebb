#pragma once

#include "Veltrane/Core/Coordinator/CoordinatorServices.h"

#include <functional>

namespace veltrane {

class NotificationBridge;
class PhoneBatteryMonitor;
class ProvisionGuard;

// The session coordinator's hold on the companion bridge, the battery
// monitor, the provisioning guard, the hands-free link and the privacy
// lock's target phone.
class CompanionServices : public CoordinatorServices {
public:
    using HandsFreeRefresh = std::function<void(const QStringList& phoneNames)>;

    CompanionServices(NotificationBridge& bridge, PhoneBatteryMonitor& battery, ProvisionGuard& guard,
                      HandsFreeRefresh handsFreeRefresh = {});

    void notificationBridgeSync(const QList<Device>& devices) override;
    void batteryMonitorSync(const QList<Device>& devices) override;
    void provisionCheckOnConnect(const QString& serial) override;
    void provisionDeviceDidDisconnect(const QString& serial) override;
    bool notificationBridgeIsConnected(const QString& serial) override;
    void handsFreeRefresh(const QStringList& phoneNames) override;
    void notificationBridgeOpenNotification(const QString& serial, const std::optional<QString>& key,
                                            const std::optional<QString>& package) override;
    // The privacy lock's setTargetPhone, once the lock exists.
    using PrivacyTarget = std::function<void(const std::optional<QString>& name)>;
    void setPrivacyTarget(PrivacyTarget target) { privacyTarget_ = std::move(target); }
    void privacySetTargetPhone(const std::optional<QString>& name) override {
        if (privacyTarget_) privacyTarget_(name);
    }

private:
    NotificationBridge& bridge_;
    PhoneBatteryMonitor& battery_;
    ProvisionGuard& guard_;
    HandsFreeRefresh handsFreeRefresh_;
    PrivacyTarget privacyTarget_;
};

} // namespace veltrane
