#include "Veltrane/Core/Notifications/CoordinatorNotificationHooks.h"

#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

namespace veltrane {

void CoordinatorNotificationHooks::install(SessionCoordinator& coordinator) {
    static CoordinatorNotificationHooks* hooks = nullptr;
    delete hooks;
    hooks = new CoordinatorNotificationHooks(coordinator);
    NotificationBridge::shared().setSessionHooks(hooks);
    NotificationManager::shared().setSessionHooks(hooks);
}

void CoordinatorNotificationHooks::incomingCall(const QString& serial) { coordinator_.incomingCall(serial); }

void CoordinatorNotificationHooks::notificationArrived(const QString& serial) {
    coordinator_.notificationArrived(serial);
}

void CoordinatorNotificationHooks::showGlobalToast(const QString& text, const QString& serial) {
    coordinator_.showGlobalToast(text, serial.isEmpty() ? std::nullopt : std::optional<QString>(serial));
}

QCoro::Task<void> CoordinatorNotificationHooks::handleNotificationAction(QString serial, std::optional<QString> key,
                                                                         std::optional<QString> package) {
    return coordinator_.handleNotificationAction(std::move(serial), std::move(key), std::move(package));
}

} // namespace veltrane
