#pragma once

#include <QObject>

namespace veltrane {

// The computer's displays going to sleep (power saving) and waking again.
class DisplayPowerWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void displaySlept();
    void displayWoke();
};

} // namespace veltrane
