#pragma once

#include "DeviceDiscovery/ConnectionStatus.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "DeviceDiscovery/ReconnectSupervisor.h"
#include "Veltrane/Core/Common/OrderedDict.h"

#include <QObject>

namespace veltrane {

class CoordinatorContext;

// The one connection status of the menu bar, resolved from the adb server's
// health, the first online phone and the reconnect attempts of the Wi-Fi
// phones. Main thread only.
class ConnectionStatusTracker : public QObject {
    Q_OBJECT
public:
    explicit ConnectionStatusTracker(const CoordinatorContext& context, QObject* parent = nullptr);

    // Changes only through refresh(); changed fires only when it differs.
    const ConnectionStatus& status() const { return status_; }
    void refresh();

    const DeviceMonitor::ServerHealth& serverHealth() const { return serverHealth_; }
    // Keeps the server's health and refreshes; false when it is the same.
    bool setServerHealth(const DeviceMonitor::ServerHealth& health);

    // Each Wi-Fi phone being reconnected and how far it got.
    const OrderedDict<ReconnectSupervisor::Target, ReconnectSupervisor::Status>& reconnects() const {
        return reconnects_;
    }
    void setReconnect(const ReconnectSupervisor::Target& target, ReconnectSupervisor::Status status);
    void forgetReconnect(const ReconnectSupervisor::Target& target);
    void clearReconnects();

signals:
    void changed(const veltrane::ConnectionStatus& status);

private:
    const CoordinatorContext& context_;
    ConnectionStatus status_;
    DeviceMonitor::ServerHealth serverHealth_;
    OrderedDict<ReconnectSupervisor::Target, ReconnectSupervisor::Status> reconnects_;
};

} // namespace veltrane
