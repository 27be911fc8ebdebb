#pragma once

#include <QObject>

namespace veltrane {

// The desktop's own screen lock: told when the session locks and when the
// user unlocks it (with their password, checked by the desktop).
class SessionLockWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void locked();
    void unlocked();
};

} // namespace veltrane
