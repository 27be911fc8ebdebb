/*
 * Reads how long the user has been idle from the session bus, asking Mutter's idle monitor first
 * and the freedesktop screen saver second, and gives no value when neither answers. Each call to
 * idleSeconds() repeats both queries from scratch; only the log flag told_ carries over from one
 * call to the next.
 */
#include "Veltrane/Core/Privacy/linux/DbusIdleTimeSource.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QLoggingCategory>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(idleLog, "com.veltrane.app.proximity-privacy.idle")

QCoro::Task<QDBusMessage> ask(QDBusConnection bus, QString service, QString path, QString interface, QString method) {
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    QDBusPendingCall pending = bus.asyncCall(call);
    co_await pending;
    co_return pending.reply();
}

} // namespace

DbusIdleTimeSource::DbusIdleTimeSource(QDBusConnection sessionBus) : bus_(std::move(sessionBus)) {}

QCoro::Task<std::optional<double>> DbusIdleTimeSource::idleSeconds() {
    if (!bus_.isConnected()) co_return std::nullopt;
    const QDBusMessage mutter =
        co_await ask(bus_, QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                     QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
    if (mutter.type() == QDBusMessage::ReplyMessage && !mutter.arguments().isEmpty()) {
        bool ok = false;
        const qulonglong ms = mutter.arguments().constFirst().toULongLong(&ok);
        // Mutter reports milliseconds, so 4500 becomes 4.5 seconds.
        if (ok) co_return double(ms) / 1000.0;
    }
    const QDBusMessage saver =
        co_await ask(bus_, QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetSessionIdleTime"));
    if (saver.type() == QDBusMessage::ReplyMessage && !saver.arguments().isEmpty()) {
        bool ok = false;
        const uint seconds = saver.arguments().constFirst().toUInt(&ok);
        if (ok) co_return double(seconds);
    }
    // Logged only on the first failure per source object; the text shown is the screen saver's
    // error, not Mutter's.
    if (!told_) {
        told_ = true;
        qCInfo(idleLog, "neither Mutter nor a freedesktop screen saver tells the idle time: %s",
               qUtf8Printable(saver.errorMessage()));
    }
    co_return std::nullopt;
}

} // namespace veltrane
