/*
 * Sends notifications to the desktop's notification service over D-Bus and turns its signals back
 * into responded() emissions. Requests wait in waiting_ until the service's capabilities are
 * known, then send() issues Notify. While a Notify for an identifier is unanswered, a newer
 * request waits in reposts_ and a withdrawal is kept in closeWhenKnown_. ids_ maps identifiers to
 * server ids, and shown_ maps those ids back. send(), close() and the closed signal keep both in
 * step, so only this object's notifications answer actions.
 */
#include "Veltrane/Core/Notifications/linux/FreedesktopNotifications.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>

namespace veltrane {

Q_LOGGING_CATEGORY(desktopNotificationsLog, "com.sarnolt.app.notifications")

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject* parent)
    : DesktopNotifications(parent), connection_(std::move(connection)) {
    // The three signals are subscribed once for the object's lifetime; the slots ignore ids this
    // object did not post.
    connection_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
    connection_.connect(service, path, interface, QStringLiteral("NotificationReplied"), this,
                        SLOT(onNotificationReplied(uint, QString)));
    connection_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
}

FreedesktopNotifications::~FreedesktopNotifications() = default;

void FreedesktopNotifications::setCategories(const QMap<QString, QList<Action>>& categories) {
    categories_ = categories;
}

bool FreedesktopNotifications::isAvailable() const {
    return connection_.isConnected() && connection_.interface() &&
           connection_.interface()->isServiceRegistered(service).value();
}

// Only &, < and > are escaped: "a<b & c" becomes "a&lt;b &amp; c", so servers that parse the body
// as markup show the text as written.
QString FreedesktopNotifications::escapeMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void FreedesktopNotifications::logMissingService(const QString& what) {
    if (loggedMissing_) return;
    loggedMissing_ = true;
    qCWarning(desktopNotificationsLog, "no desktop notification service: %s", qUtf8Printable(what));
}

void FreedesktopNotifications::askCapabilities() {
    // Only one GetCapabilities call is outstanding at a time; later requests just join waiting_.
    if (askingCapabilities_) return;
    askingCapabilities_ = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        askingCapabilities_ = false;
        const bool known = !reply.isError();
        if (!known) logMissingService(reply.error().message());
        // On error the queued requests still go out with an empty capability list, meaning a plain
        // body and no inline reply.
        capabilities_ = known ? reply.value() : QStringList();
        const QList<Request> waiting = std::exchange(waiting_, {});
        for (const Request& request : waiting) send(request);
        // A service that starts later is asked again: its markup and reply
        // support decide how the next notifications are sent.
        if (!known) capabilities_.reset();
    });
}

void FreedesktopNotifications::add(const Request& request) {
    if (!capabilities_) {
        waiting_.append(request);
        askCapabilities();
        return;
    }
    send(request);
}

void FreedesktopNotifications::send(const Request& request) {
    // The server's id for this identifier is still on its way: the repost
    // waits for it, so that it replaces the shown notification.
    if (inFlight_.contains(request.identifier)) {
        reposts_.insert(request.identifier, request);
        return;
    }
    const QStringList& caps = *capabilities_;
    const bool markup = caps.contains(QStringLiteral("body-markup"));
    const bool inlineReply = caps.contains(inlineReplyAction);

    // A subtitle becomes the body's first line; escaping follows the join, so both parts are
    // escaped.
    QString body = request.subtitle.isEmpty() ? request.body : request.subtitle + QLatin1Char('\n') + request.body;
    if (markup) body = escapeMarkup(body);

    // Actions are key and label pairs: the default action first, then each action of the request's
    // category in order; an unknown category adds none.
    QStringList actions{DesktopNotifications::defaultAction, L10n(QStringLiteral("Open"))};
    QVariantMap hints;
    for (const Action& action : categories_.value(request.category)) {
        // A text-input action becomes the server's inline reply where supported, with the optional
        // placeholder and send label as hints; otherwise it is a plain button and onActionInvoked
        // asks for the text.
        if (action.textInput && inlineReply) {
            actions << inlineReplyAction << action.title;
            if (!action.placeholder.isEmpty()) hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), action.placeholder);
            if (!action.sendTitle.isEmpty()) hints.insert(QStringLiteral("x-kde-reply-submit-button-text"), action.sendTitle);
        } else {
            actions << action.identifier << action.title;
        }
    }
    if (!request.imagePath.isEmpty()) hints.insert(QStringLiteral("image-path"), request.imagePath);

    // Zero asks for a new notification; a known id makes the server replace that one in place.
    const uint replaces = ids_.value(request.identifier, 0);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The name the notification server shows above it: the one every window says.
    call << QStringLiteral("Lumrick Mirror") << replaces << QString() << request.title << body << actions << hints << qint32(-1);
    // A count, because several Notify calls for one identifier can be outstanding; the entry goes
    // away when the last one answers.
    ++inFlight_[request.identifier];
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    const Shown shown{request.identifier, request.userInfo, request.title, request.body};
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, shown](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (--inFlight_[shown.identifier] <= 0) inFlight_.remove(shown.identifier);
        if (reply.isError()) {
            if (reply.error().type() == QDBusError::ServiceUnknown)
                logMissingService(reply.error().message());
            else
                qCWarning(desktopNotificationsLog, "post failed: %s", qUtf8Printable(reply.error().message()));
            // A failed post drops any pending withdrawal, since nothing was shown, but still sends
            // a queued repost.
            closeWhenKnown_.remove(shown.identifier);
            if (const auto repost = reposts_.constFind(shown.identifier); repost != reposts_.cend()) {
                const Request request = *repost;
                reposts_.erase(repost);
                send(request);
            }
            return;
        }
        const uint id = reply.value();
        if (const auto withdrawn = closeWhenKnown_.constFind(shown.identifier); withdrawn != closeWhenKnown_.cend()) {
            // Withdrawn while the server was answering: it is not kept, and
            // closed unless the withdrawal already closed this very id.
            const uint closed = *withdrawn;
            closeWhenKnown_.erase(withdrawn);
            // Example: a repost sent with replaces 7 is withdrawn; if the server answers 7,
            // remove() already closed it, and if it answers 9, 9 is closed here.
            if (id != closed) close(id);
        } else {
            const uint previous = ids_.value(shown.identifier, 0);
            // When the server gave a new id instead of replacing, the old id's entry is dropped so
            // its actions no longer route.
            if (previous != 0 && previous != id) shown_.remove(previous);
            ids_.insert(shown.identifier, id);
            shown_.insert(id, shown);
        }
        // A post that came after the withdrawal goes out as a new one.
        if (const auto repost = reposts_.constFind(shown.identifier); repost != reposts_.cend()) {
            const Request request = *repost;
            reposts_.erase(repost);
            send(request);
        }
    });
}

void FreedesktopNotifications::close(uint id) {
    // The local entries go first, so the id's actions and closed signal are ignored from now on
    // even if the call fails.
    const auto it = shown_.find(id);
    if (it != shown_.end()) {
        ids_.remove(it->identifier);
        shown_.erase(it);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError() && w->error().type() != QDBusError::ServiceUnknown)
            qCDebug(desktopNotificationsLog, "close failed: %s", qUtf8Printable(w->error().message()));
    });
}

void FreedesktopNotifications::remove(const QStringList& identifiers) {
    // Each identifier loses its queued repost and waiting requests, and its shown notification is
    // closed. An unanswered Notify is also marked with the id closed now, or 0 when none was
    // shown, for send()'s reply handler.
    for (const QString& identifier : identifiers) {
        reposts_.remove(identifier);
        // A request still waiting for the capabilities is simply not sent.
        waiting_.removeIf([&identifier](const Request& r) { return r.identifier == identifier; });
        const uint id = ids_.value(identifier, 0);
        if (id != 0) close(id);
        if (inFlight_.contains(identifier)) closeWhenKnown_.insert(identifier, id);
    }
}

void FreedesktopNotifications::removeAll() {
    waiting_.clear();
    reposts_.clear();
    for (auto it = inFlight_.cbegin(); it != inFlight_.cend(); ++it)
        closeWhenKnown_.insert(it.key(), ids_.value(it.key(), 0));
    const QList<uint> ids = shown_.keys();
    for (uint id : ids) close(id);
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    const auto it = shown_.constFind(id);
    if (it == shown_.cend()) return; // another program's notification
    const Shown shown = *it;
    if (actionKey == inlineReplyAction) return; // the text comes with NotificationReplied
    // A reply button where the server has no inline reply: ask for the text here.
    bool textInput = false;
    // The action is looked up across all categories, not only the one the notification was posted
    // with.
    for (auto c = categories_.cbegin(); c != categories_.cend() && !textInput; ++c)
        for (const Action& action : *c)
            if (action.identifier == actionKey && action.textInput) textInput = true;
    if (textInput) {
        if (!replyPrompt_) {
            qCWarning(desktopNotificationsLog, "no way to ask for the reply's text here");
            return;
        }
        QPointer<FreedesktopNotifications> self(this);
        // The answer is emitted only while the object exists and the user gave text; a cancelled
        // prompt emits nothing.
        replyPrompt_(shown.title, shown.body, [self, shown, actionKey](std::optional<QString> text) {
            if (self && text) emit self->responded(shown.userInfo, actionKey, text);
        });
        return;
    }
    // Plain buttons and the default action reach responded() with no text; the notification stays
    // in shown_.
    emit responded(shown.userInfo, actionKey, std::nullopt);
}

void FreedesktopNotifications::onNotificationReplied(uint id, const QString& text) {
    const auto it = shown_.constFind(id);
    if (it == shown_.cend()) return;
    const Shown shown = *it;
    // The category's reply field is the one text-input action.
    QString replyAction;
    // Takes the first category, in key order, that has a text-input action, and within it the last
    // such action; with none, the action identifier is empty.
    for (auto c = categories_.cbegin(); c != categories_.cend() && replyAction.isEmpty(); ++c)
        for (const Action& action : *c)
            if (action.textInput) replyAction = action.identifier;
    emit responded(shown.userInfo, replyAction, text);
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint) {
    // A notification closed by the server or the user is forgotten, so a later post under its
    // identifier asks for a new id.
    const auto it = shown_.find(id);
    if (it == shown_.end()) return;
    ids_.remove(it->identifier);
    shown_.erase(it);
}

} // namespace veltrane
