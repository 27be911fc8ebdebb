#pragma once

#include <QObject>
#include <QString>

namespace veltrane {

// What the proximity watcher needs of a Bluetooth LE scanner: start and stop
// listening to advertisements, every advertisement with its signal strength
// (also repeated ones), and whether it can scan at all.
class BLEScanner : public QObject {
    Q_OBJECT
public:
    enum class State { poweredOn, unavailable };

    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    // poweredOn when scanning (again); unavailable with the reason otherwise.
    void stateChanged(veltrane::BLEScanner::State state, const QString& reason);
    void advertisement(const QString& name, int rssi);
};

} // namespace veltrane
