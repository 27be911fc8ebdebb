/*
 * Listens on D-Bus for logind's PrepareForSleep signal and turns its "waking" form into `didWake`.
 * start() runs once per monitor and subscribes by service name, path, interface and signal. It
 * logs once per process when the bus or logind is missing. The class declares Q_OBJECT inside this
 * file, which is why the file ends by including its own moc output.
 */
#include "Veltrane/Core/Coordinator/linux/WakeMonitor.h"

#include <QDBusConnectionInterface>
#include <QLoggingCategory>

namespace veltrane {

Q_LOGGING_CATEGORY(lcWake, "com.sarnolt.app.coordinator")

WakeMonitor::~WakeMonitor() = default;

namespace {

// The well-known bus name, object path and interface of systemd-logind's manager.
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

class LogindWakeMonitor final : public WakeMonitor {
    Q_OBJECT
public:
    explicit LogindWakeMonitor(QDBusConnection bus) : bus_(std::move(bus)) {}

    void start() override {
        if (started_)
            return;
        started_ = true;
        // The match is on the well-known name, so a logind that starts later
        // is heard too; only a missing bus leaves the monitor deaf.
        if (!bus_.isConnected() ||
            !bus_.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"), this,
                          SLOT(prepareForSleep(bool)))) {
            // The bus's last error becomes the logged reason. After this the monitor never emits.
            logMissing(bus_.lastError().message());
            return;
        }
        // Runs after the subscription succeeded, so an absent logind is only logged. The match
        // still stands and a logind that registers later is heard.
        if (bus_.interface() && !bus_.interface()->isServiceRegistered(logindService).value())
            logMissing(QStringLiteral("logind is not running"));
    }

private slots:
    // logind sends true before sleep and false after resume; only the resume counts.
    void prepareForSleep(bool goingToSleep) {
        if (!goingToSleep)
            emit didWake();
    }

private:
    static void logMissing(const QString& why) {
        // Shared by every monitor in the process, so both failure paths together log at most once.
        static bool logged = false;
        if (logged)
            return;
        logged = true;
        qCInfo(lcWake) << "No wake notices from logind (" << why
                       << "): saved Wi-Fi phones reconnect on the other triggers only";
    }

    QDBusConnection bus_;
    bool started_ = false;
};

} // namespace

std::unique_ptr<WakeMonitor> WakeMonitor::makeSystem() {
    return makeLogind(QDBusConnection::systemBus());
}

std::unique_ptr<WakeMonitor> WakeMonitor::makeLogind(QDBusConnection bus) {
    return std::make_unique<LogindWakeMonitor>(std::move(bus));
}

} // namespace veltrane

#include "WakeMonitor.moc"
