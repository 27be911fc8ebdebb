// The coordinator's Wi-Fi side: bringing saved phones back, moving a USB
// phone onto Wi-Fi, detaching phones and looking after the adb server.
#include "Veltrane/Core/Coordinator/WirelessReconnector.h"

#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "Veltrane/Core/Coordinator/linux/NetworkPathMonitor.h"
#include "Veltrane/Core/Coordinator/linux/WakeMonitor.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Coordinator/ConnectionStatusTracker.h"
#include "Veltrane/Core/Coordinator/CoordinatorContext.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"
#include "Veltrane/Core/Coordinator/PhoneWindows.h"
#include "Veltrane/Core/Coordinator/WirelessSetupError.h"

#include "ADBKit/ADBWirelessClient.h"
#include "ADBKit/PhoneStateLedger.h"
#include "DeviceDiscovery/BLEProximityWatcher.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/UserDefaults.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>

namespace veltrane {

using namespace std::chrono_literals;
using coordinator::hidden;

// One hand-over in flight; a second request for the same serial waits for
// it and takes its outcome instead of restarting the phone's daemon again.
struct WirelessReconnector::Handover : QObject {
    Q_OBJECT
public:
    // Set when the hand-over succeeds; read only when error is empty.
    std::optional<WirelessAddress> result;
    // Set when handOver threw; the first caller and every waiter rethrow this same exception.
    std::exception_ptr error;
signals:
    // Emitted once, after result or error is stored and the entry has left handovers_, waking
    // every waiting caller.
    void finished();
};

namespace {

Q_LOGGING_CATEGORY(connectionLog, "com.sarnolt.app.coordinator")

constexpr double autoConnectInterval = 15.0;
// Run by cleanupScrcpyServers on each online phone; -f keeps absent archives from being an error.
const QString archiveRemoval =
    QStringLiteral("rm -f /data/local/tmp/scrcpy-server*.jar /data/local/tmp/lumrick-server*.jar");

QString addressOf(const QString& host, std::int64_t port) { return host + QLatin1Char(':') + QString::number(port); }

// The reason a failed connect attempt of the hand-over gives.
QString connectFailureReason(const std::exception_ptr& error) {
    // Rethrows to tell the kinds of ADBWirelessClient::WirelessError apart and turns each into a
    // reason the user can act on. Any other exception, or a kind the switch does not return for,
    // falls through to errorDescription.
    try {
        std::rethrow_exception(error);
    } catch (const ADBWirelessClient::WirelessError& e) {
        using Kind = ADBWirelessClient::WirelessError::Kind;
        switch (e.kind()) {
        case Kind::clientIsolationSuspected:
            return QStringLiteral("Wi-Fi Client Isolation detected: This router (hotel, campus, or office) blocks "
                                  "peer-to-peer traffic. Connect via USB cable for instant mirroring, or use your "
                                  "phone's personal hotspot.");
        case Kind::addressInvalid: return QStringLiteral("bad address ") + e.payload();
        case Kind::adb: return e.payload();
        case Kind::pairingTimeout: return QStringLiteral("no answer from the phone (timed out)");
        case Kind::connectUnverified:
            return QStringLiteral("the phone hasn't authorized this computer — tap 'Allow' on the phone screen");
        case Kind::adbMissing: return QStringLiteral("no adb program was found");
        case Kind::pairUnsupported: return QStringLiteral("this adb cannot pair");
        // These three kinds share the plain text.
        case Kind::missingMDNS:
        case Kind::pairingInvalidCode:
        case Kind::pairingSwitchFailed: return QStringLiteral("connection failed");
        }
    } catch (...) {
    }
    return errorDescription(error);
}

QStringList outputLines(const QString& output) {
    // Every Unicode line break counts, including a lone \r, and empty lines are dropped.
    static const QRegularExpression breaks(QStringLiteral("[\\n\\v\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return output.split(breaks, Qt::SkipEmptyParts);
}

QStringList words(const QString& line) {
    // Only spaces and tabs separate words, and runs of them give no empty words.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]"));
    return line.split(blanks, Qt::SkipEmptyParts);
}

// "192.168.1.23/24" → "192.168.1.23".
QString addressPart(const QString& word) {
    // Empty parts are skipped, so "/24" gives "24" and an all-slash word gives an empty string;
    // isPrivateLAN later rejects both.
    const QStringList pieces = word.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

bool isHostOrOnHost(const QString& serial, const QString& host) {
    return serial == host || serial.startsWith(host + QLatin1Char(':'));
}

// Runs a shell command and drops any error. The parameters are taken by value so they live in the
// coroutine frame once it is detached.
QCoro::Task<void> ignoreShell(ADBClient adb, QString command, QString serial) {
    try {
        co_await adb.shell(std::move(command), std::move(serial));
    } catch (...) {
    }
}

// Plain case-sensitive substring tests; callers lower the text first where case varies.
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* needle : needles)
        if (text.contains(QLatin1String(needle)))
            return true;
    return false;
}

} // namespace

// Keeps references only, so the context, windows and status tracker must outlive this object.
WirelessReconnector::WirelessReconnector(CoordinatorContext& context, PhoneWindows& windows,
                                         ConnectionStatusTracker& status, QObject* parent)
    : QObject(parent), context_(context), windows_(windows), status_(status) {}

WirelessReconnector::~WirelessReconnector() = default;

bool WirelessReconnector::isPrivateLAN(const QString& text) {
    // Exactly four decimal parts from 0 to 255: anything looser would let
    // phone output such as "10.a.1.2.3" become a host, a trusted serial and
    // a saved record.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // Each part must have at most three digits and nothing but 0–9, so "0001", "+1" and " 1"
        // are rejected before toInt; "010" still reads as 10.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        octets[i] = part.toInt();
        if (octets[i] > 255)
            return false;
    }
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

std::optional<QString> WirelessReconnector::parseWiFiIPv4(const QString& output) {
    QStringList fallback;
    for (const QString& line : outputLines(output)) {
        const QString lowered = line.toLower();
        if (containsAny(lowered, {" lo ", "rmnet", "ccmni", "pdp", "dummy", "tun"}))
            continue;
        const bool wifiLine = containsAny(lowered, {"wlan", "wifi", "swlan"});
        const QStringList parts = words(line);
        // Stops at i + 1 < size, so an "inet" that ends the line has no address after it and is
        // passed over.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] != QLatin1String("inet"))
                continue;
            const QString candidate = addressPart(parts[i + 1]);
            if (!isPrivateLAN(candidate))
                continue;
            if (wifiLine)
                return candidate;
            fallback << candidate;
        }
    }
    if (fallback.isEmpty())
        return std::nullopt;
    return fallback.first();
}

std::optional<QString> WirelessReconnector::parseRouteIPv4(const QString& output) {
    for (const QString& line : outputLines(output)) {
        if (containsAny(line.toLower(), {"rmnet", "ccmni", "pdp", "dummy"}))
            continue;
        const QStringList parts = words(line);
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] != QLatin1String("src") && parts[i] != QLatin1String("inet"))
                continue;
            const QString candidate = addressPart(parts[i + 1]);
            if (isPrivateLAN(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

// ---- Wireless reconnection ----

void WirelessReconnector::setPlatform(Platform platform) {
    // The adb override goes into the shared context at once, while the other platform makers are
    // read lazily on first use. setPlatform must therefore come before wirelessBrowser(),
    // bleProximity() or startFixedPortReconnect() for those makers to count.
    context_.adbBinaryOverride = platform.adbBinary;
    platform_ = std::move(platform);
}

WirelessBrowser& WirelessReconnector::wirelessBrowser() {
    // Made on first use, from the platform maker when one is set.
    if (!wirelessBrowser_)
        wirelessBrowser_ = platform_.makeBrowser ? platform_.makeBrowser() : std::make_unique<WirelessBrowser>();
    return *wirelessBrowser_;
}

void WirelessReconnector::startWirelessDiscovery() {
    startFixedPortReconnect();
    wirelessBrowser().start();
    bleProximity().start();
    // Drops the previous endpointsChanged connection so a second start does not connect the
    // handler twice.
    disconnect(wirelessCancellable_);
    QPointer<WirelessReconnector> self(this);
    wirelessCancellable_ = connect(&wirelessBrowser(), &WirelessBrowser::endpointsChanged, this,
                                   [self](const QList<WirelessEndpoint>& endpoints) {
                                       if (self) self->autoConnectKnownWirelessEndpoints(endpoints);
                                   });
    // A connection only sees later emissions, so endpoints the browser already knows are handled
    // here straight away.
    autoConnectKnownWirelessEndpoints(wirelessBrowser().endpoints());
    qCInfo(connectionLog) << "Wireless mDNS discovery started";
}

void WirelessReconnector::startFixedPortReconnect() {
    // Runs once: the path monitor and the wake monitor are created together on the first call.
    if (pathMonitor_) return;
    pathMonitor_ = platform_.makePathMonitor ? platform_.makePathMonitor() : NetworkPathMonitor::makeSystem();
    QPointer<WirelessReconnector> self(this);
    // Each time the network path becomes usable, saved phones are tried again.
    connect(pathMonitor_.get(), &NetworkPathMonitor::pathSatisfied, this, [self] {
        if (self) detach(self->reconnectSavedPhones());
    });
    pathMonitor_->start();
    wakeObserver_ = platform_.makeWakeMonitor ? platform_.makeWakeMonitor() : WakeMonitor::makeSystem();
    connect(wakeObserver_.get(), &WakeMonitor::didWake, this, [self] {
        if (!self) return;
        // The network needs a moment after a wake.
        self->context_.clock.singleShot(3s, self, [self] {
            if (self) detach(self->reconnectSavedPhones());
        });
    });
    wakeObserver_->start();
}

void WirelessReconnector::autoConnectKnownWirelessEndpoints(const QList<WirelessEndpoint>& endpoints) {
    // A phone counts as known when its service name is paired, when its host is paired (the record
    // is then looked up by last host), or when its host:port is in the trusted serials. A known
    // phone is still skipped if it is already online, already mirrored under its address or
    // service name, disconnected by the user in this run, or tried less than 15 seconds ago.
    const QVariantList trustedList = context_.defaults.value(MirrorPreferences::trustedDeviceSerials);
    QSet<QString> trusted;
    for (const QVariant& value : trustedList) trusted.insert(value.toString());
    const QList<PairedDeviceRecord> records = PairedDeviceStore::all(context_.defaults);
    for (const WirelessEndpoint& endpoint : endpoints) {
        // Endpoints that only offer pairing are not connected to.
        if (endpoint.kind == WirelessEndpoint::Kind::tlsPairing) continue;
        const QString address = addressOf(endpoint.host, endpoint.port);
        // A known endpoint, and the record whose phone it should be.
        std::optional<PairedDeviceRecord> record;
        for (const PairedDeviceRecord& r : records)
            if (r.serviceName == endpoint.serviceName) {
                record = r;
                break;
            }
        const bool pairedByName = PairedDeviceStore::isPaired(PairedDeviceStore::ServiceName{endpoint.serviceName},
                                                              context_.defaults);
        bool known = pairedByName;
        if (!known && PairedDeviceStore::isPaired(PairedDeviceStore::Host{endpoint.host}, context_.defaults)) {
            known = true;
            for (const PairedDeviceRecord& r : records)
                if (r.lastHost == endpoint.host) {
                    record = r;
                    break;
                }
        }
        if (!known && trusted.contains(address)) known = true;
        if (!known) continue;
        if (isOnline(endpoint.host)) continue;
        if (windows_.contains(WindowKind::mirror, address) || windows_.contains(WindowKind::mirror, endpoint.serviceName)) continue;
        // The user disconnected this phone in this run.
        if (detachedHosts_.contains(endpoint.host)) continue;
        // The interval is tracked per endpoint id: after a try at t=0, a change at t=10 is skipped
        // (10 < 15) and one at t=16 tries again.
        if (const auto last = lastAttemptedWirelessEndpoints_.constFind(endpoint.id);
            last != lastAttemptedWirelessEndpoints_.constEnd()) {
            const double since = std::chrono::duration<double>(context_.clock.now() - *last).count();
            if (since < autoConnectInterval) continue;
        }
        // Stamped before the attempt starts, so endpoint changes during the connect do not start a
        // second attempt.
        lastAttemptedWirelessEndpoints_.insert(endpoint.id, context_.clock.now());
        // A hardware ID to check against exists only when a record was found; without one the
        // answering phone is not checked.
        detach(autoConnect(endpoint, record ? record->hardwareID : std::nullopt));
    }
}

QCoro::Task<void> WirelessReconnector::autoConnect(WirelessEndpoint endpoint, std::optional<QString> expectedHardware) {
    QPointer<WirelessReconnector> self(this);
    const QString address = addressOf(endpoint.host, endpoint.port);
    qCInfo(connectionLog).noquote() << QStringLiteral("Auto-connecting known wireless device: %1 at %2:%3")
                                           .arg(endpoint.serviceName, endpoint.host)
                                           .arg(endpoint.port);
    ADBWirelessClient client(context_.adbBinary(), context_.clock);
    // The address stays in unverifiedAddresses_ from before the connect until the identity check
    // ends, and is removed on every outcome while this object lives.
    if (expectedHardware) unverifiedAddresses_.insert(address);
    try {
        co_await client.connect(endpoint.host, endpoint.port);
    } catch (...) {
        if (self) {
            unverifiedAddresses_.remove(address);
            qCWarning(connectionLog).noquote() << QStringLiteral("Auto-connect failed for %1: %2")
                                                      .arg(endpoint.serviceName,
                                                           errorDescription(std::current_exception()));
        }
        co_return;
    }
    if (!self) co_return;
    if (expectedHardware) {
        // Anyone on the network can advertise a paired phone's name: the
        // phone that answers must be the one that was recorded.
        const std::optional<QString> answered = co_await context_.hardwareID(address);
        if (!self) co_return;
        // A phone whose ID cannot be read answers nullopt, which differs from the expected value,
        // so it is disconnected too.
        if (answered != expectedHardware) {
            qCWarning(connectionLog).noquote()
                << QStringLiteral("Auto-connect to %1 at %2 answered as another phone \u2014 disconnected")
                       .arg(endpoint.serviceName, hidden(address));
            try {
                co_await client.disconnect(endpoint.host, endpoint.port);
            } catch (...) {
            }
            if (self) unverifiedAddresses_.remove(address);
            co_return;
        }
        unverifiedAddresses_.remove(address);
    }
    // Only a verified or unchecked connect updates the stored endpoint and trusts the address.
    PairedDeviceStore::updateEndpoint(endpoint.serviceName, endpoint.host, endpoint.port, context_.defaults);
    context_.trustDevice(address);
}

QCoro::Task<void> WirelessReconnector::reconnectSavedPhones() {
    // Nothing is reconnected while any mirror window is open.
    if (!windows_.isEmpty(WindowKind::mirror)) co_return;
    QList<ReconnectSupervisor::Target> targets;
    for (const PairedDeviceRecord& record : PairedDeviceStore::all(context_.defaults)) {
        // Only saved hosts that are private LAN addresses, not online and not disconnected by the
        // user become targets.
        if (!isPrivateLAN(record.lastHost) || isOnline(record.lastHost)) continue;
        if (detachedHosts_.contains(record.lastHost)) continue;
        targets.append(ReconnectSupervisor::Target{record.lastHost, record.lastPort});
    }
    if (targets.isEmpty()) co_return;
    for (const ReconnectSupervisor::Target& target : targets)
        if (!status_.reconnects().contains(target)) status_.setReconnect(target, ReconnectSupervisor::Status::retrying(0));
    status_.refresh();
    reconnector().trigger(targets);
}

bool WirelessReconnector::isOnline(const QString& host) const {
    // Only phones that are listed online or have a window count: an
    // automatic-start mark outlives its phone and would keep the host from
    // ever being reconnected.
    for (const QString& serial : context_.knownOnlineDevices.keys())
        if (isHostOrOnHost(serial, host)) return true;
    for (const QString& serial : windows_.phones(WindowKind::mirror))
        if (isHostOrOnHost(serial, host)) return true;
    return false;
}

// A reconnected phone is trusted and told over adb to keep wireless debugging on; a failure of the
// shell command is ignored.
void WirelessReconnector::didReconnect(const ReconnectSupervisor::Target& target) {
    const QString address = target.address();
    context_.trustDevice(address);
    qCInfo(connectionLog).noquote() << QStringLiteral("Reconnected %1").arg(address);
    detach(ignoreShell(context_.adb, QStringLiteral("settings put global adb_wifi_enabled 1"), address));
}

void WirelessReconnector::detachHost(const QString& serial) {
    // Keyed by CoordinatorContext::hostKey when it gives a value, else by the serial itself.
    // allowReconnect removes the same key, and reconnect passes compare it with hosts.
    detachedHosts_.insert(CoordinatorContext::hostKey(serial).value_or(serial));
}

void WirelessReconnector::reconnectNow() {
    // A person asked for it: phones they disconnected may come back too.
    detachedHosts_.clear();
    // The panel shows the new attempts from the start, not the old outcome.
    status_.clearReconnects();
    // Running attempts are cancelled before the new pass starts its own.
    reconnector().cancelAll();
    detach(reconnectSavedPhones());
}

void WirelessReconnector::allowReconnect(const QString& serial) { detachedHosts_.remove(CoordinatorContext::hostKey(serial).value_or(serial)); }

ReconnectSupervisor& WirelessReconnector::reconnector() {
    // Made once, on first use. Its callbacks may run after this object is gone, so each one checks
    // the guard. In that case connectTarget still connects with the default adb binary and system
    // clock but skips didReconnect, and isConnected answers false.
    if (reconnector_) return *reconnector_;
    QPointer<WirelessReconnector> self(this);
    auto connectTarget = [self](ReconnectSupervisor::Target target) -> QCoro::Task<void> {
        const QString binary = self ? self->context_.adbBinary() : ResourceLocator::adbBinaryURL();
        ADBWirelessClient client(binary, self ? self->context_.clock : Clock::system());
        co_await client.connect(target.host, target.port);
        if (self) self->didReconnect(target);
    };
    auto isConnected = [self](ReconnectSupervisor::Target target) -> QCoro::Task<bool> {
        co_return self && self->isOnline(target.host);
    };
    auto onUpdate = [self](ReconnectSupervisor::Target target, ReconnectSupervisor::Status status) {
        if (!self) return;
        // Status changes are posted to this object's thread and dropped if the object is gone by
        // the time they run.
        QMetaObject::invokeMethod(
            self,
            [self, target, status] {
                if (!self) return;
                self->status_.setReconnect(target, status);
                self->status_.refresh();
            },
            Qt::QueuedConnection);
    };
    // Sleeps between tries go through the context clock.
    reconnector_ = std::make_unique<ReconnectSupervisor>(Backoff({2, 5, 10, 20, 30}), 6, connectTarget, isConnected,
                                                         ReconnectSupervisor::clockSleep(context_.clock), onUpdate);
    return *reconnector_;
}

BLEProximityWatcher& WirelessReconnector::bleProximity() {
    if (bleProximity_) return *bleProximity_;
    QPointer<WirelessReconnector> self(this);
    auto onProximity = [self](const QString& name, int rssi) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self,
            [self, name, rssi] {
                // A proximity report triggers a reconnect only when no mirror window is open and
                // every online device, if there is any, is an emulator.
                if (!self || !self->windows_.isEmpty(WindowKind::mirror)) return;
                for (const Device& device : self->context_.knownOnlineDevices.values())
                    if (!device.isEmulator()) return;
                qCInfo(connectionLog).noquote()
                    << QStringLiteral("BLE desk proximity detected: %1 (%2 dBm) \u2014 triggering auto-reconnect")
                           .arg(hidden(name))
                           .arg(rssi);
                detach(self->reconnectSavedPhones());
            },
            Qt::QueuedConnection);
    };
    bleProximity_ = platform_.makeBleWatcher ? platform_.makeBleWatcher(onProximity)
                                             : std::make_unique<BLEProximityWatcher>(std::nullopt, onProximity);
    return *bleProximity_;
}

// ---- The adb server ----

QCoro::Task<void> WirelessReconnector::detachFromServer(QString serial) {
    const QStringList pieces = serial.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    bool numeric = false;
    const qint64 port = pieces.size() == 2 ? pieces[1].toLongLong(&numeric) : 0;
    if (pieces.size() == 2 && numeric) {
        ADBWirelessClient client(context_.adbBinary(), context_.clock);
        try {
            co_await client.disconnect(pieces[0], port);
            qCInfo(connectionLog).noquote() << QStringLiteral("disconnected %1").arg(hidden(serial));
        } catch (...) {
            qCWarning(connectionLog).noquote()
                << QStringLiteral("disconnect error: %1").arg(hidden(errorDescription(std::current_exception())));
        }
        co_return;
    }
    // A Bonjour service-name serial: the adb this program uses, bounded.
    const QStringList arguments{QStringLiteral("disconnect"), serial};
    const AdbProcess::Result result =
        co_await AdbProcess::run(context_.adbBinary(), arguments, ADBWirelessClient::disconnectTimeout, context_.clock);
    // Only status -1 without a timeout is logged as an error; a timed-out run is logged as
    // disconnected.
    if (result.status == -1 && !result.timedOut)
        qCWarning(connectionLog).noquote() << QStringLiteral("disconnect error: %1").arg(hidden(result.stderr));
    else
        qCInfo(connectionLog).noquote() << QStringLiteral("disconnected %1").arg(hidden(serial));
}

QCoro::Task<void> WirelessReconnector::restartAdbServer() {
    QPointer<WirelessReconnector> self(this);
    qCInfo(connectionLog) << "Restarting ADB server daemon...";
    const QString adb = context_.adbBinary();
    const QStringList kill{QStringLiteral("kill-server")};
    const QStringList start{QStringLiteral("start-server")};
    // The kill-server result is not looked at; only start-server decides whether the restart
    // counts.
    co_await AdbProcess::run(adb, kill, ADBWirelessClient::killServerTimeout, context_.clock);
    if (!self) co_return;
    co_await context_.clock.sleep(1s);
    if (!self) co_return;
    const AdbProcess::Result started = co_await AdbProcess::run(adb, start,
                                                                ADBWirelessClient::startServerTimeout, context_.clock);
    if (!self) co_return;
    if (started.status != 0 || started.timedOut) {
        // Saying it restarted when it did not would leave the user looking
        // for phones on a server that is not there.
        const QString why = started.timedOut ? QStringLiteral("start-server timed out")
                                             : (started.stderr.isEmpty() ? QStringLiteral("start-server failed")
                                                                         : started.stderr);
        // The reason is the timeout when there was one, else start-server's stderr, else a generic
        // text. It is thrown so the caller sees the failure.
        qCWarning(connectionLog).noquote() << QStringLiteral("ADB start-server warning: %1").arg(why);
        throw SarnoltError::adbProtocol(QStringLiteral("The adb server did not start: ") + why);
    }
    qCInfo(connectionLog) << "ADB server restarted successfully";
    // Awaited, so the caller returns only after the reconnect pass has run.
    co_await reconnectSavedPhones();
}

QCoro::Task<void> WirelessReconnector::cleanupScrcpyServers() {
    QPointer<WirelessReconnector> self(this);
    // Only online devices are cleaned, and with none, deviceNotFound is thrown. Phones are done
    // one at a time, and a shell error is not caught, so it ends the pass and reaches the caller.
    const QList<Device> devices = co_await context_.adb.listDevices();
    if (!self) co_return;
    QList<Device> online;
    for (const Device& device : devices)
        if (device.state == Device::State::online) online.append(device);
    if (online.isEmpty()) throw SarnoltError::deviceNotFound(QStringLiteral("No online devices found"));
    for (const Device& device : online) {
        co_await context_.adb.shell(archiveRemoval, device.id);
        if (!self) co_return;
        qCInfo(connectionLog).noquote() << QStringLiteral("cleaned scrcpy/lumrick-server on %1").arg(hidden(device.id));
    }
}

// ---- Moving a USB phone to Wi-Fi ----

QCoro::Task<QString> WirelessReconnector::deviceWiFiAddress(QString serial) {
    // Probes the phone over adb and stops at the first private address: first interface-specific
    // and then general ip addr listings, then the DHCP properties, then route output. Each failed
    // or empty probe just moves on, and if all fail, noWiFiAddress is thrown.
    QPointer<WirelessReconnector> self(this);
    // Turns a shell error, or a vanished reconnector, into empty text, which every parser below
    // rejects.
    auto run = [this, self, serial](QString command) -> QCoro::Task<QString> {
        if (!self) co_return QString();
        try {
            co_return co_await context_.adb.shell(command, serial);
        } catch (...) {
            co_return QString();
        }
    };
    for (const char* command : {"ip -o -4 addr show wlan0", "ip -o -4 addr show wlan1", "ip -o -4 addr show swlan0",
                                "ip -o -4 addr show"}) {
        const QString text = QString::fromLatin1(command);
        if (const auto address = parseWiFiIPv4(co_await run(text))) {
            qCInfo(connectionLog).noquote()
                << QStringLiteral("Found phone Wi-Fi address %1 via %2").arg(hidden(*address), text);
            co_return *address;
        }
    }
    for (const char* command : {"getprop dhcp.wlan0.ipaddress", "getprop dhcp.wlan1.ipaddress"}) {
        // Trimmed so a trailing line break does not fail the strict address check.
        const QString address = (co_await run(QString::fromLatin1(command))).trimmed();
        if (isPrivateLAN(address)) {
            qCInfo(connectionLog).noquote() << QStringLiteral("Found phone Wi-Fi address %1 via getprop").arg(hidden(address));
            co_return address;
        }
    }
    for (const char* command : {"ip route show dev wlan0", "ip route get 1.1.1.1", "ip route"}) {
        if (const auto address = parseRouteIPv4(co_await run(QString::fromLatin1(command)))) {
            qCInfo(connectionLog).noquote() << QStringLiteral("Found phone Wi-Fi address %1 via route").arg(hidden(*address));
            co_return *address;
        }
    }
    throw WirelessSetupError::noWiFiAddress();
}

std::optional<qint64> WirelessReconnector::onlinePort(const QString& host) const {
    QStringList serials = context_.knownOnlineDevices.keys();
    serials += windows_.phones(WindowKind::mirror);
    serials += QStringList(context_.autoMirroredSerials.begin(), context_.autoMirroredSerials.end());
    const QString prefix = host + QLatin1Char(':');
    for (const QString& serial : serials) {
        if (!serial.startsWith(prefix)) continue;
        bool ok = false;
        const qint64 port = serial.mid(prefix.size()).toLongLong(&ok);
        if (ok && port > 0 && port <= 65535) return port;
    }
    return std::nullopt;
}

void WirelessReconnector::recordWirelessPhone(const QString& usbSerial, const WirelessAddress& address,
                                             const std::optional<QString>& hardware) {
    Q_UNUSED(usbSerial);
    const QString wifiSerial = addressOf(address.host, address.port);
    context_.trustDevice(wifiSerial);
    PairedDeviceStore::recordPairing(wifiSerial, QStringLiteral("adb-") + address.host, address.host, address.port,
                                     context_.defaults, context_.clock);
    if (hardware && PhoneStateLedger::isHardwareIdentity(*hardware))
        PairedDeviceStore::setHardwareID(wifiSerial, *hardware, context_.defaults);
}

QCoro::Task<WirelessReconnector::WirelessAddress> WirelessReconnector::enableWirelessOverUSB(QString serial) {
    // The user asked to attach this phone over Wi-Fi.
    // (Declared outside the condition: GCC 12 keeps such a variable out of
    // the coroutine's frame across a suspension.)
    const std::shared_ptr<Handover> running = handovers_.value(serial);
    // A call for a serial whose hand-over is under way waits for that hand-over's finished signal
    // and takes the same outcome.
    if (running) {
        co_await qCoro(running.get(), &Handover::finished);
        if (running->error) std::rethrow_exception(running->error);
        // A copy: QCoro's co_return moves from what it is given, and other
        // waiters read the same result.
        const WirelessAddress shared = *running->result;
        co_return shared;
    }
    auto run = std::make_shared<Handover>();
    handovers_.insert(serial, run);
    QPointer<WirelessReconnector> self(this);
    try {
        const WirelessAddress address = co_await handOver(serial);
        run->result = address;
    } catch (...) {
        run->error = std::current_exception();
    }
    // Removed only if the entry is still this run's, and before finished fires, so a later call
    // starts afresh rather than waiting for a signal already sent.
    if (self && handovers_.value(serial) == run) handovers_.remove(serial);
    emit run->finished();
    // The caller that started the hand-over gets the same outcome as the waiters.
    if (run->error) std::rethrow_exception(run->error);
    const WirelessAddress result = *run->result;
    co_return result;
}

QCoro::Task<WirelessReconnector::WirelessAddress> WirelessReconnector::handOver(QString serial) {
    QPointer<WirelessReconnector> self(this);
    // deviceWiFiAddress throws when no address is found, which ends the hand-over.
    const QString host = co_await deviceWiFiAddress(serial);
    if (!self) throw SarnoltError::unimplemented(QStringLiteral("the coordinator is gone"));
    // The user asked for this phone, so a disconnect earlier in the run no longer holds its host
    // back.
    detachedHosts_.remove(host);
    // The hardware ID is read over the USB serial, before the phone moves to Wi-Fi.
    const std::optional<QString> hardware = co_await context_.hardwareID(serial);
    if (!self) throw SarnoltError::unimplemented(QStringLiteral("the coordinator is gone"));
    if (isOnline(host)) {
        // Already reachable over Wi-Fi: record the port it is online on, not
        // 5555, so the good record is kept.
        const WirelessAddress address{host, onlinePort(host).value_or(5555)};
        recordWirelessPhone(serial, address, hardware);
        co_return address;
    }
    ADBWirelessClient client(context_.adbBinary(), context_.clock);
    const WirelessAddress address{host, 5555};
    try {
        // First tries a plain connect, in case the phone is already listening, before restarting
        // its daemon in TCP mode.
        co_await client.connect(host, 5555);
        if (!self) throw SarnoltError::unimplemented(QStringLiteral("the coordinator is gone"));
        recordWirelessPhone(serial, address, hardware);
        qCInfo(connectionLog).noquote()
            << QStringLiteral("Direct wireless connect succeeded at %1:%2 without restarting adbd").arg(hidden(host)).arg(5555);
        co_return address;
    } catch (const SarnoltError&) {
        throw;
    } catch (...) {
        qCInfo(connectionLog).noquote() << QStringLiteral("Phone not listening on %1:%2 yet (%3) \u2014 enabling TCP mode")
                                               .arg(hidden(host))
                                               .arg(5555)
                                               .arg(hidden(errorDescription(std::current_exception())));
    }
    co_await client.enableTCPIP(serial, 5555);
    co_await context_.clock.sleep(1500ms);
    QString reason;
    // After the 1.5-second wait come up to 20 connects spaced one second apart, about 20.5 seconds
    // of waiting in all beyond the connects themselves.
    for (int attempt = 1;; ++attempt) {
        if (!self) throw SarnoltError::unimplemented(QStringLiteral("the coordinator is gone"));
        try {
            co_await client.connect(host, 5555);
            if (!self) throw SarnoltError::unimplemented(QStringLiteral("the coordinator is gone"));
            recordWirelessPhone(serial, address, hardware);
            qCInfo(connectionLog).noquote() << QStringLiteral("Switched to wireless at %1:%2").arg(hidden(host)).arg(5555);
            co_return address;
        } catch (const SarnoltError&) {
            throw;
        } catch (...) {
            // Only the last attempt's reason is kept, and it becomes the connectFailed message.
            reason = connectFailureReason(std::current_exception());
        }
        if (attempt >= 20) break;
        co_await context_.clock.sleep(1s);
    }
    throw WirelessSetupError::connectFailed(reason);
}

QCoro::Task<void> WirelessReconnector::switchToWireless(Device device) {
    // Failures are logged, never thrown to the caller.
    try {
        co_await enableWirelessOverUSB(device.id);
    } catch (...) {
        qCWarning(connectionLog).noquote()
            << QStringLiteral("switchToWireless failed: %1").arg(hidden(errorDescription(std::current_exception())));
    }
}

void WirelessReconnector::autoSetupWirelessIfNeeded(const Device& device) {
    // Only USB phones that are not emulators are set up, each serial at most once for this object,
    // since the set is never emptied here.
    if (device.transport != Device::Transport::usb || device.isEmulator()) return;
    if (usbWirelessSetupSerials_.contains(device.id)) return;
    usbWirelessSetupSerials_.insert(device.id);
    QPointer<WirelessReconnector> self(this);
    const QString serial = device.id;
    // Waits three seconds and goes on only if the phone is still listed online.
    context_.clock.singleShot(3s, this, [self, serial] {
        if (!self || !self->context_.knownOnlineDevices.contains(serial)) return;
        qCInfo(connectionLog).noquote()
            << QStringLiteral("Auto-configuring Wi-Fi for USB device %1 in background").arg(hidden(serial));
        // self is used unchecked at the start of the coroutine because a QCoro task runs straight
        // away inside the timer callback, just after self was checked.
        detach([](QPointer<WirelessReconnector> self, QString serial) -> QCoro::Task<void> {
            try {
                const WirelessAddress address = co_await self->enableWirelessOverUSB(serial);
                qCInfo(connectionLog).noquote() << QStringLiteral("Auto-configured Wi-Fi for %1 at %2:%3")
                                                       .arg(hidden(serial), hidden(address.host))
                                                       .arg(address.port);
            } catch (...) {
                qCWarning(connectionLog).noquote() << QStringLiteral("Auto Wi-Fi setup for %1 skipped or failed: %2")
                                                          .arg(hidden(serial),
                                                               hidden(errorDescription(std::current_exception())));
            }
        }(self, serial));
    });
}

} // namespace veltrane

#include "WirelessReconnector.moc"
