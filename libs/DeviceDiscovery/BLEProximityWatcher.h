#pragma once

#include "DeviceDiscovery/BLEScanner.h"
#include "SharedModels/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

// Reports when a phone comes close to the computer: an advertiser whose name
// looks like a phone (or holds the given name) with a signal of at least
// -75 dBm, at most once a minute. Connects to nothing; only listens.
class BLEProximityWatcher : public QObject {
    Q_OBJECT
public:
    using ProximityHandler = std::function<void(const QString& name, int rssi)>;
    using ScannerFactory = std::function<std::unique_ptr<BLEScanner>()>;

    static constexpr double cooldown = 60;

    // Listens through QtBluetooth.
    BLEProximityWatcher(std::optional<QString> targetDeviceName, ProximityHandler onProximity, QObject* parent = nullptr);
    BLEProximityWatcher(std::optional<QString> targetDeviceName, ProximityHandler onProximity, ScannerFactory makeScanner,
                        Clock& clock, QObject* parent = nullptr);
    ~BLEProximityWatcher() override;

    void start();
    void stop();
    bool isStarted() const { return central_ != nullptr; }
    // Whether the scanner said it scans; false while it cannot.
    bool isScanning() const { return scanning_; }

    int rssiThreshold() const { return rssiThreshold_; }
    void setRssiThreshold(int dBm) { rssiThreshold_ = dBm; }

    // Whether an advertisement names a phone worth reporting and is strong
    // enough, cool-down aside.
    static bool passes(const QString& name, int rssi, const std::optional<QString>& targetDeviceName, int rssiThreshold);
    // The whole rule, the cool-down included; `lastTriggered` is empty before
    // the first report.
    static bool shouldReport(const QString& name, int rssi, const std::optional<QString>& targetDeviceName,
                             int rssiThreshold, std::optional<Clock::TimePoint> lastTriggered, Clock::TimePoint now);

private:
    void centralManagerDidUpdateState(BLEScanner::State state, const QString& reason);
    void didDiscover(const QString& name, int rssi);

    std::unique_ptr<BLEScanner> central_;
    std::optional<QString> targetDeviceName_;
    ProximityHandler onProximity_;
    int rssiThreshold_ = -75;
    std::optional<Clock::TimePoint> lastTriggered_;
    ScannerFactory makeScanner_;
    Clock* clock_;
    bool scanning_ = false;
};

} // namespace veltrane
