/*
 * Keeps the menu bar's connection status as one value, resolved from the server health and the
 * reconnect table held here and the first phone in the context's online list. refresh() recomputes
 * it and emits changed only when the result differs. setServerHealth refreshes by itself, but the
 * reconnect setters only edit the table, so callers must call refresh() after them.
 */
#include "Veltrane/Core/Coordinator/ConnectionStatusTracker.h"

#include "Veltrane/Core/Coordinator/CoordinatorContext.h"

namespace veltrane {

ConnectionStatusTracker::ConnectionStatusTracker(const CoordinatorContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

void ConnectionStatusTracker::refresh() {
    std::optional<QString> name;
    if (!context_.knownOnlineDevices.isEmpty()) {
        const Device& first = context_.knownOnlineDevices.begin()->second;
        // The model is copied before the replace, so the stored device keeps its own text:
        // "Pixel_7" shows as "Pixel 7", and an empty model falls back to the serial.
        name = first.model.isEmpty() ? first.id : QString(first.model).replace(QLatin1Char('_'), QLatin1Char(' '));
    }
    QList<ConnectionStatus::ReconnectEntry> reconnect;
    for (const auto& [target, status] : reconnects_) reconnect.append({target.host, status});
    const ConnectionStatus resolved = ConnectionStatus::resolve(serverHealth_, name, reconnect);
    if (resolved == status_) return;
    status_ = resolved;
    emit changed(status_);
}

bool ConnectionStatusTracker::setServerHealth(const DeviceMonitor::ServerHealth& health) {
    if (health == serverHealth_) return false;
    serverHealth_ = health;
    refresh();
    return true;
}

void ConnectionStatusTracker::setReconnect(const ReconnectSupervisor::Target& target,
                                           ReconnectSupervisor::Status status) {
    reconnects_.insert(target, status);
}

void ConnectionStatusTracker::forgetReconnect(const ReconnectSupervisor::Target& target) { reconnects_.remove(target); }

void ConnectionStatusTracker::clearReconnects() { reconnects_.clear(); }

} // namespace veltrane
