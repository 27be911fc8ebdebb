#pragma once

#include <QDBusConnection>
#include <QObject>

#include <memory>

namespace veltrane {

// Tells when the computer wakes from sleep.
class WakeMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WakeMonitor() override;

    virtual void start() = 0;

    // systemd-logind's PrepareForSleep(false) on the system bus. Without
    // logind or a system bus it logs that once and never fires.
    static std::unique_ptr<WakeMonitor> makeSystem();
    // The same over a given bus (tests use a private one).
    static std::unique_ptr<WakeMonitor> makeLogind(QDBusConnection bus);

signals:
    void didWake();
};

} // namespace veltrane
