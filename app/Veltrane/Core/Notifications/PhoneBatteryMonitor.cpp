/*
 * Keeps the battery state of each online phone by running "dumpsys battery" over adb and parsing
 * its key: value lines into one BatteryInfo per serial. sync() decides which serials are tracked,
 * starts or stops a shared 30 s polling loop and queries every online phone at once. refresh()
 * does one query and raises a single low-battery alert per discharge through the notification
 * manager. The coroutines reach the monitor through QPointer and stop once it is gone.
 */
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"

#include "DeviceDiscovery/CancellableWait.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>

namespace veltrane {

Q_LOGGING_CATEGORY(batteryLog, "com.sarnolt.app.battery-monitor")

struct PhoneBatteryMonitor::Monitor {
    // Owned jointly by monitor_ and the running loop, so a loop whose Monitor was replaced or
    // reset still reads its own cancelled state.
    CancellableWait wait;
};

namespace {

constexpr double commandTimeout = 30.0;

std::optional<qint64> integer(const QString& text) { return PhoneProvisioner::parseInteger(text); }

// White space at both ends, but not line ends (there are none left here).
QString trimBlanks(const QString& text) {
    qsizetype start = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

} // namespace

QString PhoneBatteryMonitor::BatteryInfo::rawValue(PowerSource source) {
    switch (source) {
    case PowerSource::ac: return QStringLiteral("AC Fast Charger");
    case PowerSource::usb: return QStringLiteral("Computer USB");
    case PowerSource::wireless: return QStringLiteral("Wireless");
    case PowerSource::battery: return QStringLiteral("On Battery");
    }
    return {};
}

// Picks an icon name by level bucket; charging has no empty bucket, so 10 % while charging gives
// "battery.25.bolt" and 10 % on battery gives "battery.0".
QString PhoneBatteryMonitor::BatteryInfo::sfSymbol() const {
    if (isCharging) {
        if (level < 35) return QStringLiteral("battery.25.bolt");
        if (level < 60) return QStringLiteral("battery.50.bolt");
        if (level < 90) return QStringLiteral("battery.75.bolt");
        return QStringLiteral("battery.100.bolt");
    }
    if (level < 15) return QStringLiteral("battery.0");
    if (level < 35) return QStringLiteral("battery.25");
    if (level < 60) return QStringLiteral("battery.50");
    if (level < 90) return QStringLiteral("battery.75");
    return QStringLiteral("battery.100");
}

std::optional<PhoneBatteryMonitor::BatteryInfo> PhoneBatteryMonitor::parse(const QString& output, const QString& serial,
                                                                         Clock::TimePoint now) {
    // Defaults for lines a report lacks: without "scale:" the level is divided by 100, and without
    // "status:" the phone counts as charging only if a power line says true.
    qint64 level = 100, scale = 100, status = 1;
    bool ac = false, usb = false, wireless = false, sawLevel = false;
    std::optional<double> temperature;
    QString health = QStringLiteral("Good");
    static const QRegularExpression lineFeed(QStringLiteral("(?<!\\r)\\n"));
    for (const QString& raw : output.split(lineFeed, Qt::SkipEmptyParts)) {
        const QString line = trimBlanks(raw);
        const auto rest = [&line](QLatin1String prefix) { return trimBlanks(line.mid(prefix.size())); };
        if (const QLatin1String p("level:"); line.startsWith(p)) {
            sawLevel = true;
            if (const auto n = integer(rest(p))) level = *n;
        } else if (const QLatin1String p("scale:"); line.startsWith(p)) {
            // A zero, negative or unparsable scale keeps 100, which also keeps the division below
            // from dividing by zero.
            if (const auto n = integer(rest(p)); n && *n > 0) scale = *n;
        } else if (line.startsWith(QLatin1String("AC powered:"))) {
            ac = line.contains(QLatin1String("true"));
        } else if (line.startsWith(QLatin1String("USB powered:"))) {
            usb = line.contains(QLatin1String("true"));
        } else if (line.startsWith(QLatin1String("Wireless powered:"))) {
            wireless = line.contains(QLatin1String("true"));
        } else if (const QLatin1String p("status:"); line.startsWith(p)) {
            if (const auto n = integer(rest(p))) status = *n;
        } else if (const QLatin1String p("temperature:"); line.startsWith(p)) {
            bool ok = false;
            const double t = rest(p).toDouble(&ok);
            // The report gives tenths of a degree: "temperature: 312" becomes 31.2; a non-numeric
            // or infinite value leaves the temperature empty.
            if (ok && std::isfinite(t)) temperature = t / 10.0;
        } else if (const QLatin1String p("health:"); line.startsWith(p)) {
            // Codes 2, 3, 4, 5 and 7 have their own names; any other number gives "Normal", and an
            // unparsable value keeps the previous one.
            if (const auto h = integer(rest(p))) {
                switch (*h) {
                case 2: health = QStringLiteral("Good"); break;
                case 3: health = QStringLiteral("Overheat"); break;
                case 4: health = QStringLiteral("Dead"); break;
                case 5: health = QStringLiteral("Over Voltage"); break;
                case 7: health = QStringLiteral("Cold"); break;
                default: health = QStringLiteral("Normal"); break;
                }
            }
        }
    }
    // A report without its level says nothing about the battery: taking
    // the starting 100 % would hide a phone about to die.
    if (!sawLevel) return std::nullopt;
    BatteryInfo info;
    info.serial = serial;
    // The fraction is truncated, then clamped: level 47 of scale 50 gives 94, and level 150 of
    // scale 100 gives 150, capped at 100.
    const double percent = std::trunc(double(level) / double(scale) * 100.0);
    info.level = percent < 0 ? 0 : percent >= 100 ? 100 : static_cast<int>(percent);
    // Status 2 or 5, or any power line saying true, means charging; when several power lines are
    // true, AC wins over USB and USB over wireless.
    info.isCharging = status == 2 || status == 5 || ac || usb || wireless;
    using PS = BatteryInfo::PowerSource;
    info.powerSource = ac ? PS::ac : usb ? PS::usb : wireless ? PS::wireless : PS::battery;
    info.temperatureC = temperature;
    info.health = health;
    info.updatedAt = now;
    return info;
}

PhoneBatteryMonitor::PhoneBatteryMonitor(AdbRunner adb, Clock& clock, NotificationManager* presenter,
                                         NotificationBridge* bridge, QObject* parent)
    : QObject(parent), adb_(std::move(adb)), clock_(clock), presenter_(presenter), bridge_(bridge) {}

PhoneBatteryMonitor::~PhoneBatteryMonitor() {
    if (monitor_) monitor_->wait.cancel();
}

std::optional<PhoneBatteryMonitor::BatteryInfo> PhoneBatteryMonitor::primaryBattery() const {
    // The map is ordered by serial, so the primary battery is the one whose serial sorts first.
    if (batteries_.isEmpty()) return std::nullopt;
    return batteries_.first();
}

void PhoneBatteryMonitor::sync(const QList<Device>& devices) {
    QStringList online;
    for (const Device& device : devices) {
        // Only devices in the online state are tracked; their model, or the serial when the model
        // is empty, is kept for the alert text and is never dropped.
        if (device.state != Device::State::online) continue;
        online.append(device.id);
        models_.insert(device.id, device.model.isEmpty() ? device.id : device.model);
    }
    trackedSerials_ = online;
    bool changed = false;
    // Entries of phones no longer online are dropped and their alert re-armed, so a phone coming
    // back at low charge alerts again.
    for (const QString& serial : batteries_.keys()) {
        if (online.contains(serial)) continue;
        batteries_.remove(serial);
        hasAlertedLowBattery_.remove(serial);
        changed = true;
    }
    // A phone that left re-arms its alert even without an entry.
    for (const QString& serial : hasAlertedLowBattery_.values())
        if (!online.contains(serial)) hasAlertedLowBattery_.remove(serial);
    if (changed) emit batteriesChanged();
    // The loop runs only while some phone is online: the first online phone starts it, and an
    // empty list cancels and drops it.
    if (!monitor_ && !online.isEmpty()) {
        startMonitoring();
    } else if (monitor_ && online.isEmpty()) {
        monitor_->wait.cancel();
        monitor_.reset();
    }
    // Every online phone is queried right away rather than after up to 30 s; the coroutine is
    // started and not awaited.
    refreshAll(QPointer<PhoneBatteryMonitor>(this), online);
}

QCoro::Task<void> PhoneBatteryMonitor::refreshAll(QPointer<PhoneBatteryMonitor> self, QStringList serials) {
    for (const QString& serial : serials) {
        if (!self) co_return;
        auto one = self->refresh(serial);
        co_await one;
    }
}

void PhoneBatteryMonitor::startMonitoring() {
    // An earlier loop is cancelled, so it stops at its next check.
    if (monitor_) monitor_->wait.cancel();
    monitor_ = std::make_shared<Monitor>();
    monitorLoop(QPointer<PhoneBatteryMonitor>(this), monitor_);
}

QCoro::Task<void> PhoneBatteryMonitor::monitorLoop(QPointer<PhoneBatteryMonitor> self, std::shared_ptr<Monitor> monitor) {
    while (self && !monitor->wait.isCancelled()) {
        // The serial list is copied each round, so a sync() during a round takes effect on the
        // next one.
        const QStringList serials = self->trackedSerials_;
        for (const QString& serial : serials) {
            if (!self || monitor->wait.isCancelled()) co_return;
            auto one = self->refresh(serial);
            co_await one;
        }
        if (!self) co_return;
        auto sleep = self->clock_.sleep(std::chrono::seconds(30));
        co_await monitor->wait.wait(std::move(sleep));
    }
}

QCoro::Task<std::optional<PhoneBatteryMonitor::BatteryInfo>> PhoneBatteryMonitor::refresh(QString serial) {
    QPointer<PhoneBatteryMonitor> self(this);
    const AdbRunner adb = adb_;
    const QStringList args{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("dumpsys"),
                           QStringLiteral("battery")};
    const auto result = co_await adb(args, commandTimeout);
    // A failed command or a destroyed monitor gives nothing and leaves the stored entry as it was.
    if (!self || result.status != 0) co_return std::nullopt;
    const auto info = parse(result.stdout, serial, self->clock_.now());
    if (!info) co_return std::nullopt;
    self->batteries_.insert(serial, *info);
    emit self->batteriesChanged();
    if (info->isCharging) {
        self->hasAlertedLowBattery_.remove(serial);
        co_return info;
    }
    // A phone on battery marks its charging notice in the bridge as not shown and clears every
    // shown charging key.
    if (self->bridge_) {
        self->bridge_->hasShownChargingNotice.insert(serial, false);
        self->bridge_->shownChargingKeys.clear();
    }
    // The alert fires once at 15 % or below and re-arms only at 21 % or above or on charging, so a
    // level moving between 15 and 20 % does not alert again.
    if (info->level <= 15) {
        if (self->hasAlertedLowBattery_.contains(serial)) co_return info;
        self->hasAlertedLowBattery_.insert(serial);
        qCCritical(batteryLog, "Battery low on <private>: %d%%", info->level);
        if (self->presenter_)
            self->presenter_->postAlert(
                QStringLiteral("battery-low-") + serial,
                QStringLiteral("⚠️ Phone Battery Low (%1%)").arg(info->level), std::nullopt,
                L10n(QStringLiteral("Connect %1 to power.")).arg(self->modelOf(serial)), serial);
    } else if (info->level >= 21) {
        self->hasAlertedLowBattery_.remove(serial);
    }
    co_return info;
}

} // namespace veltrane
