// Connection status, the online test, the reconnect hand-back and the
// leftover phone settings.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "SharedModels/DetachedTask.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"

#include "ADBKit/PhoneStateLedger.h"

#include <QLoggingCategory>
#include <QPointer>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(statusLog, "com.sarnolt.app.coordinator")

bool isHostOrOnHost(const QString& serial, const QString& host) {
    return serial == host || serial.startsWith(host + QLatin1Char(':'));
}

// Drops any error. The parameters are taken by value so the detached coroutine does not depend on
// the caller's objects.
QCoro::Task<void> ignoreShell(ADBClient adb, QString command, QString serial) {
    try {
        co_await adb.shell(std::move(command), std::move(serial));
    } catch (...) {
    }
}

} // namespace

void SessionCoordinator::refreshConnectionStatus() {
    std::optional<QString> name;
    if (!knownOnlineDevices_.isEmpty()) {
        // Uses the first online device in map order. Its model is shown with underscores as
        // spaces, or its serial when the model is empty.
        const Device& first = knownOnlineDevices_.begin()->second;
        name = first.model.isEmpty() ? first.id : QString(first.model).replace(QLatin1Char('_'), QLatin1Char(' '));
    }
    QList<ConnectionStatus::ReconnectEntry> reconnect;
    for (const auto& [target, status] : reconnectStatus_) reconnect.append({target.host, status});
    const ConnectionStatus resolved = ConnectionStatus::resolve(serverHealth_, name, reconnect);
    // Emits only on a real change.
    if (resolved == connectionStatus_) return;
    connectionStatus_ = resolved;
    emit connectionStatusChanged(connectionStatus_);
}

bool SessionCoordinator::isOnline(const QString& host) const {
    // Only phones that are listed online or have a window count: an
    // automatic-start mark outlives its phone and would keep the host from
    // ever being reconnected.
    for (const QString& serial : knownOnlineDevices_.keys())
        if (isHostOrOnHost(serial, host)) return true;
    for (const QString& serial : mirrorWindows_.keys())
        if (isHostOrOnHost(serial, host)) return true;
    return false;
}

// Turns adb over Wi-Fi back on in the background, and ignores any failure.
void SessionCoordinator::didReconnect(const ReconnectSupervisor::Target& target) {
    const QString address = target.address();
    trustDevice(address);
    qCInfo(statusLog).noquote() << QStringLiteral("Reconnected %1").arg(address);
    detach(ignoreShell(adb_, QStringLiteral("settings put global adb_wifi_enabled 1"), address));
}

// An empty or failed reply gives nullopt.
QCoro::Task<std::optional<QString>> SessionCoordinator::hardwareID(QString serial) {
    try {
        const QString output = (co_await adb_.shell(QStringLiteral("getprop ro.serialno"), serial)).trimmed();
        if (output.isEmpty()) co_return std::nullopt;
        co_return output;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Each serial is checked once for the life of the coordinator, even when it is skipped because a
// mirror window or freeform token is using it.
void SessionCoordinator::restoreLeftovers(const QList<Device>& devices) {
    for (const Device& device : devices) {
        const QString serial = device.id;
        if (ledgerChecked_.contains(serial)) continue;
        ledgerChecked_.insert(serial);
        if (mirrorWindows_.contains(serial) || freeformTokens_.contains(serial)) continue;
        detach(restoreLeftoversOf(serial));
    }
}

QCoro::Task<void> SessionCoordinator::restoreLeftoversOf(QString serial) {
    QPointer<SessionCoordinator> self(this);
    const std::optional<QString> hardware = co_await hardwareID(serial);
    if (!self) co_return;
    // Without a hardware id the cross-serial comparison is skipped and the restore goes ahead.
    if (hardware) {
        // The same phone may be in use under another serial (USB and Wi-Fi):
        // its entries then belong to the feature using it there.
        QStringList inUse = mirrorWindows_.keys();
        for (const QString& other : freeformTokens_.keys())
            if (!inUse.contains(other)) inUse.append(other);
        for (const QString& other : inUse) {
            if (other == serial) continue;
            // Asks each other phone in turn. An other serial that fails to answer gives nullopt
            // and never matches.
            const std::optional<QString> otherHardware = co_await hardwareID(other);
            if (!self) co_return;
            if (otherHardware == hardware) {
                qCInfo(statusLog).noquote()
                    << QStringLiteral("leftover phone changes of %1 wait: the phone is in use under another serial")
                           .arg(coordinator::hidden(serial));
                co_return;
            }
        }
    }
    // The ledger gets the hardware id, possibly nullopt, as well as the serial, and logs only when
    // at least one change was undone.
    const int count = co_await ledger_.restoreAll(serial, hardware);
    if (!self) co_return;
    if (count >= 1)
        qCInfo(statusLog).noquote()
            << QStringLiteral("undid %1 leftover phone change(s) from a previous session").arg(count);
}

} // namespace veltrane
