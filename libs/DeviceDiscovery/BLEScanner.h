#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace veltrane {

// What the proximity watcher and the walk-away lock need of a Bluetooth LE
// scanner: start and stop listening to advertisements, every advertisement
// with its signal strength and maker data (also repeated ones), and whether
// it can scan at all.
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
    // `manufacturerData`: the advertised maker data as sent, the company
    // identifier first (low byte first); empty when there is none.
    void advertisement(const QString& name, int rssi, const QByteArray& manufacturerData = QByteArray());
};

} // namespace veltrane
