/*
 * Turns bridge alerts and phone notifications into desktop notifications and sends the user's
 * responses back. Both post paths share recentPostedAlerts_ and drop a repeat of the same content
 * within six seconds. Phone banners are also kept in lastRequests_ under "phone:" plus the key, so
 * keepPhoneNotification can re-add them and removeDelivered and clearAll forget them.
 * handleResponse sends reply, dismiss and mute to bridge_, handles clear-all itself, and passes
 * any other action to hooks_ through routeClick.
 */
#include "Veltrane/Core/Notifications/NotificationManager.h"

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Notifications/BridgeNeighbours.h"
#include "Veltrane/Core/Notifications/PhoneNotificationActions.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

#include <chrono>

namespace veltrane {

Q_LOGGING_CATEGORY(notificationsLog, "com.sarnolt.app.notifications")

namespace {

// In seconds, and separate from the bridge's own window; both checks apply to a phone banner.
constexpr double duplicateWindow = 6.0;
constexpr int pruneAbove = 100;
constexpr double pruneAge = 60.0;

// The guard and hooks pointers are checked once, before the await; nothing is rechecked after it
// resumes.
QCoro::Task<void> routeClick(QPointer<QObject> guard, NotificationSessionHooks* hooks, QString serial,
                             std::optional<QString> key, std::optional<QString> package) {
    if (!guard || !hooks) co_return;
    co_await hooks->handleNotificationAction(std::move(serial), std::move(key), std::move(package));
}

// A value that is present but not a string is treated as absent.
std::optional<QString> stringInfo(const QVariantMap& info, const QString& key) {
    const auto it = info.constFind(key);
    if (it == info.cend() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

} // namespace

NotificationManager::NotificationManager(DesktopNotifications& desktop, Clock& clock, QObject* parent)
    : QObject(parent), desktop_(desktop), clock_(clock) {
    connect(&desktop_, &DesktopNotifications::responded, this, &NotificationManager::handleResponse);
    registerCategories();
}

NotificationManager::~NotificationManager() = default;

// Falls back to the temp directory when no runtime location is available.
QString NotificationManager::iconCopyFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty()) base = QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("vlt-notification-icons"));
}

double NotificationManager::nowSeconds() const {
    using namespace std::chrono;
    return duration<double>(clock_.now().time_since_epoch()).count();
}

void NotificationManager::requestPermission() {
    registerCategories();
    qCInfo(notificationsLog, "notification authorization granted=%d", desktop_.isAvailable() ? 1 : 0);
}

// Replies are offered only in the reply category; postPhoneNotification picks the category from
// canReply.
void NotificationManager::registerCategories() {
    const DesktopNotifications::Action reply{replyAction, L10n(QStringLiteral("Reply")), true,
                                             L10n(QStringLiteral("Reply")) + QChar(0x2026), L10n(QStringLiteral("Send")),
                                             false};
    const DesktopNotifications::Action dismiss{dismissAction, L10n(QStringLiteral("Clear on Phone")), false, {}, {}, false};
    const DesktopNotifications::Action clearAll{clearAllAction, L10n(QStringLiteral("Clear All")), false, {}, {}, false};
    const DesktopNotifications::Action mute{muteAction, L10n(QStringLiteral("Mute This App")), false, {}, {}, true};
    desktop_.setCategories({
        {replyCategory, {reply, dismiss, clearAll, mute}},
        {plainCategory, {dismiss, clearAll, mute}},
    });
}

// Also forgets the stored requests, so keepPhoneNotification cannot bring any of them back
// afterwards.
void NotificationManager::clearAll() {
    lastRequests_.clear();
    desktop_.removeAll();
}

void NotificationManager::removeDelivered(const QStringList& identifiers) {
    for (const QString& identifier : identifiers) lastRequests_.remove(identifier);
    desktop_.remove(identifiers);
}

// Does nothing if the banner was never posted or was removed through clearAll or removeDelivered.
void NotificationManager::keepPhoneNotification(const QString& key) {
    const auto it = lastRequests_.constFind(QStringLiteral("phone:") + key);
    if (it != lastRequests_.cend()) desktop_.add(*it);
}

// The identifier is not part of the duplicate key, and the "alert|" prefix keeps these keys apart
// from the package-based banner keys. Alerts are not stored in lastRequests_.
void NotificationManager::postAlert(const QString& id, const QString& title, const std::optional<QString>& subtitle,
                                    const QString& body, const QString& serial) {
    const QString trimmedTitle = title.trimmed();
    const QString key = QStringLiteral("alert|") + trimmedTitle + QLatin1Char('|') + body.trimmed();
    const double now = nowSeconds();
    const auto it = recentPostedAlerts_.constFind(key);
    if (it != recentPostedAlerts_.cend() && now - *it < duplicateWindow) {
        qCDebug(notificationsLog, "NotificationManager: suppressing duplicate alert for %s", qUtf8Printable(trimmedTitle));
        return;
    }
    recentPostedAlerts_.insert(key, now);
    DesktopNotifications::Request request;
    request.identifier = id;
    request.title = title;
    request.subtitle = subtitle.value_or(QString());
    request.body = body;
    request.userInfo = {{QStringLiteral("serial"), serial}};
    desktop_.add(request);
}

void NotificationManager::postPhoneNotification(const QString& serial, const QString& key, const QString& package,
                                                const QString&, const QString& title,
                                                const std::optional<QString>& subtitle, const QString& body,
                                                bool canReply, const std::optional<QString>& iconPath) {
    // Example: package P, title " Hi " and body "x" give "P|Hi|x", so padding differences still
    // count as duplicates.
    const QString guard = package + QLatin1Char('|') + title.trimmed() + QLatin1Char('|') + body.trimmed();
    const double now = nowSeconds();
    const auto it = recentPostedAlerts_.constFind(guard);
    if (it != recentPostedAlerts_.cend() && now - *it < duplicateWindow) {
        qCDebug(notificationsLog, "NotificationManager: suppressing duplicate banner for %s", qUtf8Printable(package));
        return;
    }
    recentPostedAlerts_.insert(guard, now);
    if (recentPostedAlerts_.size() > pruneAbove)
        recentPostedAlerts_.removeIf([now](const QHash<QString, double>::iterator i) { return now - i.value() >= pruneAge; });

    DesktopNotifications::Request request;
    request.identifier = QStringLiteral("phone:") + key;
    request.title = title;
    request.subtitle = subtitle.value_or(QString());
    request.body = body;
    request.category = canReply ? replyCategory : plainCategory;
    request.threadIdentifier = package;
    request.userInfo = {{QStringLiteral("serial"), serial}, {QStringLiteral("key"), key}, {QStringLiteral("pkg"), package}};
    if (iconPath) {
        // The server gets a copy of its own: the icon file may be replaced
        // by the next "icon" message while the notification shows.
        const QString folder = iconCopyFolder();
        // If the folder or the copy fails, the banner is posted without an image.
        if (QDir().mkpath(folder)) {
            // Restricts the folder to the owner only.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            const QString copy =
                QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png"));
            if (QFile::copy(*iconPath, copy)) request.imagePath = copy;
        }
    }
    // A later banner for the same key replaces the stored request.
    lastRequests_.insert(request.identifier, request);
    desktop_.add(request);
}

void NotificationManager::handleResponse(const QVariantMap& userInfo, const QString& action,
                                         const std::optional<QString>& text) {
    const auto serial = stringInfo(userInfo, QStringLiteral("serial"));
    const auto key = stringInfo(userInfo, QStringLiteral("key"));
    const auto package = stringInfo(userInfo, QStringLiteral("pkg"));
    // Clear-all is handled before the serial check, so it works even without a serial; every other
    // action needs one.
    if (action == clearAllAction) {
        clearAll();
        return;
    }
    if (!serial) return;
    PhoneNotificationActions* bridge = bridge_;
    if (action == replyAction) {
        // Empty reply text is ignored.
        if (key && text && !text->isEmpty() && bridge) bridge->reply(*serial, *key, *text);
    } else if (action == dismissAction) {
        if (key && bridge) bridge->dismiss(*serial, *key);
    } else if (action == muteAction) {
        if (package && bridge) bridge->setAppAllowed(*package, false);
        // Muting also takes this banner off the desktop, even when no bridge is set.
        if (key) removeDelivered({QStringLiteral("phone:") + *key});
    } else {
        // The returned task is not kept, so routeClick runs without handleResponse waiting for it.
        routeClick(QPointer<QObject>(this), hooks_, *serial, key, package);
    }
}

} // namespace veltrane
