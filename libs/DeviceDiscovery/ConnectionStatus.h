#pragma once

#include "DeviceDiscovery/DeviceMonitor.h"
#include "DeviceDiscovery/ReconnectSupervisor.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace veltrane {

// The menu bar's one line about the link to the phones, with its texts and
// its symbol. A plain value; resolve() is the rule that derives it.
struct ConnectionStatus {
    enum class Kind { connected, reconnecting, needsCable, adbProblem, idle, adbRestarting };
    Kind kind = Kind::idle;
    // The phone name, host or message the case carries; empty for the others.
    QString payload;

    static ConnectionStatus connected(QString name) { return {Kind::connected, std::move(name)}; }
    static ConnectionStatus reconnecting(QString host) { return {Kind::reconnecting, std::move(host)}; }
    static ConnectionStatus needsCable(QString host) { return {Kind::needsCable, std::move(host)}; }
    static ConnectionStatus adbProblem(QString message) { return {Kind::adbProblem, std::move(message)}; }
    static ConnectionStatus idle() { return {Kind::idle, {}}; }
    static ConnectionStatus adbRestarting() { return {Kind::adbRestarting, {}}; }

    using ReconnectEntry = std::pair<QString, ReconnectSupervisor::Status>;

    // First match wins: a restarting server, a failed server, an online
    // phone, a retrying target, a target given up on, else idle.
    static ConnectionStatus resolve(const DeviceMonitor::ServerHealth& serverHealth,
                                    const std::optional<QString>& onlineName, const QList<ReconnectEntry>& reconnect);

    // Localized through the application's translations, English as the key.
    QString title() const;
    std::optional<QString> detail() const;
    // A symbol name of the icon set.
    QString symbol() const;

    bool operator==(const ConnectionStatus&) const = default;
};

} // namespace veltrane
