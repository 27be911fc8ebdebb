#pragma once

#include "Veltrane/Core/Setup/SetupServices.h"

#include <QCoroTask>


namespace veltrane {

class Clock;
class DesktopNotifications;
class NotificationBridge;
class NotificationManager;
class SessionCoordinator;
class UserDefaults;

// The setup services over the program's own: the provisioning commands
// through the adb executable, the companion bridge, the coordinator's
// Wi-Fi hand-over and mirror start, the paired-phone store, the desktop's
// notification service and the program's sounds.
class ProgramSetupServices final : public SetupServices {
public:
    struct Parts {
        NotificationBridge& bridge;
        SessionCoordinator& coordinator;
        NotificationManager& notifications;
        DesktopNotifications& desktop;
        UserDefaults& defaults;
        Clock& clock;
    };

    explicit ProgramSetupServices(Parts parts);

    QCoro::Task<PhoneInfo> info(QString serial) override;
    bool companionBundled() override;
    QCoro::Task<bool> hasCompanion(QString serial) override;
    QCoro::Task<std::optional<QString>> installCompanion(QString serial) override;
    QCoro::Task<bool> allowNotificationAccess(QString serial) override;
    QCoro::Task<bool> exemptFromBatteryOptimization(QString serial) override;
    QCoro::Task<WifiEndpoint> enableWirelessOverUSB(QString serial) override;
    QCoro::Task<bool> enableWirelessDebugging(QString serial) override;
    void recheckCompanion(const QString& serial) override;
    QCoro::Task<void> openNotificationAccess(QString serial) override;
    void playSound(const QString& name) override;
    bool desktopNotificationsAvailable() override;
    void requestNotificationPermission() override;
    void trustDevice(const QString& serial) override;
    void recordPairing(const QString& serial, const QString& serviceName, const QString& host,
                       std::int64_t port) override;
    void startMirror(const Device& device) override;

private:
    Parts parts_;
};

} // namespace veltrane
