/*
 * Adapts the session coordinator to the NotificationSessionHooks interface by passing each hook
 * call, with its arguments, directly to the coordinator held by reference. The coordinator must
 * outlive this object.
 */
#include "Veltrane/Core/Notifications/CoordinatorNotificationHooks.h"

#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

namespace veltrane {

void CoordinatorNotificationHooks::incomingCall(const QString& serial) { coordinator_.incomingCall(serial); }

void CoordinatorNotificationHooks::notificationArrived(const QString& serial) {
    coordinator_.notificationArrived(serial);
}

void CoordinatorNotificationHooks::showGlobalToast(const QString& text, const QString& serial) {
    // An empty serial is passed on as no serial, so a toast without a phone has no phone attached.
    coordinator_.showGlobalToast(text, serial.isEmpty() ? std::nullopt : std::optional<QString>(serial));
}

QCoro::Task<void> CoordinatorNotificationHooks::handleNotificationAction(QString serial, std::optional<QString> key,
                                                                         std::optional<QString> package) {
    return coordinator_.handleNotificationAction(std::move(serial), std::move(key), std::move(package));
}

} // namespace veltrane
