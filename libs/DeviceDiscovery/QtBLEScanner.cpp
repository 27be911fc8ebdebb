/*
 * Turns QtBluetooth low-energy discovery into the scanner's advertisement and state signals.
 * start() checks for an adapter, then follows its power state: powered off reports unavailable,
 * and anything else calls scan(), which builds the discovery agent once and starts it only when it
 * is idle. Each state is emitted from the event loop after the call that caused it has returned.
 * stop() only halts the agent; the agent and the adapter are kept for the next start.
 */
#include "DeviceDiscovery/QtBLEScanner.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QTimer>

namespace veltrane {

namespace {

// The first maker's data as it was on the air: its company identifier, low
// byte first, then its bytes.
QByteArray makerData(const QBluetoothDeviceInfo& info) {
    const QList<quint16> ids = info.manufacturerIds();
    if (ids.isEmpty()) return {};
    const quint16 id = ids.constFirst();
    QByteArray bytes;
    // Company identifier 0x1234 gives the bytes 0x34 and 0x12, followed by that maker's payload.
    bytes.append(char(id & 0xff));
    bytes.append(char(id >> 8));
    bytes.append(info.manufacturerData(id));
    return bytes;
}

} // namespace

QtBLEScanner::QtBLEScanner(QObject* parent) : BLEScanner(parent) {}

QtBLEScanner::~QtBLEScanner() { stop(); }

void QtBLEScanner::start() {
    // Repeated calls do nothing until stop() clears the flag.
    if (wanted_) return;
    wanted_ = true;
    if (QBluetoothLocalDevice::allDevices().isEmpty()) {
        unavailable(QStringLiteral("no Bluetooth adapter"));
        return;
    }
    adapter_ = new QBluetoothLocalDevice(this);
    connect(adapter_, &QBluetoothLocalDevice::hostModeStateChanged, this, [this](QBluetoothLocalDevice::HostMode mode) {
        // The adapter outlives stop(), so its power changes are ignored until start() sets the
        // flag again.
        if (!wanted_) return;
        if (mode == QBluetoothLocalDevice::HostPoweredOff)
            unavailable(QStringLiteral("Bluetooth is off"));
        else
            scan();
    });
    if (adapter_->hostMode() == QBluetoothLocalDevice::HostPoweredOff)
        unavailable(QStringLiteral("Bluetooth is off"));
    else
        scan();
}

void QtBLEScanner::stop() {
    wanted_ = false;
    if (agent_) agent_->stop();
}

void QtBLEScanner::scan() {
    if (!agent_) {
        agent_ = new QBluetoothDeviceDiscoveryAgent(this);
        agent_->setLowEnergyDiscoveryTimeout(0); // until stopped
        const auto report = [this](const QBluetoothDeviceInfo& info) {
            // Only devices with a low-energy configuration are reported.
            if (info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)
                emit advertisement(info.name(), info.rssi(), makerData(info));
        };
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, report);
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                [report](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields fields) {
                    // Updates that leave the signal strength unchanged are not reported again.
                    if (fields & QBluetoothDeviceInfo::Field::RSSI) report(info);
                });
        connect(agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                [this](QBluetoothDeviceDiscoveryAgent::Error) { unavailable(agent_->errorString()); });
    }
    // Power coming back while the agent already runs must not restart it.
    if (agent_->isActive()) return;
    agent_->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    // poweredOn is emitted only if the agent is still active on the next turn.
    QTimer::singleShot(0, this, [this] {
        if (agent_ && agent_->isActive()) emit stateChanged(State::poweredOn, QString());
    });
}

void QtBLEScanner::unavailable(const QString& reason) {
    // Told on the next turn, so that start() returns first.
    QTimer::singleShot(0, this, [this, reason] { emit stateChanged(State::unavailable, reason); });
}

} // namespace veltrane
