/*
 * Derives the menu bar's connection status from three inputs: the ADB server's health, an online
 * phone's name and the reconnect supervisor's state for each host. Each kind is then given a
 * translated title, an optional detail and a symbol name.
 */
#include "DeviceDiscovery/ConnectionStatus.h"

#include <QCoreApplication>

namespace veltrane {

namespace {

// Translates under the context "ConnectionStatus", with the English text as the lookup key.
QString tr(const char* text) { return QCoreApplication::translate("ConnectionStatus", text); }

} // namespace

ConnectionStatus ConnectionStatus::resolve(const DeviceMonitor::ServerHealth& serverHealth,
                                           const std::optional<QString>& onlineName,
                                           const QList<ReconnectEntry>& reconnect) {
    using Health = DeviceMonitor::ServerHealth::Kind;
    using Status = ReconnectSupervisor::Status::Kind;
    if (serverHealth.kind == Health::restarting) return adbRestarting();
    if (serverHealth.kind == Health::failed) return adbProblem(serverHealth.message);
    if (onlineName) return connected(*onlineName);
    // There are two passes, so a retrying host anywhere in the list wins over a given-up one
    // listed before it; within a pass, the first host in list order is named. For example, [(a,
    // gaveUp), (b, retrying)] gives reconnecting(b).
    for (const auto& [host, status] : reconnect)
        if (status.kind == Status::retrying) return reconnecting(host);
    for (const auto& [host, status] : reconnect)
        if (status.kind == Status::gaveUp) return needsCable(host);
    return idle();
}

QString ConnectionStatus::title() const {
    switch (kind) {
    case Kind::connected: return tr("Connected — %1").arg(payload);
    case Kind::reconnecting: return tr("Reconnecting to %1…").arg(payload);
    case Kind::needsCable: return tr("Phone not reachable");
    case Kind::adbProblem: return tr("Connection service isn't responding");
    case Kind::idle: return tr("No phone connected");
    case Kind::adbRestarting: return tr("Restarting the connection service…");
    }
    return {};
}

std::optional<QString> ConnectionStatus::detail() const {
    switch (kind) {
    case Kind::needsCable:
        return tr("Wake the phone and join the same Wi-Fi. If it was restarted, plug it in with USB once.");
    case Kind::adbProblem: return payload; // as the server health carried it
    default: return std::nullopt;
    }
}

QString ConnectionStatus::symbol() const {
    switch (kind) {
    case Kind::connected:
    case Kind::idle: return QStringLiteral("display.and.smartphone");
    case Kind::reconnecting:
    case Kind::adbRestarting: return QStringLiteral("arrow.triangle.2.circlepath");
    case Kind::needsCable:
    case Kind::adbProblem: return QStringLiteral("exclamationmark.triangle");
    }
    return {};
}

} // namespace veltrane
