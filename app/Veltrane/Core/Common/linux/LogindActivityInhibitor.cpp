/*
 * Keeps the desktop from going idle while an activity runs, using logind's Inhibit call. Each
 * beginActivity builds a token that sends Inhibit asynchronously over the bus returned by the
 * injected function. If the reply arrives in time, the returned file descriptor is stored in a
 * State that the token shares with the reply handler. Destroying the token marks that State as
 * ended and closes the descriptor. A reply that arrives later sees the ended flag and is thrown
 * away instead of starting a lasting inhibitor. system() hands out one process-wide inhibitor that
 * uses the default system bus.
 */
#include "Veltrane/Core/Common/linux/LogindActivityInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>
#include <QObject>

#include <memory>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(activityLog, "com.sarnolt.app.activity")

const QString logindService = QStringLiteral("org.freedesktop.login1");

class LogindToken final : public ActivityToken {
public:
    // The State is made before the bus check, so the destructor can always use it, even for a
    // token that never asked logind.
    LogindToken(QDBusConnection bus, const QString& reason) : state_(std::make_shared<State>()) {
        if (!bus.isConnected()) {
            qCInfo(activityLog, "no logind on the system bus: \"%s\" does not keep the desktop awake",
                   qUtf8Printable(reason));
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(logindService, QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"),
                                                           QStringLiteral("Inhibit"));
        // Inhibit's arguments are, in order: what is inhibited, who asks, why, and the mode.
        call << QStringLiteral("idle") << QStringLiteral("Veltrane") << reason << QStringLiteral("block");
        // The watcher has no parent; it deletes itself through deleteLater once the reply is in.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [state = state_, reason](QDBusPendingCallWatcher* w) {
                             QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                             // On an error the descriptor stays empty, so the token holds no
                             // inhibitor; the refusal is only logged.
                             if (reply.isError())
                                 qCInfo(activityLog, "logind refused the idle inhibitor for \"%s\": %s",
                                        qUtf8Printable(reason), qUtf8Printable(reply.error().message()));
                             else if (!state->ended) state->descriptor = reply.value();
                             w->deleteLater();
                         });
    }
    ~LogindToken() override {
        // Closing the descriptor ends the inhibitor; a reply still on its
        // way is dropped.
        state_->ended = true;
        // Assigning an empty descriptor lets go of the one that was held, which ends the
        // inhibitor.
        state_->descriptor = QDBusUnixFileDescriptor();
    }

private:
    struct State {
        bool ended = false;
        QDBusUnixFileDescriptor descriptor;
    };
    std::shared_ptr<State> state_;
};

} // namespace

LogindActivityInhibitor::LogindActivityInhibitor(std::function<QDBusConnection()> bus) : bus_(std::move(bus)) {}

std::unique_ptr<ActivityToken> LogindActivityInhibitor::beginActivity(const QString& reason) {
    return std::make_unique<LogindToken>(bus_(), reason);
}

ActivityInhibitor& ActivityInhibitor::system() {
    static LogindActivityInhibitor inhibitor;
    return inhibitor;
}

} // namespace veltrane
