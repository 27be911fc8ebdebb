#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrane {

struct Device;

// What the setup wizard and the pairing window ask of the rest of the
// program: the phone's provisioning, the companion app, the move to Wi-Fi,
// the trusted and paired lists, the first mirror, the desktop's
// notifications and the finishing sound. The program hands its own
// (ProgramSetupServices); tests hand a fake.
class SetupServices {
public:
    struct PhoneInfo {
        QString model;
        int sdk = 0; // 0: unreadable
    };
    struct WifiEndpoint {
        QString host;
        std::int64_t port = 0;
    };

    virtual ~SetupServices() = default;

    virtual QCoro::Task<PhoneInfo> info(QString serial) = 0;
    // Whether this build carries the companion app's APK to install.
    virtual bool companionBundled() = 0;
    // Whether the phone has the companion app already.
    virtual QCoro::Task<bool> hasCompanion(QString serial) = 0;
    // The installer's error text, nothing on success.
    virtual QCoro::Task<std::optional<QString>> installCompanion(QString serial) = 0;
    virtual QCoro::Task<bool> allowNotificationAccess(QString serial) = 0;
    virtual QCoro::Task<bool> exemptFromBatteryOptimization(QString serial) = 0;
    // Trusts and records the phone on success; throws otherwise (its
    // description is what the pairing window shows).
    virtual QCoro::Task<WifiEndpoint> enableWirelessOverUSB(QString serial) = 0;
    virtual QCoro::Task<bool> enableWirelessDebugging(QString serial) = 0;
    // Restarts the companion link of that serial at once.
    virtual void recheckCompanion(const QString& serial) = 0;
    virtual QCoro::Task<void> openNotificationAccess(QString serial) = 0;
    virtual void playSound(const QString& name) = 0;
    // Whether a notification server owns org.freedesktop.Notifications.
    virtual bool desktopNotificationsAvailable() = 0;
    virtual void requestNotificationPermission() = 0;

    virtual void trustDevice(const QString& serial) = 0;
    virtual void recordPairing(const QString& serial, const QString& serviceName, const QString& host,
                               std::int64_t port) = 0;
    // Opens the phone's mirror window as the user asked; reports its own failures.
    virtual void startMirror(const Device& device) = 0;
};

} // namespace veltrane
