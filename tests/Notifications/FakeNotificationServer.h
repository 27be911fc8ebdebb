/*
 * Plays a notification server on a private bus, so tests can see what the program sends and answer
 * as a user would. start exports the slots and takes the well-known name. Notify and
 * CloseNotification then record into public lists that the tests read, while capabilities and
 * failNotify, set beforehand, shape the answers. invokeAction, reply and closedByUser send the
 * server's signals from the same object path.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace veltrane::test {

// org.freedesktop.Notifications played on a private bus: records Notify and
// CloseNotification, offers the capabilities the test chooses and sends the
// signals a user's actions make.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;
    };

    explicit FakeNotificationServer(QDBusConnection bus) : bus_(std::move(bus)) {}

    bool start() {
        return bus_.registerObject(path(), this, QDBusConnection::ExportAllSlots) &&
               bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // By default it offers neither body-markup nor inline-reply, so tests opt into them.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    bool failNotify = false;
    QList<Notification> notifications;
    QList<uint> closed;

    void invokeAction(uint id, const QString& key) { emitSignal(QStringLiteral("ActionInvoked"), {id, key}); }
    void reply(uint id, const QString& text) { emitSignal(QStringLiteral("NotificationReplied"), {id, text}); }
    // Reason 2 is the freedesktop code for a notification closed by the user.
    void closedByUser(uint id) { emitSignal(QStringLiteral("NotificationClosed"), {id, 2u}); }

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        if (failNotify) {
            // After sendErrorReply, Qt sends the error in place of the return value.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not now"));
            return 0;
        }
        // A replacing call keeps the old id; new ones count up from 1, so no id is ever 0.
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        notifications.append({appName, replacesId, icon, summary, body, actions, hints, timeout, id});
        return id;
    }
    // Every call is recorded, duplicates included, and tests count them.
    void CloseNotification(uint id) { closed.append(id); }

private:
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    void emitSignal(const QString& name, const QVariantList& args) {
        QDBusMessage signal = QDBusMessage::createSignal(path(), QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(args);
        bus_.send(signal);
    }

    QDBusConnection bus_;
    uint lastId_ = 0;
};

} // namespace veltrane::test
