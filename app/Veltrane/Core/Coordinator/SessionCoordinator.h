#pragma once

#include "DeviceDiscovery/ConnectionStatus.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Core/Common/OrderedDict.h"
#include "Veltrane/Core/Coordinator/CoordinatorContext.h"
#include "Veltrane/Core/Coordinator/MirrorLauncher.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"
#include "Veltrane/Core/Coordinator/PhoneSessions.h"
#include "Veltrane/Core/Coordinator/WirelessReconnector.h"

#include "FusionEngine/InstalledApp.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace veltrane {

class AppWindowLauncher;
class Clock;
class ConnectionStatusTracker;
class CoordinatorServices;
class FreeformActivation;
class MirrorResumer;
class MirrorWindow;
class PhoneCopyJournal;
class PhoneStateLedger;
class PhoneWindows;
class UserDefaults;
class WindowRegistry;
class WindowHandle;
struct ActivationToken;

// The hub between the phones and the program's windows, a thin front over
// its parts: the per-phone windows (PhoneWindows), the mirror launcher
// (MirrorLauncher), the Wi-Fi side (WirelessReconnector), the app and
// desktop windows (AppWindowLauncher) and the menu bar's connection status
// (ConnectionStatusTracker). It decides from each device list which phone is
// mirrored, keeps the waiting window, undoes phone settings an earlier run
// left changed, and answers the companion, the calls and the notifications.
//
// Main thread only: every field is read and written there, and the
// operations that talk to phones are coroutines that interleave at their
// co_awaits. Work started without waiting for it runs as a detached
// coroutine that holds its owner through a QPointer.
//
// Features see it only as a PhoneDirectory or PhoneSessions, handed to them
// by the program's wiring.
class SessionCoordinator : public QObject, public PhoneDirectory, public PhoneSessions {
    Q_OBJECT
public:
    using Panel = MirrorLauncher::Panel;
    using WirelessPlatform = WirelessReconnector::Platform;
    using WirelessAddress = WirelessReconnector::WirelessAddress;

    SessionCoordinator(ADBClient adb, UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger,
                       PhoneCopyJournal& copies, WindowRegistry& windows, CoordinatorServices& services,
                       QObject* parent = nullptr);
    ~SessionCoordinator() override;


    // ---- Parts ----
    PhoneWindows& phoneWindows() { return *windows_; }
    MirrorLauncher& launcher() { return *launcher_; }
    WirelessReconnector& wireless() { return *wireless_; }
    AppWindowLauncher& appWindows() { return *appWindows_; }
    ConnectionStatusTracker& status() { return *status_; }

    // ---- State (read-only views; the operations below change it) ----
    const ADBClient& adb() const { return context_->adb; }
    const QSet<QString>& ledgerChecked() const { return ledgerChecked_; }
    OrderedDict<QString, std::shared_ptr<MirrorWindow>> mirrorWindows() const;
    OrderedDict<QString, std::shared_ptr<WindowHandle>> filesWindows() const;
    OrderedDict<QString, std::shared_ptr<WindowHandle>> logcatWindows() const;
    // App and desktop windows under "serial|package" ("serial|desktop").
    OrderedDict<QString, std::shared_ptr<WindowHandle>> fusionWindows() const;
    OrderedDict<QString, std::shared_ptr<WindowHandle>> cameraWindows() const;
    const OrderedDict<QString, std::shared_ptr<FreeformActivation>>& freeformActivators() const;
    const OrderedDict<QString, ActivationToken>& freeformTokens() const;
    const OrderedDict<QString, Panel>& activePanel() const { return launcher_->activePanel(); }
    const QSet<QString>& autoMirroredSerials() const;
    const QSet<QString>& launchingSerials() const { return launcher_->launchingSerials(); }
    const QSet<QString>& relaunchingSerials() const { return launcher_->relaunchingSerials(); }
    const std::shared_ptr<WindowHandle>& waitingController() const { return waitingController_; }
    const OrderedDict<QString, Device>& knownOnlineDevices() const;
    QList<Device> onlinePhones() const override { return knownOnlineDevices().values(); }
    QList<std::shared_ptr<MirrorWindow>> openMirrorWindows() const override { return mirrorWindows().values(); }
    bool bluetoothCallsChecked() const { return bluetoothCallsChecked_; }
    const DeviceMonitor::ServerHealth& serverHealth() const;
    const OrderedDict<ReconnectSupervisor::Target, ReconnectSupervisor::Status>& reconnectStatus() const;
    const QSet<QString>& usbWirelessSetupSerials() const { return wireless_->usbWirelessSetupSerials(); }

    // ---- Status ----
    // Changes only through refreshConnectionStatus(); connectionStatusChanged
    // fires only when it differs.
    const ConnectionStatus& connectionStatus() const override;
    void refreshConnectionStatus();

    // Adds the serial to the trusted list (MirrorPreferences, a set kept as an
    // array of strings; a stored value of another shape is replaced).
    void trustDevice(const QString& serial);

    // Where the mirror start's failure alert and the app windows' error alert
    // go; the program hands its alert presenter. Without one they are dropped.
    void setAlertSink(AlertSink sink);

    // At quit: stops every mirror and app session and hands every freeform
    // activation back, side by side, then empties the mirror-window,
    // app-window, token and activator tables. Closes no window.
    QCoro::Task<void> shutdownEverything();

    // ---- Automatic mirroring ----
    // The reconciliation with one device list; never suspends.
    void autoMirrorIfNeeded(const QList<Device>& devices);
    // Shows the waiting window while no phone is online and no mirror
    // window is registered, else removes it.
    void syncWaitingWindow(bool hasOnlineDevice);

    // ---- Mirror start and relaunch (MirrorLauncher) ----
    QCoro::Task<void> startMirror(Device device, bool userInitiated);
    QCoro::Task<void> restartMirror(QString serial) override;
    QCoro::Task<void> refreshActiveDisplay(Device device) override;
    QCoro::Task<void> checkActiveDisplay(Device device, int tick, bool force);

    // ---- Leftover phone settings ----
    // Replays, once per serial and run, what the ledger still holds for
    // phones without a mirror window or freeform token.
    void restoreLeftovers(const QList<Device>& devices);

    // ---- The Wi-Fi side (WirelessReconnector) ----
    void setWirelessPlatform(WirelessPlatform platform);
    void startWirelessDiscovery();
    bool isOnline(const QString& host) const;
    void didReconnect(const ReconnectSupervisor::Target& target);
    // Keeps the adb server's health for the status and refreshes it; once
    // the server is back, the saved Wi-Fi phones are reconnected.
    void setServerHealth(const DeviceMonitor::ServerHealth& health);
    QCoro::Task<void> reconnectSavedPhones();
    void reconnectNow();
    const QSet<QString>& detachedHosts() const { return wireless_->detachedHosts(); }
    void allowReconnect(const QString& serial);
    QCoro::Task<WirelessAddress> enableWirelessOverUSB(QString serial);
    QCoro::Task<void> switchToWireless(Device device);

    // ---- Disconnecting and adb server upkeep ----
    QCoro::Task<void> stopMirror(Device device);
    QCoro::Task<void> disconnectWirelessDevice(Device device);
    QCoro::Task<void> disconnectPhone(QString serial) override;
    // "kill-server", 1 s, "start-server"; throws when the server did not start.
    QCoro::Task<void> restartAdbServer();
    // Removes old mirror-server archives from every online phone.
    QCoro::Task<void> cleanupScrcpyServers();

    // ---- Tool windows and companion hooks ----
    void openFiles(const Device& device) override;
    void openLogcat(const Device& device);
    QCoro::Task<void> openCamera(Device device) override;
    // Hands the hands-free controller the phone's own names.
    void refreshBluetoothCalls();
    void incomingCall(const QString& serial) override;
    void notificationArrived(const QString& serial);
    // On the phone's mirror window, or on every open one.
    void showGlobalToast(const QString& text, const std::optional<QString>& serial);
    QCoro::Task<void> handleNotificationAction(QString serial, std::optional<QString> key,
                                               std::optional<QString> package);

    // ---- Phone apps and the desktop in windows (AppWindowLauncher) ----
    QCoro::Task<void> launchFusionApp(Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                      bool desktopStyle);
    QCoro::Task<bool> launchFusionAppOpened(Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                            bool desktopStyle) override;
    QCoro::Task<void> openDesktop(Device device, QSize size, std::optional<int> dpi) override;
    QCoro::Task<void> enterSeamlessMode(Device device) override;

signals:
    void connectionStatusChanged(const veltrane::ConnectionStatus& status);
    // A restart or display relaunch of the serial ended (either way).
    void relaunchFinished(const QString& serial);

private:
    QCoro::Task<void> restoreLeftoversOf(QString serial);
    void lookUpPhoneNames();
    // Stops the serial's mirror session and closes its window.
    QCoro::Task<void> endMirror(QString serial);

    std::unique_ptr<CoordinatorContext> context_;
    std::unique_ptr<PhoneWindows> windows_;
    std::unique_ptr<ConnectionStatusTracker> status_;
    std::unique_ptr<MirrorLauncher> launcher_;
    std::unique_ptr<WirelessReconnector> wireless_;
    std::unique_ptr<AppWindowLauncher> appWindows_;
    std::unique_ptr<MirrorResumer> resumer_;

    QSet<QString> ledgerChecked_;
    std::shared_ptr<WindowHandle> waitingController_;
    bool bluetoothCallsChecked_ = false;

    friend class SessionCoordinatorTestAccess;
};

} // namespace veltrane
