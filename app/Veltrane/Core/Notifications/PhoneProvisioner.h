#pragma once

#include "Veltrane/Core/Common/AdbProcess.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace veltrane {

class Clock;

// The steps that prepare a phone for the companion app. None throws; each
// returns what it found.
struct PhoneProvisioner {
    using AdbRunner = std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)>;

    struct Info {
        QString model;
        int sdk = 0; // 0: unreadable
    };

    static QCoro::Task<Info> info(AdbRunner adb, QString serial);
    static QCoro::Task<bool> isNotificationAccessGranted(AdbRunner adb, QString serial);
    static QCoro::Task<bool> allowNotificationAccess(AdbRunner adb, QString serial);
    static QCoro::Task<bool> exemptFromBatteryOptimization(AdbRunner adb, QString serial);
    static QCoro::Task<bool> enableWirelessDebugging(AdbRunner adb, QString serial);

    // The two-line answer of the model-and-SDK command.
    static Info parseInfo(const QString& output);
    // A decimal integer with an optional sign and nothing else.
    static std::optional<qint64> parseInteger(const QString& text);
};

// Notices, after a phone comes online, that the companion app lost
// WRITE_SECURE_SETTINGS, and announces it once per stretch online through
// NotificationCenter::shared() as "ProvisionGuard.needsReProvision", with the
// serial as the user information's "serial".
class ProvisionGuard : public QObject {
    Q_OBJECT
public:
    static inline const QString needsReProvisionNotification = QStringLiteral("ProvisionGuard.needsReProvision");

    ProvisionGuard(PhoneProvisioner::AdbRunner adb, Clock& clock, QObject* parent = nullptr);

    // Schedules a check 2 s from now, unless one for the phone is on its way.
    void checkOnConnect(const QString& serial);
    void deviceDidDisconnect(const QString& serial);

    // Whether the permission test's answer shows the permission: only a
    // count that grep printed with its own status decides; a failed command
    // tells nothing and changes nothing.
    static std::optional<bool> parseGrantCount(const AdbProcess::Result& result);

    bool isChecking(const QString& serial) const { return checkingSerials_.contains(serial); }

signals:
    // A check finished (for tests and the menu bar's refresh).
    void checked(const QString& serial);

private:
    static QCoro::Task<void> run(QPointer<ProvisionGuard> self, QString serial);
    QCoro::Task<std::optional<bool>> hasWriteSecureSettings(QString serial);

    PhoneProvisioner::AdbRunner adb_;
    Clock& clock_;
    QSet<QString> promptedSerials_;
    QSet<QString> checkingSerials_;
};

} // namespace veltrane
