#pragma once

#include "Veltrane/Core/Notifications/NotificationBridge.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace veltrane {

class UserDefaults;

// The companion bridge as the Notifications pane reads and drives it; the
// program's own passes its bridge through, tests a fake.
class NotificationsBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NotificationsBackend() override;
    virtual QMap<QString, NotificationBridge::Status> statuses() const = 0;
    virtual QMap<QString, QString> deviceNames() const = 0;
    virtual QMap<QString, QString> knownApps() const = 0;
    virtual QSet<QString> allowedApps() const = 0;
    virtual QSet<QString> mutedApps() const = 0;
    virtual QString filterMode() const = 0;
    virtual bool allowCalls() const = 0;
    virtual void setAllowCalls(bool on) = 0;
    virtual bool allowMessages() const = 0;
    virtual void setAllowMessages(bool on) = 0;
    virtual QString chargingNoticeMode() const = 0;
    virtual void setChargingNoticeMode(const QString& mode) = 0;
    virtual bool showDebuggingNotices() const = 0;
    virtual void setShowDebuggingNotices(bool on) = 0;
    virtual void setMuteAllExceptPhoneMessagesAndChosenApps(bool on) = 0;
    virtual void selectCallsAndMessagesOnly() = 0;
    virtual void allowAllApps() = 0;
    virtual void muteAllApps() = 0;
    virtual bool isAppAllowed(const QString& package) const = 0;
    virtual void setAppAllowed(const QString& package, bool allowed) = 0;
    virtual QCoro::Task<std::optional<QString>> installCompanion(QString serial) = 0;
    virtual QCoro::Task<void> openAccessSettings(QString serial) = 0;

    // The program's bridge.
    static NotificationsBackend* over(NotificationBridge& bridge, QObject* parent);

signals:
    // Any of the bridge's published values changed.
    void changed();
};

// The Notifications tab.
class NotificationsSettings : public QWidget {
    Q_OBJECT
public:
    NotificationsSettings(UserDefaults& defaults, NotificationsBackend& bridge, QWidget* parent = nullptr);

    // "Allowed Apps (12/15)" or "Chosen Apps (n/K)".
    static QString appGroupTitle(const QString& filterMode, const QMap<QString, QString>& known, const QSet<QString>& allowed,
                                 const QSet<QString>& muted);
    // Packages ordered by app name, case-insensitively in the user's locale.
    static QStringList appOrder(const QMap<QString, QString>& known);

    void rebuild();

private:
    void install(const QString& serial);

    UserDefaults& defaults_;
    NotificationsBackend& bridge_;
    QWidget* belowBox_ = nullptr;
    QVBoxLayout* below_ = nullptr;
    std::optional<QString> message_;
    std::optional<QString> installing_;
    bool appsExpanded_ = false;
};

} // namespace veltrane
