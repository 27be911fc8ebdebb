#pragma once

#include "DeviceDiscovery/BLEScanner.h"
#include "Veltrane/Core/Privacy/DisplayPowerWatcher.h"
#include "Veltrane/Core/Privacy/IdleTimeSource.h"
#include "Veltrane/Core/Privacy/SessionLockWatcher.h"

#include <optional>

namespace veltrane::test {

// The walk-away lock's platform as a test sets it: the idle time it answers
// (none: the desktop does not tell), and a scanner whose advertisements the
// test sends. The screen-lock and display watchers need no stand-in: a test
// emits their signals on plain instances.
class StandInIdleTimeSource final : public IdleTimeSource {
public:
    std::optional<double> seconds = 0.0;
    int asked = 0;
    QCoro::Task<std::optional<double>> idleSeconds() override {
        ++asked;
        co_return seconds;
    }
};

class StandInBLEScanner final : public BLEScanner {
public:
    int starts = 0;
    int stops = 0;
    bool scanning = false;
    void start() override {
        ++starts;
        scanning = true;
    }
    void stop() override {
        ++stops;
        scanning = false;
    }
    void see(const QString& name, int rssi, const QByteArray& makerData = {}) { emit advertisement(name, rssi, makerData); }
};

} // namespace veltrane::test
