#pragma once

#include "Veltrane/Core/Notifications/DesktopNotifications.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace veltrane {

class Clock;
class PhoneNotificationActions;
class NotificationSessionHooks;

// The one place that talks to the desktop's notifications: phone
// notifications with their actions (reply, clear on phone, clear all, mute),
// the program's own alerts, and the routing of the user's responses.
class NotificationManager : public QObject {
    Q_OBJECT
public:
    static inline const QString replyCategory = QStringLiteral("phone.reply");
    static inline const QString plainCategory = QStringLiteral("phone.plain");
    static inline const QString replyAction = QStringLiteral("phone.reply.action");
    static inline const QString dismissAction = QStringLiteral("phone.dismiss.action");
    static inline const QString clearAllAction = QStringLiteral("phone.clearall.action");
    static inline const QString muteAction = QStringLiteral("phone.mute.action");

    NotificationManager(DesktopNotifications& desktop, Clock& clock, QObject* parent = nullptr);
    ~NotificationManager() override;

    void setBridge(PhoneNotificationActions* bridge) { bridge_ = bridge; }
    void setSessionHooks(NotificationSessionHooks* hooks) { hooks_ = hooks; }
    NotificationSessionHooks* sessionHooks() const { return hooks_; }

    // Registers the categories and logs whether a service answers.
    void requestPermission();
    void registerCategories();
    // Withdraws every notification of the program; the phone is not told.
    void clearAll();
    // Withdraws the notifications with these identifiers.
    void removeDelivered(const QStringList& identifiers);

    // A program alert, unless one with the same title and body went out less
    // than 6 s ago. An empty serial concerns no phone.
    void postAlert(const QString& id, const QString& title, const std::optional<QString>& subtitle,
                   const QString& body, const QString& serial);
    // A phone notification "phone:<key>", unless one of the same app with the
    // same title and body went out less than 6 s ago.
    void postPhoneNotification(const QString& serial, const QString& key, const QString& package, const QString& app,
                               const QString& title, const std::optional<QString>& subtitle, const QString& body,
                               bool canReply, const std::optional<QString>& iconPath);

    // Shows the phone notification "phone:<key>" again as it was last
    // posted, when the desktop already closed it: a reply that could not be
    // sent must not take its notification with it.
    void keepPhoneNotification(const QString& key);

    // The routing of one response (also what the desktop's responses reach).
    void handleResponse(const QVariantMap& userInfo, const QString& actionIdentifier,
                        const std::optional<QString>& text);

    // Where icon copies go: a per-user folder, mode 0700.
    static QString iconCopyFolder();

private:
    double nowSeconds() const;

    DesktopNotifications& desktop_;
    Clock& clock_;
    PhoneNotificationActions* bridge_ = nullptr;
    NotificationSessionHooks* hooks_ = nullptr;
    QHash<QString, double> recentPostedAlerts_;
    // The last request of each phone notification still shown.
    QHash<QString, DesktopNotifications::Request> lastRequests_;
};

} // namespace veltrane
