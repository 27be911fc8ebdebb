/*
 * Follows the displays' power through Mutter's DisplayConfig PowerSaveMode property and emits
 * displaySlept() or displayWoke() only when the state crosses between on (0) and any non-zero
 * mode. It subscribes to property changes first, then reads the current value once, so the first
 * reported change is judged against the real state.
 */
#include "Veltrane/Core/Privacy/linux/MutterDisplayPowerWatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(displayLog, "com.veltrane.app.proximity-privacy.display")

constexpr auto service = "org.gnome.Mutter.DisplayConfig";
constexpr auto path = "/org/gnome/Mutter/DisplayConfig";
constexpr auto powerSaveMode = "PowerSaveMode";

} // namespace

MutterDisplayPowerWatcher::MutterDisplayPowerWatcher(QDBusConnection sessionBus, QObject* parent)
    : DisplayPowerWatcher(parent), bus_(std::move(sessionBus)) {
    if (!bus_.isConnected()) {
        qCInfo(displayLog, "no session bus: the display's sleep is not watched");
        return;
    }
    // Subscribed before the Get is sent, so a change arriving while the Get is in flight is not
    // missed.
    bus_.connect(QString::fromLatin1(service), QString::fromLatin1(path), QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // Where it stands now, so that a wake is told only after a sleep.
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(service) << QString::fromLatin1(powerSaveMode);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCInfo(displayLog, "Mutter does not tell the display's power (%s); its sleep is not noticed",
                   qUtf8Printable(reply.errorMessage()));
            return;
        }
        // Sets the starting state silently: no signal is emitted for where the display already is.
        // If the Get fails, asleep_ stays false, as if the display were on.
        asleep_ = reply.arguments().constFirst().value<QDBusVariant>().variant().toInt() != 0;
    });
}

void MutterDisplayPowerWatcher::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList&) {
    // The match covers the whole object, so changes to other interfaces on it arrive here too and
    // are dropped.
    if (interface != QLatin1String(service)) return;
    const auto it = changed.constFind(QString::fromLatin1(powerSaveMode));
    if (it == changed.constEnd()) return;
    setMode(it->toInt());
}

// Mode 1 followed by 3 stays asleep and emits nothing; 3 followed by 0 emits displayWoke() once.
void MutterDisplayPowerWatcher::setMode(int mode) {
    const bool asleep = mode != 0;
    if (asleep == asleep_) return;
    asleep_ = asleep;
    if (asleep) emit displaySlept();
    else emit displayWoke();
}

} // namespace veltrane
