#pragma once

#include "Veltrane/Core/Notifications/BridgeNeighbours.h"

namespace veltrane {

class SessionCoordinator;

// The session coordinator as the companion bridge and the notification
// presenter reach it (their setSessionHooks).
class CoordinatorNotificationHooks : public NotificationSessionHooks {
public:
    explicit CoordinatorNotificationHooks(SessionCoordinator& coordinator) : coordinator_(coordinator) {}

    void incomingCall(const QString& serial) override;
    void notificationArrived(const QString& serial) override;
    void showGlobalToast(const QString& text, const QString& serial) override;
    QCoro::Task<void> handleNotificationAction(QString serial, std::optional<QString> key,
                                               std::optional<QString> package) override;

private:
    SessionCoordinator& coordinator_;
};

} // namespace veltrane
