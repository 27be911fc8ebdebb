#pragma once

#include "ADBKit/ADBClient.h"
#include "DeviceDiscovery/ConnectionStatus.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "DeviceDiscovery/ReconnectSupervisor.h"
#include "DeviceDiscovery/WirelessEndpoint.h"
#include "ScrcpyClient/ScrcpyOptions.h"
#include "SharedModels/Device.h"
#include "SharedModels/DisplayInfo.h"
#include "Veltrane/Core/Coordinator/FusionSeams.h"
#include "Veltrane/Core/Common/OrderedDict.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

namespace veltrane {

class BLEProximityWatcher;
class Clock;
class CoordinatorServices;
class NetworkPathMonitor;
class WakeMonitor;
class WirelessBrowser;
class MirrorWindow;
class PhoneStateLedger;
class UserDefaults;
class WindowFactory;
class WindowHandle;

// The hub between the phones and the program's windows: it owns every
// per-phone window and the waiting window, decides from each device list
// which phone is mirrored, starts and restarts the mirror streams, follows
// the active display, undoes phone settings an earlier run left changed and
// publishes the one connection status of the menu bar.
//
// Main thread only: every field is read and written there, and the
// operations that talk to phones are coroutines that interleave at their
// co_awaits. Work started without waiting for it runs as a detached
// coroutine that holds the coordinator through a QPointer.
class SessionCoordinator : public QObject {
    Q_OBJECT
public:
    // The phone display a mirror session shows: id, size in pixels, quarter turns.
    struct Panel {
        qint64 id = 0;
        qint64 width = 0;
        qint64 height = 0;
        qint64 rotation = 0;
        bool operator==(const Panel&) const = default;
    };

    SessionCoordinator(ADBClient adb, UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger,
                       WindowFactory& windows, CoordinatorServices& services, QObject* parent = nullptr);
    ~SessionCoordinator() override;

    // The program's one coordinator, made on first use over the local adb
    // server, the user's settings, the system clock, the shared ledger, the
    // program's window factory and its services.
    static SessionCoordinator& shared();

    // ---- State (read-only views; the operations below change it) ----
    const ADBClient& adb() const { return adb_; }
    const QSet<QString>& ledgerChecked() const { return ledgerChecked_; }
    const OrderedDict<QString, std::shared_ptr<MirrorWindow>>& mirrorWindows() const { return mirrorWindows_; }
    const OrderedDict<QString, std::shared_ptr<WindowHandle>>& filesWindows() const { return filesWindows_; }
    const OrderedDict<QString, std::shared_ptr<WindowHandle>>& logcatWindows() const { return logcatWindows_; }
    const OrderedDict<QString, std::shared_ptr<FusionAppWindow>>& fusionWindows() const { return fusionWindows_; }
    const OrderedDict<QString, std::shared_ptr<WindowHandle>>& cameraWindows() const { return cameraWindows_; }
    const OrderedDict<QString, std::shared_ptr<FreeformActivation>>& freeformActivators() const {
        return freeformActivators_;
    }
    const OrderedDict<QString, ActivationToken>& freeformTokens() const { return freeformTokens_; }
    const OrderedDict<QString, Panel>& activePanel() const { return activePanel_; }
    const QSet<QString>& autoMirroredSerials() const { return autoMirroredSerials_; }
    const QSet<QString>& launchingSerials() const { return launchingSerials_; }
    const std::shared_ptr<WindowHandle>& waitingController() const { return waitingController_; }
    const OrderedDict<QString, Device>& knownOnlineDevices() const { return knownOnlineDevices_; }
    bool bluetoothCallsChecked() const { return bluetoothCallsChecked_; }
    const DeviceMonitor::ServerHealth& serverHealth() const { return serverHealth_; }
    const OrderedDict<ReconnectSupervisor::Target, ReconnectSupervisor::Status>& reconnectStatus() const {
        return reconnectStatus_;
    }
    const QSet<QString>& usbWirelessSetupSerials() const { return usbWirelessSetupSerials_; }

    // ---- Status ----
    // Changes only through refreshConnectionStatus(); connectionStatusChanged
    // fires only when it differs.
    const ConnectionStatus& connectionStatus() const { return connectionStatus_; }

    // Adds the serial to the trusted list (MirrorPreferences, a set kept as an
    // array of strings; a stored value of another shape is replaced).
    void trustDevice(const QString& serial);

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

    // Where the mirror start's failure alert goes: AlertPresenter::present
    // unless replaced (tests take the alert instead).
    using AlertPresenterFunction = std::function<void(QMessageBox* alert)>;
    void setAlertPresenter(AlertPresenterFunction present);
    // The failure alert's informative text.
    static QString failureAlertText(const Device& device, const QString& windowName, const QString& errorText);

    // ---- Mirror start and launch ----
    // The one road by which a phone gets a mirror window: guards, fold
    // reset, display pick, window, launch, retries, failure alert.
    QCoro::Task<void> startMirror(Device device, bool userInitiated);
    // Starts the window's session with the mirror settings read afresh and
    // binds the window's controls. Throws what the archive lookup or the
    // session start throws.
    QCoro::Task<void> launchSession(Device device, qint64 displayId, std::shared_ptr<MirrorWindow> window,
                                    bool audioEnabled);
    // Stops and starts the serial's stream again on its display (so changed
    // settings apply); a failure ends the window.
    QCoro::Task<void> restartMirror(QString serial);
    // Relaunches the stream on the display that is active now.
    QCoro::Task<void> refreshActiveDisplay(Device device);
    QCoro::Task<void> checkActiveDisplay(Device device, int tick, bool force);

    // The session options from the mirror settings (read as they stand).
    static ScrcpyOptions mirrorOptions(const UserDefaults& defaults, const Device& device, qint64 displayId,
                                       bool audioEnabled);
    // Highest state rank first, then the larger area, then the list's order.
    static QList<DisplayInfo> orderDisplays(QList<DisplayInfo> displays);
    // The text before the first ":" of a serial, empty pieces dropped;
    // nothing for an empty or ":"-only serial.
    static std::optional<QString> hostKey(const QString& serial);

    // ---- Moving a USB phone to Wi-Fi ----
    // A dotted IPv4 address of exactly four decimal parts 0-255 in 10/8,
    // 172.16/12 or 192.168/16.
    static bool isPrivateLAN(const QString& text);
    // The phone's private address from "ip -o -4 addr show" output, a Wi-Fi
    // interface's first; nothing when none.
    static std::optional<QString> parseWiFiIPv4(const QString& output);
    // The first private "src" or "inet" address of "ip route" output.
    static std::optional<QString> parseRouteIPv4(const QString& output);

    // ---- Connection status and online test ----
    void refreshConnectionStatus();
    // Whether a known online phone, a mirror window's serial or an
    // automatically mirrored serial is `host` itself or `host:port`.
    bool isOnline(const QString& host) const;
    void didReconnect(const ReconnectSupervisor::Target& target);
    // Keeps the adb server's health for the status and refreshes it. (The
    // reconnection it starts when the server is back comes with the
    // wireless reconnection.)
    void setServerHealth(const DeviceMonitor::ServerHealth& health);

    // ---- Leftover phone settings ----
    // Replays, once per serial and run, what the ledger still holds for
    // phones without a mirror window or freeform token.
    void restoreLeftovers(const QList<Device>& devices);
    QCoro::Task<std::optional<QString>> hardwareID(QString serial);

    // ---- Wireless reconnection ----
    // What the Wi-Fi side is built from. Empty members: the program's own
    // (the system's network and wake monitors, Bluetooth LE, Bonjour through
    // Avahi, the adb that ResourceLocator names). Tests set it before
    // startWirelessDiscovery().
    struct WirelessPlatform {
        std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor;
        std::function<std::unique_ptr<WakeMonitor>()> makeWakeMonitor;
        std::function<std::unique_ptr<BLEProximityWatcher>(std::function<void(const QString&, int)>)> makeBleWatcher;
        std::function<std::unique_ptr<WirelessBrowser>()> makeBrowser;
        QString adbBinary;
    };
    void setWirelessPlatform(WirelessPlatform platform);

    // Starts the triggers, the Bonjour browser, the Bluetooth LE watcher and
    // the automatic connect of known endpoints; once, at launch.
    void startWirelessDiscovery();
    // The network-path and wake triggers; a second call installs nothing.
    void startFixedPortReconnect();
    // One connect attempt per known, offline endpoint and 15 s.
    void autoConnectKnownWirelessEndpoints(const QList<WirelessEndpoint>& endpoints);
    // Hands every saved Wi-Fi phone on the private LAN that is not online to
    // the reconnect supervisor; nothing while a mirror window is open.
    QCoro::Task<void> reconnectSavedPhones();
    // The menu's "Try Again": forgets running attempts and reconnects.
    void reconnectNow();
    ReconnectSupervisor& reconnector();
    BLEProximityWatcher& bleProximity();
    WirelessBrowser& wirelessBrowser();
    const QHash<QString, Clock::TimePoint>& lastAttemptedWirelessEndpoints() const {
        return lastAttemptedWirelessEndpoints_;
    }
    // Hosts the user disconnected in this run: no automatic road attaches
    // them again until the user connects them (allowReconnect, the hand-over
    // or "Try Again").
    const QSet<QString>& detachedHosts() const { return detachedHosts_; }
    void allowReconnect(const QString& serial);

    // ---- Disconnecting and adb server upkeep ----
    QCoro::Task<void> stopMirror(Device device);
    QCoro::Task<void> disconnectWirelessDevice(Device device);
    QCoro::Task<void> disconnectPhone(QString serial);
    // "kill-server", 1 s, "start-server"; throws when the server did not start.
    QCoro::Task<void> restartAdbServer();
    // Removes old mirror-server archives from every online phone.
    QCoro::Task<void> cleanupScrcpyServers();

    // ---- Moving a USB phone to Wi-Fi ----
    struct WirelessAddress {
        QString host;
        qint64 port = 0;
        bool operator==(const WirelessAddress&) const = default;
    };
    // Throws WirelessSetupError, or what switching the phone to TCP threw.
    QCoro::Task<WirelessAddress> enableWirelessOverUSB(QString serial);
    QCoro::Task<void> switchToWireless(Device device);
    // Throws WirelessSetupError::noWiFiAddress when no stage finds one.
    QCoro::Task<QString> deviceWiFiAddress(QString serial);
    void autoSetupWirelessIfNeeded(const Device& device);

    // ---- Tool windows and companion hooks ----
    void openFiles(const Device& device);
    void openLogcat(const Device& device);
    // Hands the hands-free controller the phone's own names.
    void refreshBluetoothCalls();
    void incomingCall(const QString& serial);
    void notificationArrived(const QString& serial);
    // On the phone's mirror window, or on every open one.
    void showGlobalToast(const QString& text, const std::optional<QString>& serial);
    QCoro::Task<void> handleNotificationAction(QString serial, std::optional<QString> key,
                                               std::optional<QString> package);

    // ---- Phone apps and the desktop in windows ----
    QCoro::Task<void> launchFusionApp(Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                      bool desktopStyle);
    // The same, telling whether the app's window stands open at the end (a
    // failed launch, or one already on its way, gives false).
    QCoro::Task<bool> launchFusionAppOpened(Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                            bool desktopStyle);
    QCoro::Task<void> openDesktop(Device device, QSize size, std::optional<int> dpi);
    QCoro::Task<void> fusionWindowDidClose(QString deviceSerial, QString packageName);
    // Whether a new app or desktop window of the phone carries its sound.
    bool fusionAudio(const QString& serial) const;
    // The density saved for a zoom key (a package name or "desktop").
    int savedDPI(const QString& zoomKey) const;
    // A Java package name: dot-separated identifiers of letters, digits and "_".
    static bool isPackageName(const QString& text);
    // The label of a desktop window.
    static QString desktopLabel(const Device& device);

    // ---- Pop-up of the foreground app, camera window ----
    QCoro::Task<void> enterSeamlessMode(Device device);
    QCoro::Task<void> openCamera(Device device);
    // The user-0 foreground package named in dumpsys output.
    static std::optional<QString> foregroundPackage(const QString& output);
    // "com.example.mediaclient" → "Mediaclient".
    static QString fallbackAppLabel(const QString& packageName);

signals:
    void connectionStatusChanged(const veltrane::ConnectionStatus& status);
    // A restart or display relaunch of the serial ended (either way).
    void relaunchFinished(const QString& serial);

private:
    void registerMirrorWindow(const QString& serial, const std::shared_ptr<MirrorWindow>& window);
    void dropMirrorWindow(const QString& serial);
    // By value: the caller is the window's onClosedByUser, whose captures go
    // when it is cleared here.
    void windowClosedByUser(QString serial, std::weak_ptr<MirrorWindow> window);
    void showMirrorWindow(MirrorWindow& window, bool userInitiated);
    static QMessageBox* makeFailureAlert(const Device& device, const QString& windowName, const QString& errorText);
    // Relaunch failed after a restart or display change: the window ends.
    QCoro::Task<void> restoreLeftoversOf(QString serial);
    void endFailedRelaunch(const QString& serial, const std::shared_ptr<MirrorWindow>& window);
    // One relaunch per serial at a time; the others wait their turn in order.
    struct RelaunchTurn;
    QCoro::Task<void> acquireRelaunch(QString serial);
    void releaseRelaunch(const QString& serial);

    QCoro::Task<bool> isAppPortrait(QString serial, QString packageName);
    // The shared road of app and desktop windows; true when the window opened.
    QCoro::Task<bool> openFusionWindow(Device device, QString zoomKey, QString label, QSize size, int dpi,
                                       bool desktopStyle, bool logFailure);
    QCoro::Task<void> showErrorAlert(std::exception_ptr error);
    void watchClose(QWidget* window, std::function<void()> closed);
    void lookUpPhoneNames();
    QString wirelessAdbBinary() const;
    QCoro::Task<void> autoConnect(WirelessEndpoint endpoint, std::optional<QString> expectedHardware);
    QCoro::Task<WirelessAddress> handOver(QString serial);
    bool closeAppWindows(const QString& serial);
    QCoro::Task<void> releaseFreeformToken(QString serial);
    QCoro::Task<void> detachFromServer(QString serial);
    std::optional<qint64> onlinePort(const QString& host) const;
    void recordWirelessPhone(const QString& usbSerial, const WirelessAddress& address,
                             const std::optional<QString>& hardware);

    // The fields, in the order of the coordinator's table.
    QSet<QString> ledgerChecked_;
    ADBClient adb_;
    OrderedDict<QString, std::shared_ptr<MirrorWindow>> mirrorWindows_;
    OrderedDict<QString, std::shared_ptr<WindowHandle>> filesWindows_;
    OrderedDict<QString, std::shared_ptr<WindowHandle>> logcatWindows_;
    OrderedDict<QString, std::shared_ptr<FusionAppWindow>> fusionWindows_;
    OrderedDict<QString, std::shared_ptr<WindowHandle>> cameraWindows_;
    OrderedDict<QString, std::shared_ptr<FreeformActivation>> freeformActivators_;
    OrderedDict<QString, ActivationToken> freeformTokens_;
    OrderedDict<QString, Panel> activePanel_;
    QSet<QString> autoMirroredSerials_;
    QSet<QString> launchingSerials_;
    std::shared_ptr<WindowHandle> waitingController_;
    OrderedDict<QString, Device> knownOnlineDevices_;
    bool bluetoothCallsChecked_ = false;
    ConnectionStatus connectionStatus_;
    DeviceMonitor::ServerHealth serverHealth_;
    OrderedDict<ReconnectSupervisor::Target, ReconnectSupervisor::Status> reconnectStatus_;
    QSet<QString> usbWirelessSetupSerials_;

    QSet<QString> relaunching_;
    QHash<QString, QList<std::coroutine_handle<>>> relaunchWaiters_;
    UserDefaults& defaults_;
    Clock& clock_;
    PhoneStateLedger& ledger_;
    WindowFactory& windows_;
    CoordinatorServices& services_;
    AlertPresenterFunction presentAlert_;

    WirelessPlatform platform_;
    std::unique_ptr<NetworkPathMonitor> pathMonitor_;
    std::unique_ptr<WakeMonitor> wakeObserver_;
    std::unique_ptr<WirelessBrowser> wirelessBrowser_;
    QMetaObject::Connection wirelessCancellable_;
    QHash<QString, Clock::TimePoint> lastAttemptedWirelessEndpoints_;
    std::unique_ptr<ReconnectSupervisor> reconnector_;
    std::unique_ptr<BLEProximityWatcher> bleProximity_;
    QSet<QString> detachedHosts_;
    // Addresses an automatic connect attached whose hardware serial is not
    // checked yet: no automatic mirror for them until then.
    QSet<QString> unverifiedAddresses_;
    struct Handover;
    QHash<QString, std::shared_ptr<Handover>> handovers_;
    // App and desktop window keys whose launch runs (before the window is registered).
    QSet<QString> fusionLaunching_;
    bool alertPresenterReplaced_ = false;

    friend class SessionCoordinatorTestAccess;
};

} // namespace veltrane
