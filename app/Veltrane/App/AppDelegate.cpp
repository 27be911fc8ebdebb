/*
 * Drives the program's start-up, reopen and quit through the Services interface. Launch starts the
 * services once and schedules the stale-server sweep after sweepDelay. The monitor's published
 * health and device lists are compared with the last values and handed on in queued calls, and the
 * first list also releases a sweep that was waiting for it. Quit races the coordinator's shutdown
 * against quitBound and calls terminate only once. The shared alive_ flag stops a late shutdown
 * from answering after the delegate is gone.
 */
#include "Veltrane/App/AppDelegate.h"

#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(lcApp, "com.sarnolt.app.delegate")

} // namespace

AppDelegate::Services::~Services() = default;

AppDelegate::AppDelegate(Services& services, Clock& clock, QObject* parent)
    : QObject(parent), services_(services), clock_(clock), alive_(std::make_shared<bool>(true)) {}

// Cleared here because the detached shutdown task holds this same flag and must not call terminate
// once the delegate is destroyed.
AppDelegate::~AppDelegate() { *alive_ = false; }

void AppDelegate::applicationDidFinishLaunching() {
    // A second call returns at once, so no service is started twice.
    if (launched_) return;
    launched_ = true;
    // Notification permission is asked for only when the program runs installed.
    if (services_.runsInstalled()) services_.requestNotificationPermission();
    services_.startMonitor();
    services_.startMediaBridge();
    services_.refreshHandsFree();
    services_.startWirelessDiscovery();
    services_.startGameControllers();
    services_.startPrivacyMonitoring();
    // Detached so launch returns at once; the task itself waits out sweepDelay.
    detach(sweepTask(this));
    // Steps 10 and 11 are the program's connections of the monitor's signals
    // to serverHealthPublished and devicesPublished, made right after this.
}

QCoro::Task<void> AppDelegate::sweepTask(AppDelegate* self) {
    QPointer<AppDelegate> guard(self);
    co_await self->clock_.sleep(sweepDelay);
    // The delegate may have been destroyed during the sleep; the guard ends the task before `self`
    // is touched.
    if (!guard) co_return;
    // The sweep is of the phones at start-up: on a machine slow to list them
    // it waits for their list, whose own mirror sessions open first.
    if (!self->listHandled_) {
        // devicesPublished sees this flag and starts the sweep from its queued call once the first
        // list has been handed on.
        self->sweepWaitsForList_ = true;
        co_return;
    }
    co_await sweep(self);
}

QCoro::Task<void> AppDelegate::sweep(AppDelegate* self) {
    QPointer<AppDelegate> guard(self);
    // Checked after the delay rather than at launch, so a window opened meanwhile, for example by
    // auto-mirroring the first list, skips the sweep.
    if (self->services_.hasSessionWindows()) {
        qCInfo(lcApp) << "a session window opened during start-up; no stale-server sweep";
        emit self->sweepFinished(false);
        co_return;
    }
    try {
        co_await self->services_.sweepStaleScrcpyServers();
    } catch (...) {
        // The sweep ignores its phones' failures; nothing else can fail here.
    }
    // Emitted through the guard, since the delegate may be gone after the awaited sweep.
    if (guard) emit guard->sweepFinished(true);
}

void AppDelegate::serverHealthPublished(const DeviceMonitor::ServerHealth& health) {
    // Two equal health reports in a row queue only one setServerHealth call; the second returns
    // here.
    if (lastHealth_ && *lastHealth_ == health) return;
    lastHealth_ = health;
    // Handed on after the monitor's own notification has returned, in order.
    QMetaObject::invokeMethod(
        this, [this, health] { services_.setServerHealth(health); }, Qt::QueuedConnection);
}

void AppDelegate::devicesPublished(const QList<Device>& devices) {
    if (lastDevices_ && *lastDevices_ == devices) return;
    lastDevices_ = devices;
    QMetaObject::invokeMethod(
        this,
        [this, devices] {
            services_.autoMirrorIfNeeded(devices);
            services_.updatePhotoDrop(devices);
            // Set only inside the queued call, after auto-mirroring has seen the list, so a
            // waiting sweep starts after any mirror it opened.
            listHandled_ = true;
            if (sweepWaitsForList_) {
                sweepWaitsForList_ = false;
                detach(sweep(this));
            }
        },
        Qt::QueuedConnection);
}

// If a window is showing, nothing happens. Otherwise the first mirror window comes forward, else
// the first online device starts mirroring in a queued call, else the application is activated and
// the waiting window is synced as having no online device.
void AppDelegate::reopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) return;
    if (services_.bringFirstMirrorWindowForward()) return;
    for (const Device& device : services_.devices()) {
        if (device.state != Device::State::online) continue;
        QMetaObject::invokeMethod(
            this, [this, device] { detach(services_.startMirror(device, true)); }, Qt::QueuedConnection);
        return;
    }
    services_.activateApplication();
    services_.syncWaitingWindow(false);
}

void AppDelegate::applicationShouldTerminate(std::function<void()> terminate) {
    // terminating_ is never reset, so every request after the first is ignored, even after
    // terminate has run.
    if (terminating_) return;
    terminating_ = true;
    // Shared by the timer and the shutdown task, so whichever comes first calls terminate. For
    // example, if shutdown takes 7000 ms, the timer answers at 5000 ms and the task's later call
    // finds answered already set.
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, terminate = std::move(terminate)] {
        if (*answered) return;
        *answered = true;
        terminate();
    };
    clock_.singleShot(quitBound, this, [answer] {
        qCWarning(lcApp) << "sessions did not stop within" << quitBound.count() << "ms; quitting anyway";
        answer();
    });
    detach([](Services& services, std::shared_ptr<bool> alive, std::function<void()> answer) -> QCoro::Task<void> {
        try {
            co_await services.shutdownEverything();
        } catch (const std::exception& e) {
            qCWarning(lcApp) << "shutdown failed:" << e.what();
        } catch (...) {
            qCWarning(lcApp) << "shutdown failed";
        }
        // alive_ is passed in by value, so this check still reads the flag after the delegate has
        // been destroyed.
        if (*alive) answer();
    }(services_, alive_, answer));
}

} // namespace veltrane
