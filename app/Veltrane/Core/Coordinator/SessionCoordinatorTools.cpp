// The phone's tool windows (files, logcat, camera) and what the companion,
// the calls and the desktop notifications ask of the coordinator.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Notifications/BridgePreferences.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PhoneWindows.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"

#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/UserDefaults.h"

#include <QLoggingCategory>
#include <QPointer>

#include <chrono>

namespace veltrane {

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(toolsLog, "com.sarnolt.app.coordinator")

} // namespace

// Trusts the phone first, so it stays trusted even when the window below cannot be made. An
// already open files window for this serial is only brought forward; otherwise a new one is made
// and shown. A failure to make it is logged and leaves nothing on screen.
void SessionCoordinator::openFiles(const Device& device) {
    const QString serial = device.id;
    trustDevice(serial);
    if (windows_->raise(WindowKind::files, serial)) return;
    std::shared_ptr<WindowHandle> window;
    try {
        window = context_->windows.make(WindowRequest{.kind = WindowKind::files, .phone = serial, .device = &device});
    } catch (...) {
        qCWarning(toolsLog).noquote() << QStringLiteral("files window unavailable: %1")
                                             .arg(errorDescription(std::current_exception()));
        return;
    }
    windows_->show(WindowKind::files, serial, window);
}

// Unlike openFiles and openCamera, this does not trust the phone. A window already open for the
// serial is raised. If that window is a LogcatWindow whose stream has stopped, the stream is
// restarted instead of a second window being made.
void SessionCoordinator::openLogcat(const Device& device) {
    const QString serial = device.id;
    if (const std::shared_ptr<WindowHandle> open = windows_->raise(WindowKind::logcat, serial)) {
        if (auto logcat = std::dynamic_pointer_cast<LogcatWindow>(open); logcat && !logcat->isRunning()) {
            logcat->stop();
            logcat->start();
        }
        return;
    }
    std::shared_ptr<LogcatWindow> window;
    try {
        window = context_->windows.make<LogcatWindow>(
            WindowRequest{.kind = WindowKind::logcat, .phone = serial, .device = &device});
    } catch (...) {
        qCWarning(toolsLog).noquote() << QStringLiteral("logcat window unavailable: %1")
                                             .arg(errorDescription(std::current_exception()));
        return;
    }
    windows_->show(WindowKind::logcat, serial, window);
}

QCoro::Task<void> SessionCoordinator::openCamera(Device device) {
    const QString serial = device.id;
    trustDevice(serial);
    if (windows_->raise(WindowKind::camera, serial)) co_return;
    std::shared_ptr<CameraWindow> window;
    try {
        // The request holds a pointer to this local, which ends with the try block, so the pointer
        // is only good during the make call.
        const ScrcpyServerLauncher::Resources resources = ResourceLocator::scrcpyResources();
        window = context_->windows.make<CameraWindow>(WindowRequest{
            .kind = WindowKind::camera, .phone = serial, .adb = &context_->adb, .resources = &resources});
    } catch (...) {
        const QString failure = errorDescription(std::current_exception());
        qCWarning(toolsLog).noquote() << QStringLiteral("Failed to open studio camera: %1")
                                             .arg(coordinator::hidden(failure));
        // The camera streams through the mirror server: without it the user
        // is told, as every other start tells.
        if (ResourceLocator::isMissingServer(failure)) launcher_->presentFailure(serial, ResourceLocator::missingServerAlert());
        co_return;
    }
    // The pointers are guarded because the close hook may run after the phone windows are gone.
    // The camera window is held only weakly so its own hook does not keep it alive.
    QPointer<PhoneWindows> windows(windows_.get());
    std::weak_ptr<CameraWindow> weak = window;
    window->onWindowClosed = [windows, serial, weak] {
        // The entry is removed only if it is still this window, so an old camera window closing
        // cannot drop a newer one registered for the same serial.
        if (windows && windows->window(WindowKind::camera, serial) == weak.lock())
            windows->remove(WindowKind::camera, serial);
    };
    // The close hook is set before the window is registered and shown, and the stream starts only
    // once the window is on screen.
    windows_->insert(WindowKind::camera, serial, window);
    window->showWindow();
    co_await window->restartCamera();
}

void SessionCoordinator::refreshBluetoothCalls() {
    // Looked at once the device-list pass that asks for it has recorded the
    // online phones; before that the first phone of the run is never seen.
    QPointer<SessionCoordinator> self(this);
    // Queued so the look-up runs on a later turn of the event loop; the guard skips it if the
    // coordinator is gone by then.
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->lookUpPhoneNames(); }, Qt::QueuedConnection);
}

void SessionCoordinator::lookUpPhoneNames() {
    // Only the phone's own names: the computer's other paired devices
    // (headphones, keyboards) would otherwise match themselves.
    if (context_->knownOnlineDevices.isEmpty()) {
        context_->services.handsFreeRefresh({});
        return;
    }
    // Only the first of knownOnlineDevices' values is used, so with several phones online just
    // that one's names are looked up.
    const Device device = context_->knownOnlineDevices.values().first();
    QPointer<SessionCoordinator> self(this);
    // self and device are coroutine parameters, not captures, so they are copied into the frame
    // and outlive the temporary lambda once detach takes the task.
    detach([](QPointer<SessionCoordinator> self, Device device) -> QCoro::Task<void> {
        const QString adb = self->context_->adbBinary();
        Clock& clock = self->context_->clock;
        const QStringList deviceName{QStringLiteral("-s"), device.id, QStringLiteral("shell"), QStringLiteral("settings"),
                                     QStringLiteral("get"), QStringLiteral("global"), QStringLiteral("device_name")};
        const QStringList bluetoothName{QStringLiteral("-s"),       device.id,           QStringLiteral("shell"),
                                        QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("secure"),
                                        QStringLiteral("bluetooth_name")};
        // The two settings reads run one after the other, and self is checked after each wait
        // because the coordinator may be destroyed meanwhile.
        const AdbProcess::Result first = co_await AdbProcess::run(adb, deviceName, 30.0, clock);
        if (!self) co_return;
        const AdbProcess::Result second = co_await AdbProcess::run(adb, bluetoothName, 30.0, clock);
        if (!self) co_return;
        QStringList names;
        // Keeps device_name, bluetooth_name and model in that order, dropping empty text, the
        // literal "null" and repeats: "Pixel", "Pixel", "Pixel 7" gives ["Pixel", "Pixel 7"].
        for (const QString& name : {first.stdout, second.stdout, device.model})
            if (!name.isEmpty() && name != QLatin1String("null") && !names.contains(name)) names << name;
        self->context_->services.handsFreeRefresh(names);
    }(self, device));
}

void SessionCoordinator::incomingCall(const QString& serial) {
    // Nothing happens when a mirror window is already open for the serial or the phone is not
    // listed online.
    if (windows_->contains(WindowKind::mirror, serial)) return;
    if (!context_->knownOnlineDevices.contains(serial)) return;
    detach(startMirror(context_->knownOnlineDevices.value(serial), false));
}

void SessionCoordinator::notificationArrived(const QString& serial) {
    if (context_->defaults.value(MirrorPreferences::openOnNotification)) incomingCall(serial);
}

void SessionCoordinator::showGlobalToast(const QString& text, const std::optional<QString>& serial) {
    windows_->showToast(text, serial);
}

QCoro::Task<void> SessionCoordinator::handleNotificationAction(QString serial, std::optional<QString> key,
                                                               std::optional<QString> package) {
    QPointer<SessionCoordinator> self(this);
    // There are three ways to reach a woken phone. An open mirror window is brought forward and
    // woken. An online phone gets a new mirror window first. Any other serial gets a shell command
    // over adb whose failure is ignored, so the open step below still runs.
    if (const std::shared_ptr<MirrorWindow> window = windows_->mirror(serial)) {
        if (window->hasWindow()) window->makeKeyAndOrderFront();
        co_await window->wakeAndUnlockAsync(false);
    } else if (context_->knownOnlineDevices.contains(serial)) {
        co_await startMirror(context_->knownOnlineDevices.value(serial), true);
        if (!self) co_return;
        if (const std::shared_ptr<MirrorWindow> opened = windows_->mirror(serial)) {
            if (opened->hasWindow()) opened->makeKeyAndOrderFront();
            co_await opened->wakeAndUnlockAsync(false);
        }
    } else {
        try {
            co_await context_->adb.shell(QStringLiteral("input keyevent 224 && wm dismiss-keyguard"), serial);
        } catch (...) {
        }
    }
    if (!self) co_return;
    // Anything but a stored false lets the click open what was tapped.
    if (!context_->defaults.value(BridgePreferences::openAppOnClick)) co_return;
    // The pause comes after the wake step, and self is checked again because the coordinator may
    // go away while sleeping.
    co_await context_->clock.sleep(150ms);
    if (!self) co_return;
    // With the notification bridge connected, the bridge alone opens what was tapped; the
    // app-catalog launch is not tried even when neither key nor package is given.
    if (context_->services.notificationBridgeIsConnected(serial)) {
        if (key || package) context_->services.notificationBridgeOpenNotification(serial, key, package);
        co_return;
    }
    // Without the bridge, only a non-empty package can be launched, and a failed launch is
    // ignored.
    if (package && !package->isEmpty()) {
        try {
            co_await context_->services.appCatalogLaunch(serial, *package);
        } catch (...) {
        }
    }
}

} // namespace veltrane
