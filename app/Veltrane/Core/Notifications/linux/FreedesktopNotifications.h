#pragma once

#include "Veltrane/Core/Notifications/DesktopNotifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

namespace veltrane {

// Desktop notifications through org.freedesktop.Notifications on a D-Bus
// connection (the session bus unless given another). Our identifiers map to
// the server's ids, so a repost replaces the shown notification
// ("replaces_id") and withdrawal closes it. A click arrives as the "default"
// action; a reply field is the server's "inline-reply" where it offers one,
// else a "Reply" button that asks for the text in a small dialog. The
// subtitle becomes the first line of the body; where the server reads the
// body as markup, "<", ">" and "&" are escaped. Calls are asynchronous: the
// server's capabilities are asked once, before the first notification.
class FreedesktopNotifications : public DesktopNotifications {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString inlineReplyAction = QStringLiteral("inline-reply");

    // Asks for a reply's text (title and body of the notification replied
    // to); `done` gets the text, or nothing when the user cancelled.
    using ReplyPrompt = std::function<void(const QString& title, const QString& body,
                                           std::function<void(std::optional<QString>)> done)>;

    explicit FreedesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);
    ~FreedesktopNotifications() override;

    // Where the "Reply" button asks for the text when the server has no inline
    // reply; the windows' side gives its dialog. Without one the button does nothing.
    void setReplyPrompt(ReplyPrompt prompt) { replyPrompt_ = std::move(prompt); }

    void setCategories(const QMap<QString, QList<Action>>& categories) override;
    void add(const Request& request) override;
    void remove(const QStringList& identifiers) override;
    void removeAll() override;
    bool isAvailable() const override;

    // The server's capabilities once known.
    std::optional<QStringList> capabilities() const { return capabilities_; }
    // Identifiers with a notification shown now.
    QStringList shownIdentifiers() const { return ids_.keys(); }

    // Escapes the characters that body markup would read.
    static QString escapeMarkup(const QString& text);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationReplied(uint id, const QString& text);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        QString identifier;
        QVariantMap userInfo;
        QString title;
        QString body;
    };

    void askCapabilities();
    void send(const Request& request);
    void close(uint id);
    void logMissingService(const QString& what);

    QDBusConnection connection_;
    QMap<QString, QList<Action>> categories_;
    std::optional<QStringList> capabilities_;
    bool askingCapabilities_ = false;
    QList<Request> waiting_; // sent once the capabilities are known
    QHash<QString, uint> ids_;
    QHash<uint, Shown> shown_;
    // Withdrawn while a Notify had no answer yet, with the id already closed (0: none).
    QHash<QString, uint> closeWhenKnown_;
    QHash<QString, int> inFlight_; // Notify calls without an answer yet, per identifier
    QHash<QString, Request> reposts_; // the newest repost waiting for its id
    bool loggedMissing_ = false;
    ReplyPrompt replyPrompt_;
};

} // namespace veltrane
