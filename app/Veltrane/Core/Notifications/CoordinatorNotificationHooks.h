#pragma once

#include "Veltrane/Core/Notifications/BridgeNeighbours.h"

namespace veltrane {

class SessionCoordinator;

// The session coordinator as the companion bridge and the notification
// presenter reach it. The program's wiring installs them once the
// coordinator exists: CoordinatorNotificationHooks::install(coordinator).
class CoordinatorNotificationHooks : public NotificationSessionHooks {
public:
    explicit CoordinatorNotificationHooks(SessionCoordinator& coordinator) : coordinator_(coordinator) {}

    // Hands the shared bridge and presenter hooks that reach `coordinator`.
    static void install(SessionCoordinator& coordinator);

    void incomingCall(const QString& serial) override;
    void notificationArrived(const QString& serial) override;
    void showGlobalToast(const QString& text, const QString& serial) override;
    QCoro::Task<void> handleNotificationAction(QString serial, std::optional<QString> key,
                                               std::optional<QString> package) override;

private:
    SessionCoordinator& coordinator_;
};

} // namespace veltrane
