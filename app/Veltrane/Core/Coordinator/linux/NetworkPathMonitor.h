#pragma once

#include <QObject>

#include <memory>

namespace veltrane {

// Tells when the computer's network becomes usable, so saved Wi-Fi phones
// can be brought back. `pathSatisfied` fires for the first report after
// start() when the network is usable then, and for every later change to a
// usable state.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NetworkPathMonitor() override;

    virtual void start() = 0;

    // The system's monitor: Qt's network information (NetworkManager here).
    // Without a backend it logs that once and never fires.
    static std::unique_ptr<NetworkPathMonitor> makeSystem();

signals:
    void pathSatisfied();
};

} // namespace veltrane
