// The coordinator itself: its parts, quit, automatic mirroring, the waiting
// window, the leftover phone settings and disconnecting phones.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Coordinator/AppWindowLauncher.h"
#include "Veltrane/Core/Coordinator/ConnectionStatusTracker.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorResumer.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PhoneWindows.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/UserDefaults.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(coordinatorLog, "com.sarnolt.app.coordinator")

using coordinator::hidden;

// Candidate order: automatically mirrored first, then ":5555", then the serial.
bool candidateBefore(const Device& a, const Device& b, const QSet<QString>& autoMirrored) {
    const bool aMarked = autoMirrored.contains(a.id);
    const bool bMarked = autoMirrored.contains(b.id);
    if (aMarked != bMarked) return aMarked;
    const bool a5555 = a.id.endsWith(QStringLiteral(":5555"));
    const bool b5555 = b.id.endsWith(QStringLiteral(":5555"));
    if (a5555 != b5555) return a5555;
    return a.id < b.id;
}

} // namespace

// Builds the parts in member order: context_ comes first because every other part holds a
// reference to *context_, and windows_, status_ and launcher_ come before the parts that take
// them. Destruction runs in reverse, so resumer_ and the launchers go before the context and
// windows they refer to; reordering the member declarations would break both.
SessionCoordinator::SessionCoordinator(ADBClient adb, UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger,
                                       PhoneCopyJournal& copies, WindowRegistry& windows, CoordinatorServices& services,
                                       QObject* parent)
    : QObject(parent),
      context_(std::make_unique<CoordinatorContext>(std::move(adb), defaults, clock, ledger, copies, windows, services)),
      windows_(std::make_unique<PhoneWindows>(windows)),
      status_(std::make_unique<ConnectionStatusTracker>(*context_)),
      launcher_(std::make_unique<MirrorLauncher>(*context_, *windows_)),
      wireless_(std::make_unique<WirelessReconnector>(*context_, *windows_, *status_)),
      appWindows_(std::make_unique<AppWindowLauncher>(*context_, *windows_, *launcher_)),
      resumer_(std::make_unique<MirrorResumer>(*context_, *windows_, *launcher_)) {
    // Signal-to-signal forwarding: the tracker's change reaches listeners of the coordinator
    // without going through a slot here.
    connect(status_.get(), &ConnectionStatusTracker::changed, this, &SessionCoordinator::connectionStatusChanged);
    connect(launcher_.get(), &MirrorLauncher::relaunchFinished, this, &SessionCoordinator::relaunchFinished);
    // A window its user closed shows no display any more.
    connect(windows_.get(), &PhoneWindows::mirrorClosedByUser, launcher_.get(), &MirrorLauncher::forgetPanel);
}

// Defaulted here rather than in the header, so the unique_ptrs to forward-declared parts are
// destroyed where those types are complete.
SessionCoordinator::~SessionCoordinator() = default;

// ---- State ----

OrderedDict<QString, std::shared_ptr<MirrorWindow>> SessionCoordinator::mirrorWindows() const {
    // Each of these views goes through the registry's table on every call and returns a fresh
    // dictionary, so callers get the state as it is now, not a live view.
    return windows_->mirrorWindows();
}
OrderedDict<QString, std::shared_ptr<WindowHandle>> SessionCoordinator::filesWindows() const {
    return windows_->windows(WindowKind::files);
}
OrderedDict<QString, std::shared_ptr<WindowHandle>> SessionCoordinator::logcatWindows() const {
    return windows_->windows(WindowKind::logcat);
}
OrderedDict<QString, std::shared_ptr<WindowHandle>> SessionCoordinator::fusionWindows() const {
    return windows_->windows(WindowKind::appWindow);
}
OrderedDict<QString, std::shared_ptr<WindowHandle>> SessionCoordinator::cameraWindows() const {
    return windows_->windows(WindowKind::camera);
}
const OrderedDict<QString, std::shared_ptr<FreeformActivation>>& SessionCoordinator::freeformActivators() const {
    return appWindows_->freeformActivators();
}
const OrderedDict<QString, ActivationToken>& SessionCoordinator::freeformTokens() const {
    return appWindows_->freeformTokens();
}
// The mark set lives in the shared context, so the launcher, the Wi-Fi side and this
// reconciliation all read and change the same set.
const QSet<QString>& SessionCoordinator::autoMirroredSerials() const { return context_->autoMirroredSerials; }
const OrderedDict<QString, Device>& SessionCoordinator::knownOnlineDevices() const {
    return context_->knownOnlineDevices;
}
const DeviceMonitor::ServerHealth& SessionCoordinator::serverHealth() const { return status_->serverHealth(); }
const OrderedDict<ReconnectSupervisor::Target, ReconnectSupervisor::Status>&
SessionCoordinator::reconnectStatus() const {
    return status_->reconnects();
}
const ConnectionStatus& SessionCoordinator::connectionStatus() const { return status_->status(); }
void SessionCoordinator::refreshConnectionStatus() { status_->refresh(); }
void SessionCoordinator::trustDevice(const QString& serial) { context_->trustDevice(serial); }
// Replaces any earlier sink; the context owns the moved-in callable from here on.
void SessionCoordinator::setAlertSink(AlertSink sink) { context_->alerts = std::move(sink); }

// ---- Quit ----

QCoro::Task<void> SessionCoordinator::shutdownEverything() {
    // Every stop and hand-back starts at once and runs beside the others;
    // then all are awaited.
    std::vector<QCoro::Task<void>> group;
    // Entries with a null window add no task; every non-null one contributes its quit step to the
    // same group.
    for (const auto& [serial, window] : windows_->mirrorWindows())
        if (window) group.push_back(window->endForQuit());
    // The app-window side appends its own stop and hand-back steps to the same vector, so they run
    // beside the mirror ones.
    appWindows_->addShutdownSteps(group);
    // Awaiting in order only gathers results; the tasks are already running side by side, so total
    // time is roughly the slowest step, not the sum.
    for (auto& task : group) co_await std::move(task);
    // The tables are emptied only after every step finished, so no step finds its own entry gone
    // while it is still ending.
    windows_->forgetMirrors();
    appWindows_->forgetAll();
}

// ---- Automatic mirroring ----

void SessionCoordinator::autoMirrorIfNeeded(const QList<Device>& devices) {
    CoordinatorContext& context = *context_;
    // 1. Online list.
    QList<Device> online;
    QSet<QString> onlineSerials;
    for (const Device& device : devices) {
        // Only devices in the online state count; an unauthorized or offline device is treated
        // exactly like one that left.
        if (device.state != Device::State::online) continue;
        online.append(device);
        onlineSerials.insert(device.id);
    }

    // 2. Mirror windows of phones that left.
    bool usbDrop = false;
    // phones() returns a list by value, so closing and removing entries inside the loop does not
    // disturb the iteration.
    for (const QString& serial : windows_->phones(WindowKind::mirror)) {
        if (onlineSerials.contains(serial)) continue;
        qCInfo(coordinatorLog).noquote() << QStringLiteral("device %1 gone \u2014 closing Mirror").arg(hidden(serial));
        // This close sends no user-close report, so mirrorClosedByUser does not fire and the panel
        // has to be forgotten by hand on the next line.
        windows_->closeMirror(serial);
        launcher_->forgetPanel(serial);
        context.autoMirroredSerials.remove(serial);
        wireless_->forgetUsbSetup(serial);
        // A serial without ':' counts as a USB (or name-based) link; one such drop is enough to
        // trigger the Wi-Fi fallback in step 5.
        if (!serial.contains(QLatin1Char(':'))) usbDrop = true;
    }
    // A phone that left without a window (closed from its title bar, or its
    // session ended) loses its automatic-start mark too, or it would never
    // be mirrored on its own again in this run.
    for (const QString& serial : QSet<QString>(context.autoMirroredSerials))
        if (!onlineSerials.contains(serial)) context.autoMirroredSerials.remove(serial);
    // Runs before step 4 removes the departed serials from knownOnlineDevices; after that removal
    // these serials could no longer be found here and the resumer would keep their state.
    for (const QString& serial : context.knownOnlineDevices.keys())
        if (!onlineSerials.contains(serial)) resumer_->forget(serial);

    // 3. File browsers of phones that left.
    for (const QString& serial : windows_->phones(WindowKind::files)) {
        if (onlineSerials.contains(serial)) continue;
        // Closes the window first and then drops the entry, even when the entry held no live
        // handle.
        if (const std::shared_ptr<WindowHandle> window = windows_->window(WindowKind::files, serial)) window->close();
        windows_->remove(WindowKind::files, serial);
    }

    // 4. The online record.
    for (const QString& serial : context.knownOnlineDevices.keys()) {
        if (onlineSerials.contains(serial)) continue;
        // The launcher is told while the device is still in the record; the provisioning service
        // hears of the disconnect only after removal.
        launcher_->phoneLeft(serial);
        context.knownOnlineDevices.remove(serial);
        context.services.provisionDeviceDidDisconnect(serial);
    }

    // 5. A USB (or Bonjour-name) phone's mirror went away.
    if (usbDrop) {
        qCInfo(coordinatorLog).noquote()
            << QStringLiteral("USB connection dropped \u2014 allowing wireless auto-mirror and reconnecting");
        // Clearing every mark lets step 18 choose a Wi-Fi serial of the same phone; otherwise a
        // mark under its host would keep it from being mirrored automatically.
        context.autoMirroredSerials.clear();
        // Started without waiting, so the rest of this reconciliation runs on in the same call.
        detach(wireless_->reconnectSavedPhones());
    }

    // 6. Real phones.
    QList<Device> real;
    for (const Device& device : online)
        if (!device.isEmulator()) real.append(device);

    // 7. Move to Wi-Fi.
    for (const Device& device : real) wireless_->autoSetupWirelessIfNeeded(device);

    // 8. Services.
    context.services.notificationBridgeSync(real);
    context.services.batteryMonitorSync(real);
    restoreLeftovers(real);
    // Copies a cut link, a quit or a crash left on a phone take their names
    // or go, each time it is seen.
    QStringList onlineInOrder;
    for (const Device& device : online) onlineInOrder << device.id;
    // Unlike the services above, the copy journal sees every online device, emulators included, in
    // the order the list gave them.
    context.copies.phonesSeen(context.adb.config(), onlineInOrder);

    // 9. Hands-free lookup, once per run.
    if (!real.isEmpty() && !bluetoothCallsChecked_) {
        // The flag is set before the lookup, so it runs at most once per run even if the lookup
        // itself fails.
        bluetoothCallsChecked_ = true;
        refreshBluetoothCalls();
    }

    // 10. Online record, privacy target, provisioning check.
    for (const Device& device : online) {
        context.knownOnlineDevices.insert(device.id, device);
        // Set for each online device in turn, so the target ends as the last device in the list,
        // by model, or by serial when the model is empty. With devices A (model "Pixel") and B
        // (empty model, serial "R58M"), the target ends as "R58M".
        context.services.privacySetTargetPhone(device.model.isEmpty() ? device.id : device.model);
        context.services.provisionCheckOnConnect(device.id);
    }

    // 11. Reconnect states of hosts that are back.
    QSet<QString> onlineHosts;
    // Serials for which hostKey yields nothing add no host.
    for (const QString& serial : onlineSerials)
        if (const auto host = CoordinatorContext::hostKey(serial)) onlineHosts.insert(*host);
    // Iterates over the keys, not the live table, because forgetReconnect removes entries from
    // that table.
    for (const ReconnectSupervisor::Target& target : status_->reconnects().keys())
        if (onlineHosts.contains(target.host)) status_->forgetReconnect(target);
    // Refreshed after the forgets, so the status reflects the hosts that are back in this same
    // call.
    status_->refresh();

    // 12. One Wi-Fi serial per host.
    QList<Device> wifi;
    for (const Device& device : real)
        if (device.id.contains(QLatin1Char(':'))) wifi.append(device);
    std::stable_sort(wifi.begin(), wifi.end(), [&context](const Device& a, const Device& b) {
        return candidateBefore(a, b, context.autoMirroredSerials);
    });
    QSet<QString> seenHosts;
    QSet<QString> chosenWifi;
    // The first serial after sorting wins its host key; any later serial with the same key is left
    // out of the candidates.
    for (const Device& device : wifi) {
        const auto host = CoordinatorContext::hostKey(device.id);
        if (!host) continue;
        if (seenHosts.contains(*host)) continue;
        seenHosts.insert(*host);
        chosenWifi.insert(device.id);
    }

    // 13. Candidates.
    QList<Device> candidates;
    for (const Device& device : real)
        if (!device.id.contains(QLatin1Char(':')) || chosenWifi.contains(device.id)) candidates.append(device);

    // 14. Waiting window; emulators do not count.
    syncWaitingWindow(!real.isEmpty());

    // 15. Standby.
    if (context.defaults.value(MirrorPreferences::standbyMode)) {
        qCInfo(coordinatorLog) << "Standby mode active: skipping auto-mirror, waiting for alerts";
        return;
    }
    // 16. Automatic opening; anything but a stored false leaves it on.
    if (!context.defaults.value(MirrorPreferences::autoOnConnect)) return;
    // 17. Single mirror.
    if (!windows_->isEmpty(WindowKind::mirror)) return;
    // 18-19. The first candidate whose host is not yet automatically mirrored.
    for (const Device& candidate : candidates) {
        // Addresses the Wi-Fi side has not verified are passed over, and the next candidate is
        // tried.
        if (wireless_->unverifiedAddresses().contains(candidate.id)) continue;
        const QString host = CoordinatorContext::hostOrSelf(candidate.id);
        // A candidate is skipped when any marked serial maps to the same host through hostOrSelf.
        // This keeps a phone mirrored once under one serial from being started again under another
        // serial of the same host.
        const bool marked =
            std::any_of(context.autoMirroredSerials.begin(), context.autoMirroredSerials.end(),
                        [&](const QString& serial) { return CoordinatorContext::hostOrSelf(serial) == host; });
        if (marked) continue;
        // The mark is set before the detached start, so a device list that arrives while this
        // launch is still running skips the host.
        trustDevice(candidate.id);
        context.autoMirroredSerials.insert(candidate.id);
        detach(launcher_->startMirror(candidate, false));
        // At most one mirror is started per device list.
        return;
    }
}

void SessionCoordinator::syncWaitingWindow(bool hasOnlineDevice) {
    const bool noMirror = windows_->isEmpty(WindowKind::mirror);
    qCInfo(coordinatorLog).noquote() << QStringLiteral("syncWaiting hasOnlineDevice=%1 hadWaiting=%2 mirrorCount=%3")
                                            .arg(hasOnlineDevice ? QStringLiteral("true") : QStringLiteral("false"),
                                                 waitingController_ ? QStringLiteral("true") : QStringLiteral("false"))
                                            .arg(windows_->phones(WindowKind::mirror).size());
    // Shown only when both hold: no real phone is online and no mirror window is registered.
    if (!hasOnlineDevice && noMirror) {
        if (!waitingController_) {
            try {
                // If make throws, waitingController_ stays null, so the next call tries again.
                waitingController_ = context_->windows.make(WindowRequest{.kind = WindowKind::waiting});
            } catch (const std::exception&) {
                qCWarning(coordinatorLog).noquote()
                    << QStringLiteral("waiting window unavailable: %1").arg(errorDescription(std::current_exception()));
                return;
            }
            // make may also hand back nothing without throwing; then nothing is shown and the next
            // call retries.
            if (waitingController_) waitingController_->showWindow();
        } else if (waitingController_->hasWindow()) {
            waitingController_->makeKeyAndOrderFront();
        }
        return;
    }
    if (waitingController_) {
        // The window is hidden before the handle is closed and dropped; a handle without a window
        // is only closed and dropped.
        if (waitingController_->hasWindow()) waitingController_->orderOut();
        waitingController_->close();
        waitingController_.reset();
    }
}

// ---- Mirror start and relaunch ----

QCoro::Task<void> SessionCoordinator::startMirror(Device device, bool userInitiated) {
    return launcher_->startMirror(std::move(device), userInitiated);
}
QCoro::Task<void> SessionCoordinator::restartMirror(QString serial) { return launcher_->restartMirror(std::move(serial)); }
QCoro::Task<void> SessionCoordinator::refreshActiveDisplay(Device device) {
    return launcher_->refreshActiveDisplay(std::move(device));
}
QCoro::Task<void> SessionCoordinator::checkActiveDisplay(Device device, int tick, bool force) {
    return launcher_->checkActiveDisplay(std::move(device), tick, force);
}

// ---- Leftover phone settings ----

void SessionCoordinator::restoreLeftovers(const QList<Device>& devices) {
    for (const Device& device : devices) {
        const QString serial = device.id;
        // The serial is marked before the in-use check. A phone that is in use when first seen is
        // therefore not retried in this run.
        if (ledgerChecked_.contains(serial)) continue;
        ledgerChecked_.insert(serial);
        if (windows_->contains(WindowKind::mirror, serial) || appWindows_->freeformTokens().contains(serial)) continue;
        detach(restoreLeftoversOf(serial));
    }
}

QCoro::Task<void> SessionCoordinator::restoreLeftoversOf(QString serial) {
    // The detached coroutine can outlive the coordinator, so self is checked after every co_await
    // before any member is touched.
    QPointer<SessionCoordinator> self(this);
    const std::optional<QString> hardware = co_await context_->hardwareID(serial);
    if (!self) co_return;
    // Without a hardware id, the check for the same phone under another serial is skipped, and the
    // ledger is still replayed under this serial.
    if (hardware) {
        // The same phone may be in use under another serial (USB and Wi-Fi):
        // its entries then belong to the feature using it there.
        QStringList inUse = windows_->phones(WindowKind::mirror);
        for (const QString& other : appWindows_->freeformTokens().keys())
            if (!inUse.contains(other)) inUse.append(other);
        for (const QString& other : inUse) {
            if (other == serial) continue;
            const std::optional<QString> otherHardware = co_await context_->hardwareID(other);
            if (!self) co_return;
            if (otherHardware == hardware) {
                qCInfo(coordinatorLog).noquote()
                    << QStringLiteral("leftover phone changes of %1 wait: the phone is in use under another serial")
                           .arg(hidden(serial));
                co_return;
            }
        }
    }
    // Within the phone's turn, and only while nothing of this run uses the
    // phone: a window that opened meanwhile owns the entries (its undo puts
    // them back), and a change it makes reads the phone after this.
    const PhoneStateLedger::Turn turn = co_await context_->ledger.turn(serial);
    if (!self) co_return;
    // Checked again after the turn was granted, because a window or token may have appeared while
    // this coroutine waited.
    if (windows_->contains(WindowKind::mirror, serial) || appWindows_->freeformTokens().contains(serial)) {
        qCInfo(coordinatorLog).noquote()
            << QStringLiteral("leftover phone changes of %1 wait: the phone is in use").arg(hidden(serial));
        co_return;
    }
    // The hardware id, which may be empty, goes along with the turn; the returned count is only
    // logged.
    const int count = co_await context_->ledger.restoreAll(turn, hardware);
    if (!self) co_return;
    if (count >= 1)
        qCInfo(coordinatorLog).noquote()
            << QStringLiteral("undid %1 leftover phone change(s) from a previous session").arg(count);
}

// ---- The Wi-Fi side ----

void SessionCoordinator::setWirelessPlatform(WirelessPlatform platform) { wireless_->setPlatform(std::move(platform)); }
void SessionCoordinator::startWirelessDiscovery() { wireless_->startWirelessDiscovery(); }
bool SessionCoordinator::isOnline(const QString& host) const { return wireless_->isOnline(host); }
void SessionCoordinator::didReconnect(const ReconnectSupervisor::Target& target) { wireless_->didReconnect(target); }
QCoro::Task<void> SessionCoordinator::reconnectSavedPhones() { return wireless_->reconnectSavedPhones(); }
void SessionCoordinator::reconnectNow() { wireless_->reconnectNow(); }
void SessionCoordinator::allowReconnect(const QString& serial) { wireless_->allowReconnect(serial); }
QCoro::Task<SessionCoordinator::WirelessAddress> SessionCoordinator::enableWirelessOverUSB(QString serial) {
    return wireless_->enableWirelessOverUSB(std::move(serial));
}
QCoro::Task<void> SessionCoordinator::switchToWireless(Device device) {
    return wireless_->switchToWireless(std::move(device));
}

void SessionCoordinator::setServerHealth(const DeviceMonitor::ServerHealth& health) {
    // When the tracker returns false, nothing more happens; otherwise a health of kind ok starts a
    // detached reconnect of the saved Wi-Fi phones.
    if (!status_->setServerHealth(health)) return;
    if (health.kind == DeviceMonitor::ServerHealth::Kind::ok) detach(wireless_->reconnectSavedPhones());
}

// ---- Disconnecting and adb server upkeep ----

QCoro::Task<void> SessionCoordinator::endMirror(QString serial) {
    QPointer<SessionCoordinator> self(this);
    // The window's strong reference is held across the await, so it stays alive while its session
    // stops.
    if (const std::shared_ptr<MirrorWindow> window = windows_->mirror(serial)) {
        co_await window->stopSession();
        if (!self) co_return;
        // Passing the window means it is closed only if it is still the one registered under the
        // serial; a window that replaced it during the stop is kept.
        windows_->closeMirror(serial, window);
    }
}

QCoro::Task<void> SessionCoordinator::stopMirror(Device device) {
    const QString serial = device.id;
    QPointer<SessionCoordinator> self(this);
    // Order: forget the panel, close the app windows, hand back the freeform token, then end the
    // mirror session and its window.
    launcher_->forgetPanel(serial);
    appWindows_->closeAppWindows(serial);
    co_await appWindows_->releaseFreeformToken(serial);
    if (!self) co_return;
    co_await endMirror(serial);
}

QCoro::Task<void> SessionCoordinator::disconnectWirelessDevice(Device device) {
    const QString serial = device.id;
    // Acts only on a Wi-Fi transport or a serial containing ':'. A USB device "R58M123" with
    // transport usb returns at once.
    if (device.transport != Device::Transport::wifi && !serial.contains(QLatin1Char(':'))) co_return;
    QPointer<SessionCoordinator> self(this);
    // What the user detached stays detached for the run: no Bonjour listing
    // or reconnect trigger brings it back behind their back.
    wireless_->detachHost(serial);
    if (windows_->mirror(serial)) {
        launcher_->forgetPanel(serial);
        context_->autoMirroredSerials.remove(serial);
        co_await endMirror(serial);
        if (!self) co_return;
    }
    appWindows_->closeAppWindows(serial);
    co_await appWindows_->releaseFreeformToken(serial);
    if (!self) co_return;
    if (const std::shared_ptr<WindowHandle> files = windows_->window(WindowKind::files, serial)) files->close();
    windows_->remove(WindowKind::files, serial);
    // Removed here again for the case where no mirror window existed and the branch above did not
    // run.
    context_->autoMirroredSerials.remove(serial);
    co_await wireless_->detachFromServer(serial);
}

QCoro::Task<void> SessionCoordinator::disconnectPhone(QString serial) {
    QPointer<SessionCoordinator> self(this);
    const Device device{serial, QString(), QString(), 0, Device::Transport::unknown, Device::State::online};
    co_await stopMirror(device);
    if (!self) co_return;
    co_await disconnectWirelessDevice(device);
}

// Forwards to the Wi-Fi side, which owns the adb server's restart and the mirror-server cleanup.
QCoro::Task<void> SessionCoordinator::restartAdbServer() { return wireless_->restartAdbServer(); }
QCoro::Task<void> SessionCoordinator::cleanupScrcpyServers() { return wireless_->cleanupScrcpyServers(); }

// ---- Phone apps and the desktop in windows ----

QCoro::Task<void> SessionCoordinator::launchFusionApp(Device device, InstalledApp app, QSize size,
                                                      std::optional<int> dpi, bool desktopStyle) {
    // The app and desktop window operations only forward; AppWindowLauncher owns their tables and
    // sessions.
    return appWindows_->launchFusionApp(std::move(device), std::move(app), size, dpi, desktopStyle);
}
QCoro::Task<bool> SessionCoordinator::launchFusionAppOpened(Device device, InstalledApp app, QSize size,
                                                            std::optional<int> dpi, bool desktopStyle) {
    return appWindows_->launchFusionAppOpened(std::move(device), std::move(app), size, dpi, desktopStyle);
}
QCoro::Task<void> SessionCoordinator::openDesktop(Device device, QSize size, std::optional<int> dpi) {
    return appWindows_->openDesktop(std::move(device), size, dpi);
}
QCoro::Task<void> SessionCoordinator::enterSeamlessMode(Device device) {
    return appWindows_->enterSeamlessMode(std::move(device));
}

} // namespace veltrane
