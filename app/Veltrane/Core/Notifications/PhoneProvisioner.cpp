/*
 * Runs the adb shell steps that prepare a phone for the companion app, and parses their answers.
 * Through ProvisionGuard, it also checks after each connection whether the app still holds
 * WRITE_SECURE_SETTINGS. Every step is a coroutine on the injected adb runner with a 10 s limit.
 * The guard remembers which serials are being checked and which were already prompted. So one
 * phone gets one check at a time and one re-provision notice per stretch online.
 */
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Common/NotificationCenter.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace veltrane {

Q_LOGGING_CATEGORY(provisionLog, "com.veltrane.app.ProvisionGuard")

namespace {

const QString package = QStringLiteral("com.veltrane.companion");
const QString listenerMark = QStringLiteral("com.veltrane.companion/");
constexpr double stepTimeout = 10.0;

QStringList shellArgs(const QString& serial, QStringList rest) {
    return QStringList{QStringLiteral("-s"), serial, QStringLiteral("shell")} + rest;
}

} // namespace

// The pattern rejects spaces, decimals and empty text, and toLongLong rejects values beyond 64
// bits: "+42" gives 42, while " 42" and "4.2" give nothing.
std::optional<qint64> PhoneProvisioner::parseInteger(const QString& text) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!integer.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

PhoneProvisioner::Info PhoneProvisioner::parseInfo(const QString& output) {
    // Splits on CRLF and on every single line-break character, dropping empty parts:
    // "ABC\r\n33\r\n" gives model "ABC" and SDK 33, and an unparsable SDK or one outside int range
    // stays 0.
    static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    const QStringList lines = output.split(lineBreaks, Qt::SkipEmptyParts);
    Info info;
    if (!lines.isEmpty()) info.model = lines[0];
    if (lines.size() > 1) {
        const auto sdk = parseInteger(lines[1]);
        if (sdk && *sdk >= INT_MIN && *sdk <= INT_MAX) info.sdk = static_cast<int>(*sdk);
    }
    return info;
}

QCoro::Task<PhoneProvisioner::Info> PhoneProvisioner::info(AdbRunner adb, QString serial) {
    // Both properties are read in one shell command; the exit status is not looked at, so a failed
    // call yields whatever output arrived.
    const QStringList args = shellArgs(serial, {QStringLiteral("getprop ro.product.model; getprop ro.build.version.sdk")});
    const auto result = co_await adb(args, stepTimeout);
    co_return parseInfo(result.stdout);
}

QCoro::Task<bool> PhoneProvisioner::isNotificationAccessGranted(AdbRunner adb, QString serial) {
    const QStringList args = shellArgs(serial, {QStringLiteral("settings"), QStringLiteral("get"),
                                                QStringLiteral("secure"), QStringLiteral("enabled_notification_listeners")});
    const auto result = co_await adb(args, stepTimeout);
    // Granted when the listener list holds the companion's component prefix anywhere.
    co_return result.stdout.contains(listenerMark);
}

QCoro::Task<bool> PhoneProvisioner::allowNotificationAccess(AdbRunner adb, QString serial) {
    // Checks first and runs allow_listener only when needed; that command's own result is ignored,
    // and the answer comes from checking again.
    auto before = isNotificationAccessGranted(adb, serial);
    const bool granted = co_await before;
    if (granted) co_return true;
    const QStringList args =
        shellArgs(serial, {QStringLiteral("cmd"), QStringLiteral("notification"), QStringLiteral("allow_listener"),
                           QStringLiteral("com.veltrane.companion/com.veltrane.companion.BridgeService")});
    co_await adb(args, stepTimeout);
    auto after = isNotificationAccessGranted(adb, serial);
    const bool now = co_await after;
    co_return now;
}

QCoro::Task<bool> PhoneProvisioner::exemptFromBatteryOptimization(AdbRunner adb, QString serial) {
    const QStringList args = shellArgs(serial, {QStringLiteral("dumpsys"), QStringLiteral("deviceidle"),
                                                QStringLiteral("whitelist"), QStringLiteral("+") + package});
    const auto result = co_await adb(args, stepTimeout);
    co_return result.status == 0;
}

QCoro::Task<bool> PhoneProvisioner::enableWirelessDebugging(AdbRunner adb, QString serial) {
    const QStringList args = shellArgs(serial, {QStringLiteral("settings"), QStringLiteral("put"),
                                                QStringLiteral("global"), QStringLiteral("adb_wifi_enabled"),
                                                QStringLiteral("1")});
    const auto result = co_await adb(args, stepTimeout);
    co_return result.status == 0;
}

ProvisionGuard::ProvisionGuard(PhoneProvisioner::AdbRunner adb, Clock& clock, QObject* parent)
    : QObject(parent), adb_(std::move(adb)), clock_(clock) {}

// Examples: output "2" with status 0 gives true, "0" with status 1 gives false, and empty output
// or status 255 gives nothing.
std::optional<bool> ProvisionGuard::parseGrantCount(const AdbProcess::Result& result) {
    // grep -c prints the count and exits 0 when it found lines, 1 when it
    // found none; anything else (adb failing, a time-out, no count) tells
    // nothing about the permission.
    const auto count = PhoneProvisioner::parseInteger(result.stdout);
    if (!count) return std::nullopt;
    if (result.status == 0) return *count > 0;
    if (result.status == 1 && *count == 0) return false;
    return std::nullopt;
}

void ProvisionGuard::checkOnConnect(const QString& serial) {
    // A second connect while a check is pending is dropped; run() frees the serial when it ends.
    if (checkingSerials_.contains(serial)) return;
    checkingSerials_.insert(serial);
    run(QPointer<ProvisionGuard>(this), serial);
}

// Re-arms the notice, so a phone that reconnects still lacking the permission is prompted again.
void ProvisionGuard::deviceDidDisconnect(const QString& serial) { promptedSerials_.remove(serial); }

QCoro::Task<std::optional<bool>> ProvisionGuard::hasWriteSecureSettings(QString serial) {
    // The grep runs in the phone's shell, so both the count and grep's exit status come back as
    // the adb result.
    const QStringList args = shellArgs(
        serial, {QStringLiteral("dumpsys package ") + package + QStringLiteral(" | grep -c 'WRITE_SECURE_SETTINGS: granted=true'")});
    const auto result = co_await adb_(args, stepTimeout);
    co_return parseGrantCount(result);
}

QCoro::Task<void> ProvisionGuard::run(QPointer<ProvisionGuard> self, QString serial) {
    co_await self->clock_.sleep(std::chrono::seconds(2));
    if (!self) co_return;
    auto test = self->hasWriteSecureSettings(serial);
    const std::optional<bool> granted = co_await test;
    if (!self) co_return;
    if (!granted) {
        // A command that failed says nothing about the permission.
        qCDebug(provisionLog, "ProvisionGuard %s: permission test gave no count", qUtf8Printable(serial));
    } else if (*granted) {
        // A granted permission clears the prompt mark, so a later revocation during the same
        // stretch online is announced again.
        self->promptedSerials_.remove(serial);
        qCDebug(provisionLog, "ProvisionGuard %s: WRITE_SECURE_SETTINGS ✓", qUtf8Printable(serial));
    } else if (!self->promptedSerials_.contains(serial)) {
        self->promptedSerials_.insert(serial);
        qCInfo(provisionLog, "ProvisionGuard %s: WRITE_SECURE_SETTINGS revoked — prompting re-provision",
               qUtf8Printable(serial));
        NotificationCenter::shared().post(needsReProvisionNotification, nullptr,
                                          QVariantMap{{QStringLiteral("serial"), serial}});
    }
    // Every path that finishes the test reaches this step, so the serial can be checked again and
    // listeners learn the check ended.
    self->checkingSerials_.remove(serial);
    emit self->checked(serial);
}

} // namespace veltrane
