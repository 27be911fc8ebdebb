#pragma once

#include "DeviceDiscovery/ReconnectSupervisor.h"
#include "DeviceDiscovery/WirelessEndpoint.h"
#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class BLEProximityWatcher;
class ConnectionStatusTracker;
class CoordinatorContext;
class NetworkPathMonitor;
class PhoneWindows;
class WakeMonitor;
class WirelessBrowser;

// The Wi-Fi side of the coordinator: brings saved phones back (on network,
// wake, Bonjour and Bluetooth LE triggers, and when asked), moves a USB phone
// onto Wi-Fi, detaches phones from the adb server and looks after the server.
// Main thread only; the work that talks to phones runs as coroutines that
// hold the reconnector through a QPointer.
class WirelessReconnector : public QObject {
    Q_OBJECT
public:
    // What the Wi-Fi side is built from. Empty members: the program's own
    // (the system's network and wake monitors, Bluetooth LE, Bonjour through
    // Avahi, the adb that ResourceLocator names). Tests set it before
    // startWirelessDiscovery().
    struct Platform {
        std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor;
        std::function<std::unique_ptr<WakeMonitor>()> makeWakeMonitor;
        std::function<std::unique_ptr<BLEProximityWatcher>(std::function<void(const QString&, int)>)> makeBleWatcher;
        std::function<std::unique_ptr<WirelessBrowser>()> makeBrowser;
        QString adbBinary;
    };

    struct WirelessAddress {
        QString host;
        qint64 port = 0;
        bool operator==(const WirelessAddress&) const = default;
    };

    WirelessReconnector(CoordinatorContext& context, PhoneWindows& windows, ConnectionStatusTracker& status,
                        QObject* parent = nullptr);
    ~WirelessReconnector() override;

    void setPlatform(Platform platform);

    // ---- Bringing saved phones back ----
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
    void didReconnect(const ReconnectSupervisor::Target& target);
    ReconnectSupervisor& reconnector();
    BLEProximityWatcher& bleProximity();
    WirelessBrowser& wirelessBrowser();
    const QHash<QString, Clock::TimePoint>& lastAttemptedWirelessEndpoints() const {
        return lastAttemptedWirelessEndpoints_;
    }
    // Whether a known online phone or a mirror window's serial is `host`
    // itself or `host:port`.
    bool isOnline(const QString& host) const;
    // Addresses an automatic connect attached whose hardware serial is not
    // checked yet: no automatic mirror for them until then.
    const QSet<QString>& unverifiedAddresses() const { return unverifiedAddresses_; }

    // ---- Hosts the user disconnected ----
    // No automatic road attaches them again in this run until the user
    // connects them (allowReconnect, the hand-over or "Try Again").
    const QSet<QString>& detachedHosts() const { return detachedHosts_; }
    void detachHost(const QString& serial);
    void allowReconnect(const QString& serial);

    // ---- Moving a USB phone to Wi-Fi ----
    // Throws WirelessSetupError, or what switching the phone to TCP threw.
    QCoro::Task<WirelessAddress> enableWirelessOverUSB(QString serial);
    QCoro::Task<void> switchToWireless(Device device);
    // Throws WirelessSetupError::noWiFiAddress when no stage finds one.
    QCoro::Task<QString> deviceWiFiAddress(QString serial);
    void autoSetupWirelessIfNeeded(const Device& device);
    const QSet<QString>& usbWirelessSetupSerials() const { return usbWirelessSetupSerials_; }
    void forgetUsbSetup(const QString& serial) { usbWirelessSetupSerials_.remove(serial); }
    // A dotted IPv4 address of exactly four decimal parts 0-255 in 10/8,
    // 172.16/12 or 192.168/16.
    static bool isPrivateLAN(const QString& text);
    // The phone's private address from "ip -o -4 addr show" output, a Wi-Fi
    // interface's first; nothing when none.
    static std::optional<QString> parseWiFiIPv4(const QString& output);
    // The first private "src" or "inet" address of "ip route" output.
    static std::optional<QString> parseRouteIPv4(const QString& output);

    // ---- The adb server ----
    // "adb disconnect" of a Wi-Fi or Bonjour-name serial.
    QCoro::Task<void> detachFromServer(QString serial);
    // "kill-server", 1 s, "start-server"; throws when the server did not start.
    QCoro::Task<void> restartAdbServer();
    // Removes old mirror-server archives from every online phone.
    QCoro::Task<void> cleanupScrcpyServers();

private:
    QCoro::Task<void> autoConnect(WirelessEndpoint endpoint, std::optional<QString> expectedHardware);
    QCoro::Task<WirelessAddress> handOver(QString serial);
    std::optional<qint64> onlinePort(const QString& host) const;
    void recordWirelessPhone(const QString& usbSerial, const WirelessAddress& address,
                             const std::optional<QString>& hardware);

    CoordinatorContext& context_;
    PhoneWindows& windows_;
    ConnectionStatusTracker& status_;
    Platform platform_;
    std::unique_ptr<NetworkPathMonitor> pathMonitor_;
    std::unique_ptr<WakeMonitor> wakeObserver_;
    std::unique_ptr<WirelessBrowser> wirelessBrowser_;
    QMetaObject::Connection wirelessCancellable_;
    QHash<QString, Clock::TimePoint> lastAttemptedWirelessEndpoints_;
    std::unique_ptr<ReconnectSupervisor> reconnector_;
    std::unique_ptr<BLEProximityWatcher> bleProximity_;
    QSet<QString> detachedHosts_;
    QSet<QString> unverifiedAddresses_;
    QSet<QString> usbWirelessSetupSerials_;
    struct Handover;
    QHash<QString, std::shared_ptr<Handover>> handovers_;
};

} // namespace veltrane
