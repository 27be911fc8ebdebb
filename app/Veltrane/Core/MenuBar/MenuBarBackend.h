#pragma once

#include "DeviceDiscovery/ConnectionStatus.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/WindowKind.h"
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <optional>

namespace veltrane {

// Everything the tray icon, the panel and its cards read and call: the
// device monitor, the session coordinator, the battery monitor and the
// phone tools. A service that this build does not have answers false in
// has(); its controls are then disabled with a tooltip saying so.
class MenuBarBackend : public QObject {
    Q_OBJECT
public:
    enum class Service { calls, updates, diagnostics, notifications, findMyPhone, hotspot, privacyLock, pairing, setup };

    using QObject::QObject;
    ~MenuBarBackend() override;

    virtual bool has(Service service) const = 0;

    // ---- What is shown ----
    virtual QList<Device> devices() const = 0;
    virtual ConnectionStatus connectionStatus() const = 0;
    virtual std::optional<PhoneBatteryMonitor::BatteryInfo> battery(const QString& serial) const = 0;
    virtual std::optional<PhoneBatteryMonitor::BatteryInfo> primaryBattery() const = 0;
    virtual bool isRinging(const QString& serial) const = 0;
    virtual bool isHotspotActive(const QString& serial) const = 0;
    virtual bool isPrivacyLocked() const = 0;

    // ---- The panel's actions ----
    virtual void reconnectNow() = 0;
    virtual void restartServer() = 0;
    virtual QCoro::Task<void> restartAdbServer() = 0;
    virtual void openLogcat(const Device& device) = 0;
    // The first mirror window of the window list turns; false without one.
    virtual bool rotateFirstMirrorWindow() = 0;
    virtual void showDialer() = 0;
    virtual void checkForUpdates() = 0;
    virtual void clearAllNotifications() = 0;
    virtual void copyDiagnostics() = 0;
    // Brings the program to the front, then the window of the kind (setup,
    // pairing).
    virtual void openWindow(WindowKind kind) = 0;
    virtual void openSettings() = 0;
    virtual void quit() = 0;

    // ---- A card's actions ----
    virtual void toggleRing(const QString& serial, const QString& deviceName) = 0;
    virtual QCoro::Task<void> toggleHotspot(QString serial) = 0;
    virtual void engagePrivacyLock(const QString& reason, bool manual) = 0;
    virtual void requestUnlock() = 0;
    virtual QCoro::Task<void> startMirror(Device device, bool userInitiated) = 0;
    virtual QCoro::Task<void> enterSeamlessMode(Device device) = 0;
    virtual QCoro::Task<void> openDesktop(Device device, QSize size, std::optional<int> dpi) = 0;
    virtual QCoro::Task<void> openCamera(Device device) = 0;
    virtual void openFiles(const Device& device) = 0;
    virtual QCoro::Task<void> switchToWireless(Device device) = 0;
    virtual QCoro::Task<void> disconnectWirelessDevice(Device device) = 0;

signals:
    // Anything shown changed: the device list, the status, a battery, a
    // ring, a hotspot or the lock.
    void changed();
    // An action failed in a way the user should read (the adb restart).
    void errorOccurred(const QString& text);
};

// The texts and symbols of the tray's status and of the panel.
struct MenuBarModel {
    static inline const QString tooltipTitle = QStringLiteral("Lumrick Mirror \u2014 Android Desktop & Continuity");
    // "No phone connected", "1 device online", "3 devices online".
    static QString countLine(int online);
    static QList<Device> onlineDevices(const QList<Device>& devices);
    // The tooltip with the battery's "<n>%" on a second line when known.
    static QString tooltip(const std::optional<PhoneBatteryMonitor::BatteryInfo>& battery);
    // The status row shows for every status but connected and idle; its
    // buttons only for needsCable and adbProblem.
    static bool showsStatusRow(const ConnectionStatus& status);
    static bool statusRowHasButtons(const ConnectionStatus& status);
    // Whether the first-run prompt opens the setup window.
    static bool needsFirstRunPrompt(bool setupCompleted, bool anyPaired);
    // The maker line of a card: "<maker> · SDK <n>", the maker left out while unknown.
    static QString makerLine(const Device& device);
    static QString deviceName(const Device& device);
    // The battery symbol's colour: green charging, red at 20 % and below, else none.
    enum class BatteryTint { green, red, primary };
    static BatteryTint batteryTint(const PhoneBatteryMonitor::BatteryInfo& battery);
    // "wifi" for a phone over Wi-Fi, else "cable.connector"; the Wi-Fi button
    // switches a USB phone to Wi-Fi and ejects every other.
    static QString transportSymbol(const Device& device);
    static bool wifiButtonSwitchesToWireless(const Device& device);
    // The setup-refresh alert's informative text for the notice's object.
    static QString reProvisionText(const std::optional<QString>& serial);
};

} // namespace veltrane
