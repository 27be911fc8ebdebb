#pragma once

#include "ADBKit/ADBClient.h"
#include "DeviceDiscovery/ConnectionStatus.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "DeviceDiscovery/ReconnectSupervisor.h"
#include "ScrcpyClient/ScrcpyOptions.h"
#include "SharedModels/Device.h"
#include "SharedModels/DisplayInfo.h"
#include "Veltrane/ViewModels/FusionSeams.h"
#include "Veltrane/ViewModels/OrderedDict.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

namespace veltrane {

class Clock;
class CoordinatorServices;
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

    static inline const QString trustedKey = QStringLiteral("mirror.trustedDeviceSerials");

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

    // Adds the serial to the trusted list under trustedKey (a set kept as an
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

    // ---- Wireless and tool-window marks (their bodies come with the
    // wireless reconnection, the move to Wi-Fi and the hands-free lookup;
    // until then each logs at debug level that it is not built) ----
    QCoro::Task<void> reconnectSavedPhones();
    void autoSetupWirelessIfNeeded(const Device& device);
    void refreshBluetoothCalls();

signals:
    void connectionStatusChanged(const veltrane::ConnectionStatus& status);
    // A restart or display relaunch of the serial ended (either way).
    void relaunchFinished(const QString& serial);

private:
    void registerMirrorWindow(const QString& serial, const std::shared_ptr<MirrorWindow>& window);
    void dropMirrorWindow(const QString& serial);
    void windowClosedByUser(const QString& serial, const std::weak_ptr<MirrorWindow>& window);
    void showMirrorWindow(MirrorWindow& window, bool userInitiated);
    static QMessageBox* makeFailureAlert(const Device& device, const QString& windowName, const QString& errorText);
    // Relaunch failed after a restart or display change: the window ends.
    QCoro::Task<void> restoreLeftoversOf(QString serial);
    void endFailedRelaunch(const QString& serial, const std::shared_ptr<MirrorWindow>& window);
    // One relaunch per serial at a time.
    QCoro::Task<void> acquireRelaunch(QString serial);
    void releaseRelaunch(const QString& serial);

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
    UserDefaults& defaults_;
    Clock& clock_;
    PhoneStateLedger& ledger_;
    WindowFactory& windows_;
    CoordinatorServices& services_;
    AlertPresenterFunction presentAlert_;

    friend class SessionCoordinatorTestAccess;
};

} // namespace veltrane
