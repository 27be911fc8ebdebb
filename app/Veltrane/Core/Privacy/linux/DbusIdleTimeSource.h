#pragma once

#include "Veltrane/Core/Privacy/IdleTimeSource.h"

#include <QDBusConnection>

namespace veltrane {

// The idle time as the desktop tells it on the session bus: GNOME's Mutter
// (org.gnome.Mutter.IdleMonitor, milliseconds), else the freedesktop screen
// saver (org.freedesktop.ScreenSaver, seconds: KDE and others). Neither
// there: no idle time.
class DbusIdleTimeSource final : public IdleTimeSource {
public:
    explicit DbusIdleTimeSource(QDBusConnection sessionBus);
    QCoro::Task<std::optional<double>> idleSeconds() override;

private:
    QDBusConnection bus_;
    bool told_ = false;
};

} // namespace veltrane
