/*
 * Turns the desktop's screen-lock events into locked() and unlocked() from two independent D-Bus
 * sources: the screen saver's ActiveChanged on the session bus, subscribed at once, and logind's
 * Lock and Unlock on this process's session object, subscribed only after an asynchronous lookup
 * of that object. A lock seen by both sources can therefore be signalled twice.
 */
#include "Veltrane/Core/Privacy/linux/DbusSessionLockWatcher.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lockLog, "com.veltrane.app.proximity-privacy.screen-lock")

constexpr auto logind = "org.freedesktop.login1";
constexpr auto sessionInterface = "org.freedesktop.login1.Session";

} // namespace

DbusSessionLockWatcher::DbusSessionLockWatcher(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : SessionLockWatcher(parent), system_(std::move(systemBus)), session_(std::move(sessionBus)) {
    // Becomes true if either screen-saver subscription registers; it only changes the wording of
    // the logind failure log.
    bool saver = false;
    if (session_.isConnected()) {
        for (const QString& name : {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")}) {
            // Each service name gets its own object path; the interface name is the service name
            // itself.
            const QString path = name == QLatin1String("org.gnome.ScreenSaver") ? QStringLiteral("/org/gnome/ScreenSaver")
                                                                                 : QStringLiteral("/org/freedesktop/ScreenSaver");
            saver |= session_.connect(name, path, name, QStringLiteral("ActiveChanged"), this, SLOT(onActiveChanged(bool)));
        }
    }
    if (!system_.isConnected()) {
        qCInfo(lockLog, "no system bus: logind's screen lock is not watched");
        return;
    }
    // logind signals on the session's own object: ask which one is ours.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(logind), QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("GetSessionByPID"));
    // logind maps this process id to the object path of its session.
    call << quint32(QCoreApplication::applicationPid());
    // Parented to this watcher, so a reply arriving after destruction is dropped; deleteLater
    // frees it once the reply is handled.
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, saver] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            qCInfo(lockLog, "logind does not know this session (%s)%s", qUtf8Printable(reply.error().message()),
                   saver ? "" : "; the screen lock is not watched");
            return;
        }
        watchSession(reply.value().path());
    });
}

// Subscribes to both signals on the one session path; no reply is awaited and a failed
// subscription is not logged.
void DbusSessionLockWatcher::watchSession(const QString& path) {
    system_.connect(QString::fromLatin1(logind), path, QString::fromLatin1(sessionInterface), QStringLiteral("Lock"), this,
                    SLOT(onLock()));
    system_.connect(QString::fromLatin1(logind), path, QString::fromLatin1(sessionInterface), QStringLiteral("Unlock"), this,
                    SLOT(onUnlock()));
}

void DbusSessionLockWatcher::onLock() { emit locked(); }
void DbusSessionLockWatcher::onUnlock() { emit unlocked(); }
// ActiveChanged(true) means the screen saver came on and counts as a lock; false counts as an
// unlock.
void DbusSessionLockWatcher::onActiveChanged(bool active) {
    if (active) emit locked();
    else emit unlocked();
}

} // namespace veltrane
