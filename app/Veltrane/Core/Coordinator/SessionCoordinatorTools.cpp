// The coordinator's tool windows (files, logcat) and what the companion, the
// calls and the desktop notifications ask of it.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Notifications/BridgePreferences.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"
#include "Veltrane/Core/Coordinator/WindowFactory.h"

#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/UserDefaults.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace veltrane {

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(toolsLog, "com.sarnolt.app.coordinator")

// Calls back once when its window is about to close.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget* window, std::function<void()> closed) : QObject(window), closed_(std::move(closed)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && closed_) {
            auto closed = std::move(closed_);
            closed_ = nullptr;
            // After the close has gone through, not inside it.
            QMetaObject::invokeMethod(
                this, [closed] { closed(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> closed_;
};

} // namespace

void SessionCoordinator::watchClose(QWidget* window, std::function<void()> closed) {
    if (window) new CloseWatcher(window, std::move(closed));
}

void SessionCoordinator::openFiles(const Device& device) {
    const QString serial = device.id;
    trustDevice(serial);
    if (const std::shared_ptr<WindowHandle> open = filesWindows_.value(serial)) {
        if (open->hasWindow()) open->makeKeyAndOrderFront();
        return;
    }
    std::shared_ptr<WindowHandle> window;
    try {
        window = windows_.makeFilesWindow(device);
    } catch (...) {
        qCWarning(toolsLog).noquote() << QStringLiteral("files window unavailable: %1")
                                             .arg(errorDescription(std::current_exception()));
        return;
    }
    filesWindows_.insert(serial, window);
    window->showWindow();
    QPointer<SessionCoordinator> self(this);
    std::weak_ptr<WindowHandle> weak = window;
    watchClose(window->window(), [self, serial, weak] {
        if (self && self->filesWindows_.value(serial) == weak.lock()) self->filesWindows_.remove(serial);
    });
}

void SessionCoordinator::openLogcat(const Device& device) {
    const QString serial = device.id;
    if (const std::shared_ptr<WindowHandle> open = logcatWindows_.value(serial)) {
        if (open->hasWindow()) open->makeKeyAndOrderFront();
        if (auto logcat = std::dynamic_pointer_cast<LogcatWindow>(open); logcat && !logcat->isRunning()) {
            logcat->stop();
            logcat->start();
        }
        return;
    }
    std::shared_ptr<LogcatWindow> window;
    try {
        window = windows_.makeLogcatWindow(device);
    } catch (...) {
        qCWarning(toolsLog).noquote() << QStringLiteral("logcat window unavailable: %1")
                                             .arg(errorDescription(std::current_exception()));
        return;
    }
    logcatWindows_.insert(serial, window);
    window->showWindow();
    QPointer<SessionCoordinator> self(this);
    std::weak_ptr<WindowHandle> weak = window;
    watchClose(window->window(), [self, serial, weak] {
        if (self && self->logcatWindows_.value(serial) == weak.lock()) self->logcatWindows_.remove(serial);
    });
}

void SessionCoordinator::refreshBluetoothCalls() {
    // Looked at once the device-list pass that asks for it has recorded the
    // online phones; before that the first phone of the run is never seen.
    QPointer<SessionCoordinator> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->lookUpPhoneNames(); }, Qt::QueuedConnection);
}

void SessionCoordinator::lookUpPhoneNames() {
    // Only the phone's own names: the computer's other paired devices
    // (headphones, keyboards) would otherwise match themselves.
    if (knownOnlineDevices_.isEmpty()) {
        services_.handsFreeRefresh({});
        return;
    }
    const Device device = knownOnlineDevices_.values().first();
    QPointer<SessionCoordinator> self(this);
    detach([](QPointer<SessionCoordinator> self, Device device) -> QCoro::Task<void> {
        const QString adb = self->wirelessAdbBinary();
        Clock& clock = self->clock_;
        const QStringList deviceName{QStringLiteral("-s"), device.id, QStringLiteral("shell"), QStringLiteral("settings"),
                                     QStringLiteral("get"), QStringLiteral("global"), QStringLiteral("device_name")};
        const QStringList bluetoothName{QStringLiteral("-s"),       device.id,           QStringLiteral("shell"),
                                        QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("secure"),
                                        QStringLiteral("bluetooth_name")};
        const AdbProcess::Result first = co_await AdbProcess::run(adb, deviceName, 30.0, clock);
        if (!self) co_return;
        const AdbProcess::Result second = co_await AdbProcess::run(adb, bluetoothName, 30.0, clock);
        if (!self) co_return;
        QStringList names;
        for (const QString& name : {first.stdout, second.stdout, device.model})
            if (!name.isEmpty() && name != QLatin1String("null") && !names.contains(name)) names << name;
        self->services_.handsFreeRefresh(names);
    }(self, device));
}

void SessionCoordinator::incomingCall(const QString& serial) {
    if (mirrorWindows_.contains(serial)) return;
    if (!knownOnlineDevices_.contains(serial)) return;
    detach(startMirror(knownOnlineDevices_.value(serial), false));
}

void SessionCoordinator::notificationArrived(const QString& serial) {
    if (defaults_.value(MirrorPreferences::openOnNotification)) incomingCall(serial);
}

void SessionCoordinator::showGlobalToast(const QString& text, const std::optional<QString>& serial) {
    if (serial) {
        if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(*serial)) {
            window->showToast(text);
            return;
        }
    }
    for (const std::shared_ptr<MirrorWindow>& window : mirrorWindows_.values())
        if (window) window->showToast(text);
}

QCoro::Task<void> SessionCoordinator::handleNotificationAction(QString serial, std::optional<QString> key,
                                                               std::optional<QString> package) {
    QPointer<SessionCoordinator> self(this);
    if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial)) {
        if (window->hasWindow()) window->makeKeyAndOrderFront();
        co_await window->wakeAndUnlockAsync(false);
    } else if (knownOnlineDevices_.contains(serial)) {
        co_await startMirror(knownOnlineDevices_.value(serial), true);
        if (!self) co_return;
        if (const std::shared_ptr<MirrorWindow> opened = mirrorWindows_.value(serial)) {
            if (opened->hasWindow()) opened->makeKeyAndOrderFront();
            co_await opened->wakeAndUnlockAsync(false);
        }
    } else {
        try {
            co_await adb_.shell(QStringLiteral("input keyevent 224 && wm dismiss-keyguard"), serial);
        } catch (...) {
        }
    }
    if (!self) co_return;
    // Anything but a stored false lets the click open what was tapped.
    if (!defaults_.value(BridgePreferences::openAppOnClick)) co_return;
    co_await clock_.sleep(150ms);
    if (!self) co_return;
    if (services_.notificationBridgeIsConnected(serial)) {
        if (key || package) services_.notificationBridgeOpenNotification(serial, key, package);
        co_return;
    }
    if (package && !package->isEmpty()) {
        try {
            co_await services_.appCatalogLaunch(serial, *package);
        } catch (...) {
        }
    }
}

} // namespace veltrane
