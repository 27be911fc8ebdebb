/*
 * Turns a Bluetooth LE scanner's advertisements into proximity reports. start() builds a scanner
 * from the factory, connects its state and advertisement signals to the two private slots, and
 * then starts it; stop() destroys it. Each advertisement goes through shouldReport: passes checks
 * the signal range, the name and the threshold, then the cool-down is measured on the injected
 * clock. A report stores its time in lastTriggered_ before the handler is called. The static rules
 * take all their state as arguments, so they can be checked without a scanner.
 */
#include "DeviceDiscovery/BLEProximityWatcher.h"

#include "DeviceDiscovery/QtBLEScanner.h"

#include <QLoggingCategory>

namespace veltrane {

Q_LOGGING_CATEGORY(bleLog, "com.veltrane.app.ble-proximity")

BLEProximityWatcher::BLEProximityWatcher(std::optional<QString> targetDeviceName, ProximityHandler onProximity,
                                         QObject* parent)
    : BLEProximityWatcher(std::move(targetDeviceName), std::move(onProximity),
                          [] { return std::make_unique<QtBLEScanner>(); }, Clock::system(), parent) {}

BLEProximityWatcher::BLEProximityWatcher(std::optional<QString> targetDeviceName, ProximityHandler onProximity,
                                         ScannerFactory makeScanner, Clock& clock, QObject* parent)
    : QObject(parent),
      targetDeviceName_(std::move(targetDeviceName)),
      onProximity_(std::move(onProximity)),
      makeScanner_(std::move(makeScanner)),
      clock_(&clock) {}

BLEProximityWatcher::~BLEProximityWatcher() = default;

void BLEProximityWatcher::start() {
    // A second start keeps the running scanner and adds no second set of connections.
    if (central_) return;
    central_ = makeScanner_();
    connect(central_.get(), &BLEScanner::stateChanged, this, &BLEProximityWatcher::centralManagerDidUpdateState);
    connect(central_.get(), &BLEScanner::advertisement, this, &BLEProximityWatcher::didDiscover);
    qCInfo(bleLog) << "BLE proximity watcher started";
    central_->start();
}

void BLEProximityWatcher::stop() {
    if (central_) central_->stop();
    // lastTriggered_ is not cleared, so the cool-down still holds after a stop and a new start.
    central_.reset();
    scanning_ = false;
    qCInfo(bleLog) << "BLE proximity watcher stopped";
}

void BLEProximityWatcher::centralManagerDidUpdateState(BLEScanner::State state, const QString& reason) {
    scanning_ = state == BLEScanner::State::poweredOn;
    if (scanning_)
        qCDebug(bleLog) << "Bluetooth powered on, scanning for desk proximity...";
    else
        // Nothing for the user: the watcher is only a hint.
        qCInfo(bleLog).noquote() << "cannot scan for desk proximity:" << reason;
}

void BLEProximityWatcher::didDiscover(const QString& name, int rssi) {
    const Clock::TimePoint now = clock_->now();
    if (!shouldReport(name, rssi, targetDeviceName_, rssiThreshold_, lastTriggered_, now)) return;
    lastTriggered_ = now;
    qCInfo(bleLog).noquote() << QStringLiteral("Phone in desk proximity! RSSI=%1 dBm, name=<private>").arg(rssi);
    if (onProximity_) onProximity_(name, rssi);
}

bool BLEProximityWatcher::passes(const QString& name, int rssi, const std::optional<QString>& targetDeviceName,
                                 int rssiThreshold) {
    // 0 and above (127 marks an unknown strength) and -100 and below are noise.
    if (rssi < -99 || rssi > -1) return false;
    // An empty target name counts as none, and the phone-word match is used instead.
    if (targetDeviceName && !targetDeviceName->isEmpty()) {
        if (!name.contains(*targetDeviceName, Qt::CaseInsensitive)) return false;
    } else {
        static const char* const phoneWords[] = {"Galaxy", "Fold", "Samsung", "Android"};
        bool phoneLike = false;
        // Each word is matched as a case-insensitive substring, so "My galaxy S24" passes.
        for (const char* word : phoneWords) phoneLike = phoneLike || name.contains(QLatin1String(word), Qt::CaseInsensitive);
        if (!phoneLike) return false;
    }
    // With the default of -75, an RSSI of -70 passes and -80 does not.
    return rssi >= rssiThreshold;
}

bool BLEProximityWatcher::shouldReport(const QString& name, int rssi, const std::optional<QString>& targetDeviceName,
                                       int rssiThreshold, std::optional<Clock::TimePoint> lastTriggered,
                                       Clock::TimePoint now) {
    if (!passes(name, rssi, targetDeviceName, rssiThreshold)) return false;
    // The time since the last report is taken in seconds. With a report at 0 s, an advertisement
    // at 59.5 s is held back and one at 60 s is reported.
    return !lastTriggered || std::chrono::duration<double>(now - *lastTriggered).count() >= cooldown;
}

} // namespace veltrane
