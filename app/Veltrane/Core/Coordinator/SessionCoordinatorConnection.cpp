// The coordinator's Wi-Fi side: bringing saved phones back, moving a USB
// phone onto Wi-Fi, disconnecting phones and looking after the adb server.

#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Coordinator/linux/NetworkPathMonitor.h"
#include "Veltrane/Core/Coordinator/linux/WakeMonitor.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"
#include "Veltrane/Core/Coordinator/WirelessSetupError.h"

#include "ADBKit/ADBWirelessClient.h"
#include "ADBKit/PhoneStateLedger.h"
#include "DeviceDiscovery/BLEProximityWatcher.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/Clock.h"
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
struct SessionCoordinator::Handover : QObject {
    Q_OBJECT
public:
    // Set only when the hand-over succeeds; the starter and every waiter dereference it only after
    // finding error empty, so exactly one of result and error is filled before finished is
    // emitted.
    std::optional<WirelessAddress> result;
    // The exception of a failed hand-over, rethrown to the caller that started it and to every
    // caller that waited on it.
    std::exception_ptr error;
signals:
    // Emitted once by the starting enableWirelessOverUSB, after the entry has left handovers_;
    // waiters suspended on it then read result or error.
    void finished();
};

namespace {

Q_LOGGING_CATEGORY(connectionLog, "com.sarnolt.app.coordinator")

constexpr double autoConnectInterval = 15.0;
// Run on every online device by cleanupScrcpyServers; rm -f makes the command succeed even when no
// file matches either pattern.
const QString archiveRemoval =
    QStringLiteral("rm -f /data/local/tmp/scrcpy-server*.jar /data/local/tmp/lumrick-server*.jar");

QString addressOf(const QString& host, std::int64_t port) { return host + QLatin1Char(':') + QString::number(port); }

// The reason a failed connect attempt of the hand-over gives.
QString connectFailureReason(const std::exception_ptr& error) {
    // Rethrowing is how the type inside the exception_ptr is tested: a WirelessError maps by kind
    // to a reason the user can act on, and every other exception falls through to
    // errorDescription.
    try {
        std::rethrow_exception(error);
    } catch (const ADBWirelessClient::WirelessError& e) {
        using Kind = ADBWirelessClient::WirelessError::Kind;
        // The missing-mDNS, invalid-code and switch-failed kinds share the plain "connection
        // failed" text.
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
        case Kind::adbMissing: return QStringLiteral("bundled adb binary is missing");
        case Kind::missingMDNS:
        case Kind::pairingInvalidCode:
        case Kind::pairingSwitchFailed: return QStringLiteral("connection failed");
        }
    } catch (...) {
    }
    // Reached for exceptions that are not WirelessError and for any kind value the switch does not
    // list.
    return errorDescription(error);
}

// Splits on every line-break character, \r included, so CRLF output from the phone shell still
// yields clean lines; empty lines are dropped.
QStringList outputLines(const QString& output) {
    // Static, so the pattern is compiled once and shared by all calls.
    static const QRegularExpression breaks(QStringLiteral("[\\n\\v\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return output.split(breaks, Qt::SkipEmptyParts);
}

// Splits on spaces and tabs only; SkipEmptyParts turns runs of blanks, such as the padding in ip
// -o output, into single separators.
QStringList words(const QString& line) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t]"));
    return line.split(blanks, Qt::SkipEmptyParts);
}

// "192.168.1.23/24" → "192.168.1.23".
QString addressPart(const QString& word) {
    // Returns the text before the first non-empty slash piece; "/24" alone gives "24", which the
    // caller's isPrivateLAN check then rejects.
    const QStringList pieces = word.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

// A plain case-sensitive substring test, so callers lower-case the text first; a needle also
// matches inside a longer word.
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* needle : needles)
        if (text.contains(QLatin1String(needle)))
            return true;
    return false;
}

} // namespace

bool SessionCoordinator::isPrivateLAN(const QString& text) {
    // Exactly four decimal parts from 0 to 255: anything looser would let
    // phone output such as "10.a.1.2.3" become a host, a trusted serial and
    // a saved record.
    const QStringList parts = text.split(QLatin1Char('.'));
    // A trailing dot or an extra part changes the count, so "10.0.0.1." (five parts, the last one
    // empty) is rejected here.
    if (parts.size() != 4)
        return false;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // One to three characters, each an ASCII digit, checked before toInt so signs and spaces
        // that toInt might accept never get through; "010" is allowed and reads as 10.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        octets[i] = part.toInt();
        if (octets[i] > 255)
            return false;
    }
    // Only the first two octets choose the range; the last two only need to be in 0–255.
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

std::optional<QString> SessionCoordinator::parseWiFiIPv4(const QString& output) {
    QStringList fallback;
    for (const QString& line : outputLines(output)) {
        const QString lowered = line.toLower();
        // Loopback, cellular modem, dummy and tunnel lines are dropped whole, so a private-range
        // carrier or VPN address is never taken for the Wi-Fi one.
        if (containsAny(lowered, {" lo ", "rmnet", "ccmni", "pdp", "dummy", "tun"}))
            continue;
        const bool wifiLine = containsAny(lowered, {"wlan", "wifi", "swlan"});
        const QStringList parts = words(line);
        // The i + 1 bound keeps parts[i + 1] in range; an "inet" that is the last word on a line
        // is ignored.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] != QLatin1String("inet"))
                continue;
            const QString candidate = addressPart(parts[i + 1]);
            if (!isPrivateLAN(candidate))
                continue;
            if (wifiLine)
                return candidate;
            // Non-Wi-Fi candidates are only kept here; they win only if no Wi-Fi line in the whole
            // output has a private address.
            fallback << candidate;
        }
    }
    if (fallback.isEmpty())
        return std::nullopt;
    return fallback.first();
}

std::optional<QString> SessionCoordinator::parseRouteIPv4(const QString& output) {
    for (const QString& line : outputLines(output)) {
        // Unlike parseWiFiIPv4, loopback and tunnel lines are not excluded here; only the modem
        // and dummy ones are.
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

void SessionCoordinator::setWirelessPlatform(WirelessPlatform platform) { platform_ = std::move(platform); }

// An empty adbBinary in the platform falls back to the bundled adb that ResourceLocator finds.
QString SessionCoordinator::wirelessAdbBinary() const {
    return platform_.adbBinary.isEmpty() ? ResourceLocator::adbBinaryURL() : platform_.adbBinary;
}

// Created on first use, through the platform's factory when one is set; every later call returns
// the same browser.
WirelessBrowser& SessionCoordinator::wirelessBrowser() {
    if (!wirelessBrowser_)
        wirelessBrowser_ = platform_.makeBrowser ? platform_.makeBrowser() : std::make_unique<WirelessBrowser>();
    return *wirelessBrowser_;
}

// Starts the network-path and wake triggers, then mDNS browsing and BLE proximity, and wires
// endpoint changes to auto-connect.
void SessionCoordinator::startWirelessDiscovery() {
    startFixedPortReconnect();
    wirelessBrowser().start();
    bleProximity().start();
    // Drops any earlier endpointsChanged connection, so calling this twice does not auto-connect
    // twice for each change.
    disconnect(wirelessCancellable_);
    QPointer<SessionCoordinator> self(this);
    wirelessCancellable_ = connect(&wirelessBrowser(), &WirelessBrowser::endpointsChanged, this,
                                   [self](const QList<WirelessEndpoint>& endpoints) {
                                       if (self) self->autoConnectKnownWirelessEndpoints(endpoints);
                                   });
    // Endpoints found before the connection was made never emit a change, so they are handled
    // right away.
    autoConnectKnownWirelessEndpoints(wirelessBrowser().endpoints());
    qCInfo(connectionLog) << "Wireless mDNS discovery started";
}

// Runs once: a set pathMonitor_ means both monitors already exist. A satisfied network path, or a
// wake from sleep, each lead to reconnectSavedPhones.
void SessionCoordinator::startFixedPortReconnect() {
    if (pathMonitor_) return;
    pathMonitor_ = platform_.makePathMonitor ? platform_.makePathMonitor() : NetworkPathMonitor::makeSystem();
    QPointer<SessionCoordinator> self(this);
    connect(pathMonitor_.get(), &NetworkPathMonitor::pathSatisfied, this, [self] {
        // detach starts the coroutine without awaiting it; the slot returns at once.
        if (self) detach(self->reconnectSavedPhones());
    });
    pathMonitor_->start();
    // Created only here, next to the path monitor, so the two monitors either both exist or
    // neither does.
    wakeObserver_ = platform_.makeWakeMonitor ? platform_.makeWakeMonitor() : WakeMonitor::makeSystem();
    connect(wakeObserver_.get(), &WakeMonitor::didWake, this, [self] {
        if (!self) return;
        // The network needs a moment after a wake.
        self->clock_.singleShot(3s, self, [self] {
            if (self) detach(self->reconnectSavedPhones());
        });
    });
    wakeObserver_->start();
}

// An endpoint is known if paired by service name, else paired by host (its record then found by
// lastHost), else trusted by address. It is skipped when its host is online, it has a mirror
// window, the user detached it, or it was tried less than 15 s ago.
void SessionCoordinator::autoConnectKnownWirelessEndpoints(const QList<WirelessEndpoint>& endpoints) {
    // The trusted serials are read once per call into a set for the lookups below.
    const QVariantList trustedList = defaults_.value(MirrorPreferences::trustedDeviceSerials);
    QSet<QString> trusted;
    for (const QVariant& value : trustedList) trusted.insert(value.toString());
    const QList<PairedDeviceRecord> records = PairedDeviceStore::all(defaults_);
    for (const WirelessEndpoint& endpoint : endpoints) {
        // Pairing endpoints are passed over; only connectable ones are tried.
        if (endpoint.kind == WirelessEndpoint::Kind::tlsPairing) continue;
        const QString address = addressOf(endpoint.host, endpoint.port);
        // A known endpoint, and the record whose phone it should be.
        std::optional<PairedDeviceRecord> record;
        // The first record whose service name matches; it may be replaced below when the match
        // goes by host.
        for (const PairedDeviceRecord& r : records)
            if (r.serviceName == endpoint.serviceName) {
                record = r;
                break;
            }
        const bool pairedByName = PairedDeviceStore::isPaired(PairedDeviceStore::ServiceName{endpoint.serviceName},
                                                              defaults_);
        bool known = pairedByName;
        // The host lookup runs only when the service name is not paired; record stays as found
        // above when no record has this lastHost.
        if (!known && PairedDeviceStore::isPaired(PairedDeviceStore::Host{endpoint.host}, defaults_)) {
            known = true;
            for (const PairedDeviceRecord& r : records)
                if (r.lastHost == endpoint.host) {
                    record = r;
                    break;
                }
        }
        // A trusted address alone makes the endpoint known, but it adds no record, so the hardware
        // check runs only if a record matched above.
        if (!known && trusted.contains(address)) known = true;
        if (!known) continue;
        if (isOnline(endpoint.host)) continue;
        if (mirrorWindows_.contains(address) || mirrorWindows_.contains(endpoint.serviceName)) continue;
        // The user disconnected this phone in this run.
        if (detachedHosts_.contains(endpoint.host)) continue;
        // Throttle per endpoint id: tried at t = 0, a change at t = 10 is skipped (10 < 15), one
        // at t = 16 is tried.
        if (const auto last = lastAttemptedWirelessEndpoints_.constFind(endpoint.id);
            last != lastAttemptedWirelessEndpoints_.constEnd()) {
            const double since = std::chrono::duration<double>(clock_.now() - *last).count();
            if (since < autoConnectInterval) continue;
        }
        // Stamped before the attempt starts, so failed attempts throttle retries just as
        // successful ones do.
        lastAttemptedWirelessEndpoints_.insert(endpoint.id, clock_.now());
        // A record without a hardware ID, or no record, passes nullopt and skips the identity
        // check in autoConnect.
        detach(autoConnect(endpoint, record ? record->hardwareID : std::nullopt));
    }
}

// Connects to the endpoint; when an expected hardware ID is given, the phone that answers must
// report it or is disconnected again. Only a passed check, or no check, updates the saved endpoint
// and trusts the address.
QCoro::Task<void> SessionCoordinator::autoConnect(WirelessEndpoint endpoint, std::optional<QString> expectedHardware) {
    QPointer<SessionCoordinator> self(this);
    const QString address = addressOf(endpoint.host, endpoint.port);
    qCInfo(connectionLog).noquote() << QStringLiteral("Auto-connecting known wireless device: %1 at %2:%3")
                                           .arg(endpoint.serviceName, endpoint.host)
                                           .arg(endpoint.port);
    ADBWirelessClient client(wirelessAdbBinary(), clock_);
    // The address stays in unverifiedAddresses_ while its identity is unconfirmed; each exit path
    // below removes it while the coordinator still exists.
    if (expectedHardware) unverifiedAddresses_.insert(address);
    try {
        // A failed connect is logged and ends the task; nothing is saved or trusted.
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
    // The coordinator may have been destroyed during the await; all member access after this point
    // requires it.
    if (!self) co_return;
    if (expectedHardware) {
        // Anyone on the network can advertise a paired phone's name: the
        // phone that answers must be the one that was recorded.
        const std::optional<QString> answered = co_await hardwareID(address);
        if (!self) co_return;
        // An unreadable identity (nullopt) also differs from the set expectation, so it is treated
        // as another phone.
        if (answered != expectedHardware) {
            qCWarning(connectionLog).noquote()
                << QStringLiteral("Auto-connect to %1 at %2 answered as another phone \u2014 disconnected")
                       .arg(endpoint.serviceName, hidden(address));
            // A failed disconnect is ignored; the mismatch has already decided the outcome.
            try {
                co_await client.disconnect(endpoint.host, endpoint.port);
            } catch (...) {
            }
            if (self) unverifiedAddresses_.remove(address);
            co_return;
        }
        unverifiedAddresses_.remove(address);
    }
    // Stores the host and port the service name was found at, then trusts "host:port".
    PairedDeviceStore::updateEndpoint(endpoint.serviceName, endpoint.host, endpoint.port, defaults_);
    trustDevice(address);
}

// Does nothing while any mirror window is open. Targets are saved records whose last host is a
// private IPv4 address that is neither online nor detached by the user; new targets start as
// retrying(0) before the supervisor takes them.
QCoro::Task<void> SessionCoordinator::reconnectSavedPhones() {
    if (!mirrorWindows_.isEmpty()) co_return;
    QList<ReconnectSupervisor::Target> targets;
    for (const PairedDeviceRecord& record : PairedDeviceStore::all(defaults_)) {
        // isPrivateLAN also excludes records whose lastHost is not a dotted private address at
        // all.
        if (!isPrivateLAN(record.lastHost) || isOnline(record.lastHost)) continue;
        if (detachedHosts_.contains(record.lastHost)) continue;
        targets.append(ReconnectSupervisor::Target{record.lastHost, record.lastPort});
    }
    if (targets.isEmpty()) co_return;
    for (const ReconnectSupervisor::Target& target : targets)
        if (!reconnectStatus_.contains(target)) reconnectStatus_.insert(target, ReconnectSupervisor::Status::retrying(0));
    refreshConnectionStatus();
    reconnector().trigger(targets);
}

// Repeated equal health is ignored; each change to ok starts a reconnect of saved phones.
void SessionCoordinator::setServerHealth(const DeviceMonitor::ServerHealth& health) {
    if (health == serverHealth_) return;
    serverHealth_ = health;
    refreshConnectionStatus();
    if (health.kind == DeviceMonitor::ServerHealth::Kind::ok) detach(reconnectSavedPhones());
}

// Clears statuses and cancels the supervisor's current work before triggering, so each target
// starts again at retrying(0).
void SessionCoordinator::reconnectNow() {
    // A person asked for it: phones they disconnected may come back too.
    detachedHosts_.clear();
    // The panel shows the new attempts from the start, not the old outcome.
    reconnectStatus_.clear();
    reconnector().cancelAll();
    detach(reconnectSavedPhones());
}

// Removes the same key disconnectWirelessDevice inserts: hostKey of the serial, or the serial
// itself when hostKey gives none.
void SessionCoordinator::allowReconnect(const QString& serial) { detachedHosts_.remove(hostKey(serial).value_or(serial)); }

// Built on first use with four callbacks: connect a target, test whether it is connected, sleep on
// clock_, and report status.
ReconnectSupervisor& SessionCoordinator::reconnector() {
    if (reconnector_) return *reconnector_;
    QPointer<SessionCoordinator> self(this);
    auto connectTarget = [self](ReconnectSupervisor::Target target) -> QCoro::Task<void> {
        // With the coordinator gone, the connect still runs with the bundled adb and the system
        // clock, but didReconnect is skipped.
        const QString binary = self ? self->wirelessAdbBinary() : ResourceLocator::adbBinaryURL();
        ADBWirelessClient client(binary, self ? self->clock_ : Clock::system());
        co_await client.connect(target.host, target.port);
        if (self) self->didReconnect(target);
    };
    // Only the host is checked; a phone online on another port counts as connected.
    auto isConnected = [self](ReconnectSupervisor::Target target) -> QCoro::Task<bool> {
        co_return self && self->isOnline(target.host);
    };
    // The update is queued onto the coordinator's event loop rather than applied inside the
    // supervisor's call; self is checked both before posting and when it runs.
    auto onUpdate = [self](ReconnectSupervisor::Target target, ReconnectSupervisor::Status status) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self,
            [self, target, status] {
                if (!self) return;
                self->reconnectStatus_.insert(target, status);
                self->refreshConnectionStatus();
            },
            Qt::QueuedConnection);
    };
    reconnector_ = std::make_unique<ReconnectSupervisor>(Backoff({2, 5, 10, 20, 30}), 6, connectTarget, isConnected,
                                                         ReconnectSupervisor::clockSleep(clock_), onUpdate);
    return *reconnector_;
}

// Built on first use; each proximity report is queued and reconnects saved phones only when no
// mirror window is open and every online device is an emulator (none online counts too).
BLEProximityWatcher& SessionCoordinator::bleProximity() {
    if (bleProximity_) return *bleProximity_;
    QPointer<SessionCoordinator> self(this);
    auto onProximity = [self](const QString& name, int rssi) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self,
            [self, name, rssi] {
                if (!self || !self->mirrorWindows_.isEmpty()) return;
                // Returns at the first non-emulator device: one USB phone online is enough to skip
                // the reconnect.
                for (const Device& device : self->knownOnlineDevices_.values())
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

// ---- Disconnecting and adb server upkeep ----

bool SessionCoordinator::closeAppWindows(const QString& serial) {
    // App-window keys start with "serial|"; the '|' keeps serial "abc" from closing the windows of
    // "abcd". Each matching key is removed even when its window is null, and true is returned only
    // if some window was closed.
    const QString prefix = serial + QLatin1Char('|');
    bool closed = false;
    // keys() is a copy, so removing entries inside the loop is allowed.
    for (const QString& key : fusionWindows_.keys()) {
        if (!key.startsWith(prefix)) continue;
        if (const std::shared_ptr<FusionAppWindow> window = fusionWindows_.value(key)) {
            window->close();
            closed = true;
        }
        fusionWindows_.remove(key);
    }
    return closed;
}

QCoro::Task<void> SessionCoordinator::releaseFreeformToken(QString serial) {
    // The token is taken out of the map before the await, so a second call for the same serial
    // finds nothing and cannot deactivate it twice; with no activator the token is simply dropped.
    if (!freeformTokens_.contains(serial)) co_return;
    const ActivationToken token = freeformTokens_.value(serial);
    freeformTokens_.remove(serial);
    if (const std::shared_ptr<FreeformActivation> activator = freeformActivators_.value(serial))
        co_await activator->deactivate(token);
}

// Ends mirroring for one serial: panel state, app windows and freeform token first, then the
// mirror session and its window; the adb connection itself is left alone.
QCoro::Task<void> SessionCoordinator::stopMirror(Device device) {
    const QString serial = device.id;
    QPointer<SessionCoordinator> self(this);
    activePanel_.remove(serial);
    closeAppWindows(serial);
    co_await releaseFreeformToken(serial);
    if (!self) co_return;
    if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial)) {
        co_await window->stopSession();
        if (!self) co_return;
        // Cleared before close so closing from here does not run the user-close callback.
        window->onClosedByUser = nullptr;
        window->close();
        // Removed only if the map still holds this window: a new window stored for the serial
        // during the await must survive.
        if (mirrorWindows_.value(serial) == window) mirrorWindows_.remove(serial);
    }
}

// Only Wi-Fi transport or a "host:port" serial gets through; USB serials return at once. Marks the
// host detached, tears down every window and the freeform token, then asks adb to disconnect.
QCoro::Task<void> SessionCoordinator::disconnectWirelessDevice(Device device) {
    const QString serial = device.id;
    if (device.transport != Device::Transport::wifi && !serial.contains(QLatin1Char(':'))) co_return;
    QPointer<SessionCoordinator> self(this);
    // What the user detached stays detached for the run: no Bonjour listing
    // or reconnect trigger brings it back behind their back.
    detachedHosts_.insert(hostKey(serial).value_or(serial));
    if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial)) {
        activePanel_.remove(serial);
        autoMirroredSerials_.remove(serial);
        // The panel and auto-mirror entries are dropped before the await so nothing treats the
        // phone as still mirrored while its session stops.
        co_await window->stopSession();
        if (!self) co_return;
        window->onClosedByUser = nullptr;
        window->close();
        if (mirrorWindows_.value(serial) == window) mirrorWindows_.remove(serial);
    }
    closeAppWindows(serial);
    co_await releaseFreeformToken(serial);
    if (!self) co_return;
    // The files window is closed if present, and its entry removed either way.
    if (const std::shared_ptr<WindowHandle> files = filesWindows_.value(serial)) files->close();
    filesWindows_.remove(serial);
    // Removed again because the mirror branch above runs only when a mirror window existed.
    autoMirroredSerials_.remove(serial);
    co_await detachFromServer(serial);
}

QCoro::Task<void> SessionCoordinator::detachFromServer(QString serial) {
    const QStringList pieces = serial.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    bool numeric = false;
    // toLongLong leaves numeric false for non-digits; the 0 is never used when the split does not
    // give two pieces.
    const qint64 port = pieces.size() == 2 ? pieces[1].toLongLong(&numeric) : 0;
    if (pieces.size() == 2 && numeric) {
        ADBWirelessClient client(wirelessAdbBinary(), clock_);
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
        co_await AdbProcess::run(wirelessAdbBinary(), arguments, ADBWirelessClient::disconnectTimeout, clock_);
    // Only status -1 without a timeout is logged as an error; every other outcome, a timeout
    // included, is logged as disconnected.
    if (result.status == -1 && !result.timedOut)
        qCWarning(connectionLog).noquote() << QStringLiteral("disconnect error: %1").arg(hidden(result.stderr));
    else
        qCInfo(connectionLog).noquote() << QStringLiteral("disconnected %1").arg(hidden(serial));
}

QCoro::Task<void> SessionCoordinator::disconnectPhone(QString serial) {
    QPointer<SessionCoordinator> self(this);
    // Transport unknown here, so disconnectWirelessDevice's ':' test alone decides whether an adb
    // disconnect happens.
    const Device device{serial, QString(), QString(), 0, Device::Transport::unknown, Device::State::online};
    co_await stopMirror(device);
    if (!self) co_return;
    co_await disconnectWirelessDevice(device);
}

// Kills the adb server, waits 1 s and starts it again; a failed or timed-out start throws
// SarnoltError::adbProtocol, and a good one reconnects saved phones.
QCoro::Task<void> SessionCoordinator::restartAdbServer() {
    QPointer<SessionCoordinator> self(this);
    qCInfo(connectionLog) << "Restarting ADB server daemon...";
    const QString adb = wirelessAdbBinary();
    const QStringList kill{QStringLiteral("kill-server")};
    const QStringList start{QStringLiteral("start-server")};
    // The kill result is not checked, so a server that was not running does not stop the restart.
    co_await AdbProcess::run(adb, kill, ADBWirelessClient::killServerTimeout, clock_);
    if (!self) co_return;
    co_await clock_.sleep(1s);
    if (!self) co_return;
    const AdbProcess::Result started = co_await AdbProcess::run(adb, start,
                                                                ADBWirelessClient::startServerTimeout, clock_);
    if (!self) co_return;
    if (started.status != 0 || started.timedOut) {
        // Saying it restarted when it did not would leave the user looking
        // for phones on a server that is not there.
        const QString why = started.timedOut ? QStringLiteral("start-server timed out")
                                             : (started.stderr.isEmpty() ? QStringLiteral("start-server failed")
                                                                         : started.stderr);
        qCWarning(connectionLog).noquote() << QStringLiteral("ADB start-server warning: %1").arg(why);
        throw SarnoltError::adbProtocol(QStringLiteral("The adb server did not start: ") + why);
    }
    qCInfo(connectionLog) << "ADB server restarted successfully";
    co_await reconnectSavedPhones();
}

// Throws deviceNotFound when no device is online; otherwise runs the removal on each online device
// in turn, and a failing shell call propagates and ends the loop.
QCoro::Task<void> SessionCoordinator::cleanupScrcpyServers() {
    QPointer<SessionCoordinator> self(this);
    const QList<Device> devices = co_await adb_.listDevices();
    if (!self) co_return;
    QList<Device> online;
    for (const Device& device : devices)
        if (device.state == Device::State::online) online.append(device);
    if (online.isEmpty()) throw SarnoltError::deviceNotFound(QStringLiteral("No online devices found"));
    for (const Device& device : online) {
        co_await adb_.shell(archiveRemoval, device.id);
        if (!self) co_return;
        qCInfo(connectionLog).noquote() << QStringLiteral("cleaned scrcpy/lumrick-server on %1").arg(hidden(device.id));
    }
}

// ---- Moving a USB phone to Wi-Fi ----

QCoro::Task<QString> SessionCoordinator::deviceWiFiAddress(QString serial) {
    // Tries shell commands in three stages: ip addr for named Wi-Fi interfaces then all
    // interfaces, DHCP properties, then routes. The first private address found wins; when all
    // fail, noWiFiAddress is thrown.
    QPointer<SessionCoordinator> self(this);
    // A shell failure or a destroyed coordinator becomes empty output, which no parser accepts, so
    // the next command is tried.
    auto run = [this, self, serial](QString command) -> QCoro::Task<QString> {
        if (!self) co_return QString();
        try {
            co_return co_await adb_.shell(command, serial);
        } catch (...) {
            co_return QString();
        }
    };
    // Named Wi-Fi interfaces are tried before the unrestricted listing, whose Wi-Fi lines are
    // still preferred by parseWiFiIPv4.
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
        // trimmed drops the newline getprop ends its output with before the strict isPrivateLAN
        // check.
        const QString address = (co_await run(QString::fromLatin1(command))).trimmed();
        if (isPrivateLAN(address)) {
            qCInfo(connectionLog).noquote() << QStringLiteral("Found phone Wi-Fi address %1 via getprop").arg(hidden(address));
            co_return address;
        }
    }
    // Route output is the last resort and uses parseRouteIPv4, which reads "src" addresses such as
    // the one "ip route get" prints.
    for (const char* command : {"ip route show dev wlan0", "ip route get 1.1.1.1", "ip route"}) {
        if (const auto address = parseRouteIPv4(co_await run(QString::fromLatin1(command)))) {
            qCInfo(connectionLog).noquote() << QStringLiteral("Found phone Wi-Fi address %1 via route").arg(hidden(*address));
            co_return *address;
        }
    }
    throw WirelessSetupError::noWiFiAddress();
}

std::optional<qint64> SessionCoordinator::onlinePort(const QString& host) const {
    QStringList serials = knownOnlineDevices_.keys();
    serials += mirrorWindows_.keys();
    serials += QStringList(autoMirroredSerials_.begin(), autoMirroredSerials_.end());
    const QString prefix = host + QLatin1Char(':');
    for (const QString& serial : serials) {
        if (!serial.startsWith(prefix)) continue;
        bool ok = false;
        const qint64 port = serial.mid(prefix.size()).toLongLong(&ok);
        // Only the first serial with a port in 1–65535 counts; a non-numeric or out-of-range tail
        // is skipped.
        if (ok && port > 0 && port <= 65535) return port;
    }
    return std::nullopt;
}

void SessionCoordinator::recordWirelessPhone(const QString& usbSerial, const WirelessAddress& address,
                                             const std::optional<QString>& hardware) {
    Q_UNUSED(usbSerial);
    // Everything is keyed by the Wi-Fi serial "host:port", and the paired record gets the service
    // name "adb-" plus the host.
    const QString wifiSerial = addressOf(address.host, address.port);
    trustDevice(wifiSerial);
    PairedDeviceStore::recordPairing(wifiSerial, QStringLiteral("adb-") + address.host, address.host, address.port,
                                     defaults_, clock_);
    // The hardware ID is saved only when PhoneStateLedger accepts it as a hardware identity.
    if (hardware && PhoneStateLedger::isHardwareIdentity(*hardware))
        PairedDeviceStore::setHardwareID(wifiSerial, *hardware, defaults_);
}

QCoro::Task<SessionCoordinator::WirelessAddress> SessionCoordinator::enableWirelessOverUSB(QString serial) {
    // The user asked to attach this phone over Wi-Fi.
    // (Declared outside the condition: GCC 12 keeps such a variable out of
    // the coroutine's frame across a suspension.)
    const std::shared_ptr<Handover> running = handovers_.value(serial);
    if (running) {
        co_await qCoro(running.get(), &Handover::finished);
        // Waiters rethrow the starter's error, so all callers for one serial see the same failure.
        if (running->error) std::rethrow_exception(running->error);
        // A copy: QCoro's co_return moves from what it is given, and other
        // waiters read the same result.
        const WirelessAddress shared = *running->result;
        co_return shared;
    }
    // Registered before the first await, so a call arriving during the hand-over finds it.
    auto run = std::make_shared<Handover>();
    handovers_.insert(serial, run);
    QPointer<SessionCoordinator> self(this);
    try {
        const WirelessAddress address = co_await handOver(serial);
        run->result = address;
    } catch (...) {
        run->error = std::current_exception();
    }
    // Removed before finished is emitted, and only if the entry is still this run, so a call made
    // afterwards starts a new hand-over.
    if (self && handovers_.value(serial) == run) handovers_.remove(serial);
    emit run->finished();
    if (run->error) std::rethrow_exception(run->error);
    const WirelessAddress result = *run->result;
    co_return result;
}

// Finds the phone's Wi-Fi address over USB and reads its hardware ID, then: already online keeps
// the current port; otherwise a direct connect to 5555, and failing that enableTCPIP(5555), 1.5 s
// wait and up to 20 connects 1 s apart.
QCoro::Task<SessionCoordinator::WirelessAddress> SessionCoordinator::handOver(QString serial) {
    QPointer<SessionCoordinator> self(this);
    const QString host = co_await deviceWiFiAddress(serial);
    if (!self) throw SarnoltError::unimplemented(QStringLiteral("the coordinator is gone"));
    // Handing a phone over lifts any earlier user detach of its host.
    detachedHosts_.remove(host);
    const std::optional<QString> hardware = co_await hardwareID(serial);
    if (!self) throw SarnoltError::unimplemented(QStringLiteral("the coordinator is gone"));
    if (isOnline(host)) {
        // Already reachable over Wi-Fi: record the port it is online on, not
        // 5555, so the good record is kept.
        const WirelessAddress address{host, onlinePort(host).value_or(5555)};
        recordWirelessPhone(serial, address, hardware);
        co_return address;
    }
    ADBWirelessClient client(wirelessAdbBinary(), clock_);
    const WirelessAddress address{host, 5555};
    try {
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
    // A failing enableTCPIP is not caught and ends the hand-over with its own error.
    co_await client.enableTCPIP(serial, 5555);
    co_await clock_.sleep(1500ms);
    QString reason;
    // Attempts 1 to 20, with a 1 s sleep after each failure but the last: 20 failures take about
    // 19 s of sleeps after the first 1.5 s wait.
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
            // Only the last failure's reason is kept and reported.
            reason = connectFailureReason(std::current_exception());
        }
        if (attempt >= 20) break;
        co_await clock_.sleep(1s);
    }
    throw WirelessSetupError::connectFailed(reason);
}

// Errors are logged and swallowed, so the caller never sees a failed switch.
QCoro::Task<void> SessionCoordinator::switchToWireless(Device device) {
    try {
        co_await enableWirelessOverUSB(device.id);
    } catch (...) {
        qCWarning(connectionLog).noquote()
            << QStringLiteral("switchToWireless failed: %1").arg(hidden(errorDescription(std::current_exception())));
    }
}

void SessionCoordinator::autoSetupWirelessIfNeeded(const Device& device) {
    // Only real USB phones: Wi-Fi devices and emulators return at once.
    if (device.transport != Device::Transport::usb || device.isEmulator()) return;
    // Each serial is tried once per run, since nothing in this code removes it from the set.
    if (usbWirelessSetupSerials_.contains(device.id)) return;
    usbWirelessSetupSerials_.insert(device.id);
    QPointer<SessionCoordinator> self(this);
    const QString serial = device.id;
    // After 3 s, a phone no longer listed online (unplugged, for instance) is skipped.
    clock_.singleShot(3s, this, [self, serial] {
        if (!self || !self->knownOnlineDevices_.contains(serial)) return;
        qCInfo(connectionLog).noquote()
            << QStringLiteral("Auto-configuring Wi-Fi for USB device %1 in background").arg(hidden(serial));
        // self and serial are parameters of the coroutine lambda, so they are copied into its
        // frame and outlive the temporary lambda object that starts it.
        detach([](QPointer<SessionCoordinator> self, QString serial) -> QCoro::Task<void> {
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

#include "SessionCoordinatorConnection.moc"
