#pragma once

#include "DeviceDiscovery/BLEScanner.h"

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothLocalDevice;

namespace veltrane {

// The scanner on QtBluetooth (BlueZ): a low-energy discovery that runs until
// stopped and reports each device again whenever its signal strength is
// updated. Without an adapter, or with Bluetooth off, it says it cannot scan
// and stays idle; a powered-on adapter starts it again.
class QtBLEScanner final : public BLEScanner {
    Q_OBJECT
public:
    explicit QtBLEScanner(QObject* parent = nullptr);
    ~QtBLEScanner() override;

    void start() override;
    void stop() override;

private:
    void scan();
    void unavailable(const QString& reason);

    bool wanted_ = false;
    QBluetoothLocalDevice* adapter_ = nullptr;
    QBluetoothDeviceDiscoveryAgent* agent_ = nullptr;
};

} // namespace veltrane
