/*
 * Wraps Qt's network information as the system's path monitor. start() loads a reachability
 * backend when none is loaded yet, then emits `pathSatisfied` on each change to a usable state.
 * When the state is already usable at start, it also emits once, queued.
 */
#include "Veltrane/Core/Coordinator/linux/NetworkPathMonitor.h"

#include <QLoggingCategory>
#include <QNetworkInformation>

namespace veltrane {

Q_LOGGING_CATEGORY(lcNetworkPath, "com.sarnolt.app.coordinator")

NetworkPathMonitor::~NetworkPathMonitor() = default;

namespace {

bool isUsable(QNetworkInformation::Reachability reachability) {
    using R = QNetworkInformation::Reachability;
    // Unknown and Disconnected are the states that never trigger a reconnect.
    return reachability == R::Local || reachability == R::Site || reachability == R::Online;
}

class QtNetworkPathMonitor final : public NetworkPathMonitor {
public:
    void start() override {
        if (started_)
            return;
        started_ = true;
        if (!QNetworkInformation::instance() &&
            !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            // Static, so it is shared by every monitor: the missing backend is logged once per
            // process, however many monitors start.
            static bool logged = false;
            if (!logged) {
                logged = true;
                qCInfo(lcNetworkPath) << "No network reachability backend: saved Wi-Fi phones reconnect "
                                         "on the other triggers only";
            }
            return;
        }
        QNetworkInformation* info = QNetworkInformation::instance();
        // With `this` as context, the connection ends when the monitor is destroyed.
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    if (isUsable(reachability))
                        emit pathSatisfied();
                });
        // The first report counts, as the state the network is in at start.
        if (isUsable(info->reachability()))
            QMetaObject::invokeMethod(this, &NetworkPathMonitor::pathSatisfied, Qt::QueuedConnection);
    }

private:
    bool started_ = false;
};

} // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::makeSystem() {
    return std::make_unique<QtNetworkPathMonitor>();
}

} // namespace veltrane
