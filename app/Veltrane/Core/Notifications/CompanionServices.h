#pragma once

#include "Veltrane/Core/Coordinator/CoordinatorServices.h"

#include <functional>
#include <memory>

namespace veltrane {

class AppWindowServices;
class Clock;
class NotificationBridge;
class PhoneApps;
class PhoneBatteryMonitor;
class ProvisionGuard;

// The session coordinator's hold on the companion bridge, the battery
// monitor, the provisioning guard, the hands-free link, the helpers of the
// app windows (whose delays follow `clock`) and the privacy lock's target
// phone.
class CompanionServices : public CoordinatorServices {
public:
    using HandsFreeRefresh = std::function<void(const QStringList& phoneNames)>;

    CompanionServices(NotificationBridge& bridge, PhoneBatteryMonitor& battery, ProvisionGuard& guard,
                      HandsFreeRefresh handsFreeRefresh = {}, Clock* clock = nullptr);
    ~CompanionServices() override;

    void notificationBridgeSync(const QList<Device>& devices) override;
    void batteryMonitorSync(const QList<Device>& devices) override;
    void provisionCheckOnConnect(const QString& serial) override;
    void provisionDeviceDidDisconnect(const QString& serial) override;
    bool notificationBridgeIsConnected(const QString& serial) override;
    void handsFreeRefresh(const QStringList& phoneNames) override;
    void notificationBridgeOpenNotification(const QString& serial, const std::optional<QString>& key,
                                            const std::optional<QString>& package) override;
    // The phone apps answer these once the program has made them.
    void setPhoneApps(PhoneApps* apps) { apps_ = apps; }
    QCoro::Task<void> appCatalogLaunch(QString serial, QString packageName) override;
    std::optional<QString> cachedAppLabel(const QString& serial, const QString& packageName) override;
    std::shared_ptr<FreeformActivation> makeFreeformActivator(const ADBClient& adb, PhoneStateLedger& ledger) override;
    std::shared_ptr<FusionLaunching> makeFusionLauncher(const ADBClient& adb,
                                                        const ScrcpyServerLauncher::Resources& resources) override;
    // The privacy lock's setTargetPhone, once the lock exists.
    using PrivacyTarget = std::function<void(const std::optional<QString>& name)>;
    void setPrivacyTarget(PrivacyTarget target) { privacyTarget_ = std::move(target); }
    void privacySetTargetPhone(const std::optional<QString>& name) override {
        if (privacyTarget_) privacyTarget_(name);
    }

private:
    PhoneApps* apps_ = nullptr;
    NotificationBridge& bridge_;
    PhoneBatteryMonitor& battery_;
    ProvisionGuard& guard_;
    HandsFreeRefresh handsFreeRefresh_;
    std::unique_ptr<AppWindowServices> appWindows_;
    PrivacyTarget privacyTarget_;
};

} // namespace veltrane
