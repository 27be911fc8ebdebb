/*
 * Declares the battery monitor: a value type for one phone's battery, a static parser of "dumpsys
 * battery" text, and the QObject that keeps one BatteryInfo per online serial. That object emits
 * batteriesChanged() whenever an entry is stored or dropped.
 */
#pragma once

#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/AdbProcess.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class NotificationBridge;
class NotificationManager;

// The battery of every online phone, asked every 30 s through "dumpsys
// battery"; one alert when a phone that is not charging drops to 15 % or less.
class PhoneBatteryMonitor : public QObject {
    Q_OBJECT
public:
    using AdbRunner = std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)>;

    // One parsed report. Its defaults (100 %, not charging, on battery, health "Good") are what
    // parse() keeps for lines a report lacks. Equality compares every field, the update time
    // included.
    struct BatteryInfo {
        enum class PowerSource { ac, usb, wireless, battery };
        static QString rawValue(PowerSource source);

        QString serial;
        int level = 100;
        bool isCharging = false;
        PowerSource powerSource = PowerSource::battery;
        std::optional<double> temperatureC;
        QString health = QStringLiteral("Good");
        Clock::TimePoint updatedAt;

        QString sfSymbol() const;
        bool operator==(const BatteryInfo&) const = default;
    };

    // What a report says; nothing when it has no "level:" line.
    static std::optional<BatteryInfo> parse(const QString& output, const QString& serial, Clock::TimePoint now);

    PhoneBatteryMonitor(AdbRunner adb, Clock& clock, NotificationManager* presenter, NotificationBridge* bridge,
                        QObject* parent = nullptr);
    ~PhoneBatteryMonitor() override;

    QMap<QString, BatteryInfo> batteries() const { return batteries_; }
    std::optional<BatteryInfo> primaryBattery() const;

    void sync(const QList<Device>& devices);
    // Queries one phone once; the result is empty when adb fails, the report has no level, or the
    // monitor is gone.
    QCoro::Task<std::optional<BatteryInfo>> refresh(QString serial);

    bool isMonitoring() const { return monitor_ != nullptr; }
    // The phone's name in the alert, kept by sync().
    QString modelOf(const QString& serial) const { return models_.value(serial, serial); }

signals:
    void batteriesChanged();

private:
    struct Monitor;
    void startMonitoring();
    // Static coroutines that take a QPointer, so they can outlive the object and stop by
    // themselves once it is destroyed.
    static QCoro::Task<void> monitorLoop(QPointer<PhoneBatteryMonitor> self, std::shared_ptr<Monitor> monitor);
    static QCoro::Task<void> refreshAll(QPointer<PhoneBatteryMonitor> self, QStringList serials);

    AdbRunner adb_;
    Clock& clock_;
    NotificationManager* presenter_;
    NotificationBridge* bridge_;
    QMap<QString, BatteryInfo> batteries_;
    // Serials already alerted since their level was last at 21 % or more, or charging.
    QSet<QString> hasAlertedLowBattery_;
    std::shared_ptr<Monitor> monitor_;
    QStringList trackedSerials_;
    QMap<QString, QString> models_;
};

} // namespace veltrane
