// The coordinator itself: its state, the trusted list, quit, automatic
// mirroring and the mirror start.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Coordinator/linux/NetworkPathMonitor.h"
#include "Veltrane/Core/Coordinator/linux/WakeMonitor.h"
#include "Veltrane/Core/Common/AlertPresenter.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/WindowFactory.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include "ADBKit/PhoneLedger.h"
#include "DeviceDiscovery/BLEProximityWatcher.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/UserDefaults.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(coordinatorLog, "com.sarnolt.app.coordinator")

using coordinator::hidden;

// What the retries of a failed start look at: the error's type for the two
// flags, its description for everything else.
struct StartFailure {
    bool audio = false;
    bool protocol = false;
    QString text;

    static StartFailure of(const std::exception_ptr& error) {
        StartFailure failure;
        failure.text = errorDescription(error);
        try {
            std::rethrow_exception(error);
        } catch (const SarnoltError& e) {
            failure.audio = e.kind() == SarnoltError::Kind::audioUnavailable;
            failure.protocol = e.kind() == SarnoltError::Kind::scrcpyProtocol;
        } catch (...) {
        }
        return failure;
    }
};

// The host key of a serial, or the whole serial when it yields none.
QString hostOrSelf(const QString& serial) { return SessionCoordinator::hostKey(serial).value_or(serial); }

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

SessionCoordinator::SessionCoordinator(ADBClient adb, UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger,
                                       WindowFactory& windows, CoordinatorServices& services, QObject* parent)
    : QObject(parent),
      adb_(std::move(adb)),
      defaults_(defaults),
      clock_(clock),
      ledger_(ledger),
      windows_(windows),
      services_(services),
      presentAlert_([](QMessageBox* alert) { AlertPresenter::present(alert); }) {}

SessionCoordinator::~SessionCoordinator() {
    // A window may outlive the coordinator in someone else's hands.
    for (const auto& [serial, window] : mirrorWindows_)
        if (window) window->onClosedByUser = nullptr;
}

SessionCoordinator& SessionCoordinator::shared() {
    static SessionCoordinator* coordinator =
        new SessionCoordinator(ADBClient(ADBClient::Config::local()), UserDefaults::standard(), Clock::system(),
                               PhoneLedger::shared(), WindowFactory::shared(), CoordinatorServices::shared());
    return *coordinator;
}

std::optional<QString> SessionCoordinator::hostKey(const QString& serial) {
    const QStringList pieces = serial.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    return pieces.first();
}

void SessionCoordinator::setAlertPresenter(AlertPresenterFunction present) {
    presentAlert_ = std::move(present);
    alertPresenterReplaced_ = true;
}

// ---- Trusted list ----

void SessionCoordinator::trustDevice(const QString& serial) {
    QStringList serials;
    if (const auto stored = defaults_.stored(MirrorPreferences::trustedDeviceSerials)) {
        for (const QVariant& value : *stored) {
            if (value.typeId() != QMetaType::QString) {
                // Not an array of strings: start afresh and replace it.
                serials.clear();
                break;
            }
            serials.append(value.toString());
        }
    }
    serials.append(serial);
    serials.removeDuplicates();
    defaults_.setValue(MirrorPreferences::trustedDeviceSerials, QVariant(serials).toList());
}

// ---- Quit ----

QCoro::Task<void> SessionCoordinator::shutdownEverything() {
    // Every stop and hand-back starts at once and runs beside the others;
    // then all are awaited.
    std::vector<QCoro::Task<void>> group;
    for (const auto& [serial, window] : mirrorWindows_)
        if (window) group.push_back(window->stopSession());
    for (const auto& [key, window] : fusionWindows_)
        if (window)
            if (MirrorSession* session = window->fusionMirrorSession()) group.push_back(session->stop());
    for (const auto& [serial, token] : freeformTokens_)
        if (const auto* activator = freeformActivators_.get(serial); activator && *activator)
            group.push_back((*activator)->deactivate(token));
    for (auto& task : group) co_await std::move(task);
    for (const auto& [serial, window] : mirrorWindows_)
        if (window) window->onClosedByUser = nullptr;
    mirrorWindows_.clear();
    fusionWindows_.clear();
    freeformTokens_.clear();
    freeformActivators_.clear();
}

// ---- Mirror window entries ----

void SessionCoordinator::registerMirrorWindow(const QString& serial, const std::shared_ptr<MirrorWindow>& window) {
    window->setDeviceSerial(serial);
    std::weak_ptr<MirrorWindow> weak = window;
    window->onClosedByUser = [this, serial, weak] { windowClosedByUser(serial, weak); };
    mirrorWindows_.insert(serial, window);
}

void SessionCoordinator::windowClosedByUser(QString serial, std::weak_ptr<MirrorWindow> closed) {
    const std::shared_ptr<MirrorWindow> window = closed.lock();
    if (!window) return;
    window->onClosedByUser = nullptr;
    // A window the user closed is torn down like one the program closes: its
    // stream, sound and phone-setting changes end with it, and its entry goes
    // so that automatic mirroring and the waiting window are not held off by
    // a window nobody sees. The automatic-start mark stays.
    window->close();
    if (mirrorWindows_.value(serial) == window) {
        mirrorWindows_.remove(serial);
        activePanel_.remove(serial);
    }
    // The window called us; it goes only after its call has returned.
    QTimer::singleShot(0, this, [window] {});
}

void SessionCoordinator::showMirrorWindow(MirrorWindow& window, bool userInitiated) {
    if (userInitiated)
        window.showWindow();
    else
        window.orderFront();
}

// ---- Automatic mirroring ----

void SessionCoordinator::autoMirrorIfNeeded(const QList<Device>& devices) {
    // 1. Online list.
    QList<Device> online;
    QSet<QString> onlineSerials;
    for (const Device& device : devices) {
        if (device.state != Device::State::online) continue;
        online.append(device);
        onlineSerials.insert(device.id);
    }

    // 2. Mirror windows of phones that left.
    bool usbDrop = false;
    for (const QString& serial : mirrorWindows_.keys()) {
        if (onlineSerials.contains(serial)) continue;
        qCInfo(coordinatorLog).noquote() << QStringLiteral("device %1 gone \u2014 closing Mirror").arg(hidden(serial));
        const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial);
        if (window) {
            window->onClosedByUser = nullptr;
            window->close();
        }
        mirrorWindows_.remove(serial);
        activePanel_.remove(serial);
        autoMirroredSerials_.remove(serial);
        usbWirelessSetupSerials_.remove(serial);
        if (!serial.contains(QLatin1Char(':'))) usbDrop = true;
    }

    // 3. File browsers of phones that left.
    for (const QString& serial : filesWindows_.keys()) {
        if (onlineSerials.contains(serial)) continue;
        if (const std::shared_ptr<WindowHandle> window = filesWindows_.value(serial)) window->close();
        filesWindows_.remove(serial);
    }

    // 4. The online record.
    for (const QString& serial : knownOnlineDevices_.keys()) {
        if (onlineSerials.contains(serial)) continue;
        knownOnlineDevices_.remove(serial);
        services_.provisionDeviceDidDisconnect(serial);
    }

    // 5. A USB (or Bonjour-name) phone's mirror went away.
    if (usbDrop) {
        qCInfo(coordinatorLog).noquote()
            << QStringLiteral("USB connection dropped \u2014 allowing wireless auto-mirror and reconnecting");
        autoMirroredSerials_.clear();
        detach(reconnectSavedPhones());
    }

    // 6. Real phones.
    QList<Device> real;
    for (const Device& device : online)
        if (!device.isEmulator()) real.append(device);

    // 7. Move to Wi-Fi.
    for (const Device& device : real) autoSetupWirelessIfNeeded(device);

    // 8. Services.
    services_.notificationBridgeSync(real);
    services_.batteryMonitorSync(real);
    restoreLeftovers(real);

    // 9. Hands-free lookup, once per run.
    if (!real.isEmpty() && !bluetoothCallsChecked_) {
        bluetoothCallsChecked_ = true;
        refreshBluetoothCalls();
    }

    // 10. Online record, privacy target, provisioning check.
    for (const Device& device : online) {
        knownOnlineDevices_.insert(device.id, device);
        services_.privacySetTargetPhone(device.model.isEmpty() ? device.id : device.model);
        services_.provisionCheckOnConnect(device.id);
    }

    // 11. Reconnect states of hosts that are back.
    QSet<QString> onlineHosts;
    for (const QString& serial : onlineSerials)
        if (const auto host = hostKey(serial)) onlineHosts.insert(*host);
    for (const ReconnectSupervisor::Target& target : reconnectStatus_.keys())
        if (onlineHosts.contains(target.host)) reconnectStatus_.remove(target);
    refreshConnectionStatus();

    // 12. One Wi-Fi serial per host.
    QList<Device> wifi;
    for (const Device& device : real)
        if (device.id.contains(QLatin1Char(':'))) wifi.append(device);
    std::stable_sort(wifi.begin(), wifi.end(), [this](const Device& a, const Device& b) {
        return candidateBefore(a, b, autoMirroredSerials_);
    });
    QSet<QString> seenHosts;
    QSet<QString> chosenWifi;
    for (const Device& device : wifi) {
        const auto host = hostKey(device.id);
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
    if (defaults_.value(MirrorPreferences::standbyMode)) {
        qCInfo(coordinatorLog) << "Standby mode active: skipping auto-mirror, waiting for alerts";
        return;
    }
    // 16. Automatic opening; anything but a stored false leaves it on.
    if (!defaults_.value(MirrorPreferences::autoOnConnect)) return;
    // 17. Single mirror.
    if (!mirrorWindows_.isEmpty()) return;
    // 18-19. The first candidate whose host is not yet automatically mirrored.
    for (const Device& candidate : candidates) {
        if (unverifiedAddresses_.contains(candidate.id)) continue;
        const QString host = hostOrSelf(candidate.id);
        const bool marked = std::any_of(autoMirroredSerials_.begin(), autoMirroredSerials_.end(),
                                        [&](const QString& serial) { return hostOrSelf(serial) == host; });
        if (marked) continue;
        trustDevice(candidate.id);
        autoMirroredSerials_.insert(candidate.id);
        detach(startMirror(candidate, false));
        return;
    }
}

void SessionCoordinator::syncWaitingWindow(bool hasOnlineDevice) {
    qCInfo(coordinatorLog).noquote() << QStringLiteral("syncWaiting hasOnlineDevice=%1 hadWaiting=%2 mirrorCount=%3")
                                            .arg(hasOnlineDevice ? QStringLiteral("true") : QStringLiteral("false"),
                                                 waitingController_ ? QStringLiteral("true") : QStringLiteral("false"))
                                            .arg(mirrorWindows_.size());
    if (!hasOnlineDevice && mirrorWindows_.isEmpty()) {
        if (!waitingController_) {
            try {
                waitingController_ = windows_.makeWaitingWindow();
            } catch (const std::exception&) {
                qCWarning(coordinatorLog).noquote()
                    << QStringLiteral("waiting window unavailable: %1").arg(errorDescription(std::current_exception()));
                return;
            }
            if (waitingController_) waitingController_->showWindow();
        } else if (waitingController_->hasWindow()) {
            waitingController_->makeKeyAndOrderFront();
        }
        return;
    }
    if (waitingController_) {
        if (waitingController_->hasWindow()) waitingController_->orderOut();
        waitingController_->close();
        waitingController_.reset();
    }
}

// ---- Starting a mirror window ----

QCoro::Task<void> SessionCoordinator::startMirror(Device device, bool userInitiated) {
    const QString serial = device.id;
    const QString host = hostOrSelf(serial);
    const QString hostPrefix = host + QLatin1Char(':');

    // 1. Trust, whatever follows.
    trustDevice(serial);

    // 2. In flight: the serial or another serial of its host.
    for (const QString& launching : launchingSerials_) {
        if (launching == serial || launching == host || launching.startsWith(hostPrefix)) {
            qCInfo(coordinatorLog).noquote() << QStringLiteral("startMirror already in-flight for %1").arg(hidden(serial));
            co_return;
        }
    }

    // 3. An existing window of the phone (also under another port) comes forward.
    for (const auto& [key, window] : mirrorWindows_) {
        if (key != serial && !(key.contains(QLatin1Char(':')) && key.startsWith(hostPrefix))) continue;
        if (!window) continue;
        if (window->hasWindow()) {
            if (userInitiated)
                window->makeKeyAndOrderFront();
            else
                window->orderFront();
        }
        co_return;
    }

    // 4. Automatic starts keep to one mirror window.
    if (!userInitiated && !mirrorWindows_.isEmpty()) {
        qCInfo(coordinatorLog) << "Skipping auto-mirror: a mirror window is already active";
        co_return;
    }

    // 5-7. Preparation.
    launchingSerials_.insert(serial);
    try {
        co_await adb_.shell(QStringLiteral("cmd device_state state reset"), serial);
    } catch (...) {
    }
    std::optional<DisplayInfo> picked;
    try {
        picked = co_await adb_.pickActiveDisplay(serial);
    } catch (...) {
        picked.reset();
    }
    activePanel_.insert(serial, picked ? Panel{picked->id, picked->width, picked->height, picked->rotation} : Panel{});
    const qint64 displayId = picked ? picked->id : 0;
    const QString windowName = device.model.isEmpty() ? serial : device.model;

    // 8-10. First attempt.
    std::shared_ptr<MirrorWindow> first;
    std::exception_ptr error;
    try {
        first = windows_.makeMirrorWindow(windowName);
    } catch (...) {
        error = std::current_exception();
    }
    // The window this start streams into; once it is no longer registered
    // (closed from its title bar, or dropped because its phone left), the
    // start ends quietly: nobody is waiting for it any more. The check
    // below does that ending and tells whether it did.
    std::shared_ptr<MirrorWindow> current;
    const auto endedAsWindowWentAway = [&] {
        if (!current || mirrorWindows_.value(serial) == current) return false;
        qCInfo(coordinatorLog).noquote()
            << QStringLiteral("start of %1 ended: its window went away").arg(hidden(serial));
        launchingSerials_.remove(serial);
        return true;
    };
    if (first) {
        registerMirrorWindow(serial, first);
        current = first;
        showMirrorWindow(*first, userInitiated);
        try {
            co_await launchSession(device, displayId, first, true);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            launchingSerials_.remove(serial);
            co_return;
        }
        if (endedAsWindowWentAway()) co_return;
    }
    const StartFailure failure = StartFailure::of(error);

    if (failure.audio || failure.protocol) {
        // 11. Once more without sound, in the same window.
        if (first) {
            const QString reason =
                failure.audio ? QStringLiteral("audio unavailable") : QStringLiteral("scrcpy protocol error");
            qCWarning(coordinatorLog).noquote()
                << QStringLiteral("%1 for %2 \u2014 retrying without audio").arg(hidden(reason), hidden(serial));
            co_await first->stopSession();
            std::exception_ptr retryError;
            try {
                co_await launchSession(device, displayId, first, false);
            } catch (...) {
                retryError = std::current_exception();
            }
            if (!retryError) {
                qCInfo(coordinatorLog).noquote() << QStringLiteral("mirror started without audio for %1").arg(hidden(serial));
                launchingSerials_.remove(serial);
                co_return;
            }
            qCWarning(coordinatorLog).noquote()
                << QStringLiteral("audio-disabled retry also failed for %1: %2")
                       .arg(hidden(serial), hidden(errorDescription(retryError)));
            if (endedAsWindowWentAway()) co_return;
        }
    } else if (failure.text.contains(QStringLiteral("display")) || failure.text.contains(QStringLiteral("short read"))
               || failure.text.contains(QStringLiteral("scrcpy"))) {
        // 12. Display 0, in a new window.
        qCWarning(coordinatorLog).noquote() << QStringLiteral("launch failed for %1: %2. Retrying with displayId=0...")
                                                   .arg(hidden(serial), hidden(failure.text));
        activePanel_.remove(serial);
        if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial)) {
            window->onClosedByUser = nullptr;
            window->close();
        }
        mirrorWindows_.remove(serial);
        std::shared_ptr<MirrorWindow> second;
        try {
            second = windows_.makeMirrorWindow(windowName);
        } catch (...) {
        }
        current = second;
        if (second) {
            registerMirrorWindow(serial, second);
            showMirrorWindow(*second, userInitiated);
            bool started = true;
            try {
                co_await launchSession(device, 0, second, true);
            } catch (...) {
                started = false;
            }
            if (started) {
                launchingSerials_.remove(serial);
                co_return;
            }
            if (endedAsWindowWentAway()) co_return;
        }
    }

    // 13. A phone that is briefly away: wait, then once more into the window
    // registered for it, its half-started session stopped first.
    if (failure.text.contains(QStringLiteral("not found")) || failure.text.contains(QStringLiteral("device offline"))) {
        qCWarning(coordinatorLog).noquote() << QStringLiteral("device %1 temporarily unavailable (%2) \u2014 retrying in 1.5s")
                                                   .arg(hidden(serial), hidden(failure.text));
        co_await clock_.sleep(std::chrono::milliseconds(1500));
        if (endedAsWindowWentAway()) co_return;
        if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial)) {
            const Panel* panel = activePanel_.get(serial);
            const qint64 retryDisplay = panel ? panel->id : 0;
            co_await window->stopSession();
            std::exception_ptr retryError;
            try {
                co_await launchSession(device, retryDisplay, window, true);
            } catch (...) {
                retryError = std::current_exception();
            }
            if (!retryError) {
                qCInfo(coordinatorLog).noquote() << QStringLiteral("retry succeeded for %1").arg(hidden(serial));
                launchingSerials_.remove(serial);
                co_return;
            }
            qCWarning(coordinatorLog).noquote() << QStringLiteral("retry also failed for %1: %2")
                                                       .arg(hidden(serial), hidden(errorDescription(retryError)));
            if (endedAsWindowWentAway()) co_return;
        }
    }

    // 14. Give up: the window goes and the user is told why.
    if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial)) {
        window->onClosedByUser = nullptr;
        window->close();
    }
    mirrorWindows_.remove(serial);
    autoMirroredSerials_.remove(serial);
    presentAlert_(makeFailureAlert(device, windowName, failure.text));
    launchingSerials_.remove(serial);
}

QString SessionCoordinator::failureAlertText(const Device& device, const QString& windowName, const QString& errorText) {
    return QStringList{
        QStringLiteral("Device: ") + windowName,
        QStringLiteral("SDK: ") + QString::number(device.androidSDK),
        QStringLiteral("State: ") + Device::rawValue(device.state),
        QStringLiteral("Transport: ") + Device::rawValue(device.transport),
        QString(),
        QStringLiteral("If you see a protocol error, try:"),
        QStringLiteral("1. Go to Settings \u2192 Advanced"),
        QStringLiteral("2. Click \"Clean up old helper files\""),
        QStringLiteral("3. Reconnect the device"),
        QString(),
        QStringLiteral("Error: ") + errorText,
    }
        .join(QLatin1Char('\n'));
}

QMessageBox* SessionCoordinator::makeFailureAlert(const Device& device, const QString& windowName,
                                                  const QString& errorText) {
    auto* alert = new QMessageBox();
    alert->setIcon(QMessageBox::Warning);
    alert->setText(QStringLiteral("Failed to start Mirror"));
    alert->setInformativeText(failureAlertText(device, windowName, errorText));
    alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    return alert;
}

} // namespace veltrane
