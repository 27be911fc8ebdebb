#include "Veltrane/Gui/MenuBar/TrayHost.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace veltrane {

SystemTrayHost::SystemTrayHost(QObject* parent)
    : TrayHost(parent), poll_(new QTimer(this)), available_(QSystemTrayIcon::isSystemTrayAvailable()) {
    // Cheap: with a tray, Qt answers from what it knows; without one, it is
    // one question to the X server.
    poll_->setInterval(std::chrono::seconds(1));
    connect(poll_, &QTimer::timeout, this, &SystemTrayHost::check);
    poll_->start();
}

void SystemTrayHost::check() {
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    if (now == available_) return;
    available_ = now;
    emit availabilityChanged(now);
}

} // namespace veltrane
