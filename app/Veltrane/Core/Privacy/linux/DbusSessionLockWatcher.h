#pragma once

#include "Veltrane/Core/Privacy/SessionLockWatcher.h"

#include <QDBusConnection>

namespace veltrane {

// The desktop's screen lock from D-Bus: logind's Lock and Unlock of this
// process's session on the system bus, and the screen saver's
// ActiveChanged (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver) on the
// session bus. Either may be missing; what is there is watched.
class DbusSessionLockWatcher final : public SessionLockWatcher {
    Q_OBJECT
public:
    DbusSessionLockWatcher(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);

private slots:
    void onLock();
    void onUnlock();
    void onActiveChanged(bool active);

private:
    void watchSession(const QString& path);

    QDBusConnection system_;
    QDBusConnection session_;
};

} // namespace veltrane
