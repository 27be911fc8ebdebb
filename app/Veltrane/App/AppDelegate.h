#pragma once

#include "DeviceDiscovery/DeviceMonitor.h"
#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;

// The program's start-up, reopen and quit. It starts the long-lived services
// in their fixed order, hands the device monitor's server health and device
// lists on to the session coordinator (each in a queued call of its own, a
// value equal to the one before dropped), sweeps mirror servers an earlier
// run left behind, and holds the quit back until every session stopped.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What the delegate starts and drives; the program's own reach the
    // shared services, tests record the calls.
    class Services {
    public:
        virtual ~Services();
        virtual bool runsInstalled() const = 0;
        virtual void requestNotificationPermission() = 0;
        virtual void startMonitor() = 0;
        virtual void startMediaBridge() = 0;
        virtual void refreshHandsFree() = 0;
        virtual void startWirelessDiscovery() = 0;
        virtual void startGameControllers() = 0;
        virtual void startPrivacyMonitoring() = 0;
        // Whether the coordinator holds any mirror or app window.
        virtual bool hasSessionWindows() const = 0;
        virtual QCoro::Task<void> sweepStaleScrcpyServers() = 0;
        virtual void setServerHealth(const DeviceMonitor::ServerHealth& health) = 0;
        virtual void autoMirrorIfNeeded(const QList<Device>& devices) = 0;
        virtual void updatePhotoDrop(const QList<Device>& devices) = 0;
        virtual QCoro::Task<void> shutdownEverything() = 0;
        // Reopen: the first mirror window of the window list is made key and
        // brought front; false when there is none.
        virtual bool bringFirstMirrorWindowForward() = 0;
        virtual QCoro::Task<void> startMirror(Device device, bool userInitiated) = 0;
        virtual void syncWaitingWindow(bool hasOnlineDevice) = 0;
        virtual void activateApplication() = 0;
        virtual QList<Device> devices() const = 0;
    };

    static constexpr std::chrono::milliseconds sweepDelay{1500};
    // A session stop that hangs does not keep the program from ending.
    static constexpr std::chrono::milliseconds quitBound{5000};

    AppDelegate(Services& services, Clock& clock, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Steps 2 to 11 of the start-up; once.
    void applicationDidFinishLaunching();
    // The monitor's published values; the program connects its signals here.
    void serverHealthPublished(const DeviceMonitor::ServerHealth& health);
    void devicesPublished(const QList<Device>& devices);

    // The program was opened again (a second launch without URLs, a click
    // on its launcher) and shows no window of its own.
    void reopen(bool hasVisibleWindows);

    // Awaits the coordinator's shutdown (at most quitBound), then calls
    // `terminate` once. A second request while one runs is ignored.
    void applicationShouldTerminate(std::function<void()> terminate);
    bool isTerminating() const { return terminating_; }

signals:
    // The sweep ran (true) or was skipped because a window opened (false).
    void sweepFinished(bool swept);

private:
    static QCoro::Task<void> sweepTask(AppDelegate* self);
    static QCoro::Task<void> sweep(AppDelegate* self);

    Services& services_;
    Clock& clock_;
    bool launched_ = false;
    bool terminating_ = false;
    std::optional<DeviceMonitor::ServerHealth> lastHealth_;
    std::optional<QList<Device>> lastDevices_;
    // The first device list has been handed to the sessions.
    bool listHandled_ = false;
    // The sweep's time came before that list did.
    bool sweepWaitsForList_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace veltrane
