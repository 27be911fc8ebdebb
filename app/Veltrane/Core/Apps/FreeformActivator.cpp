/*
 * Turns on the phone's freeform window settings and puts them back later. activate() reads the SDK
 * level and each setting's current value, journals a restore command per key in the ledger, then
 * sets every key to 1, and returns a token that holds the old values. deactivate() prefers the
 * ledger's restore and falls back to the token. Each call first takes this activator's turn for
 * the serial and, with a ledger, the ledger's turn as well.
 */
#include "Veltrane/Core/Apps/FreeformActivator.h"

#include "ADBKit/PhoneQueue.h"

#include "ADBKit/PhoneStateLedger.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(freeformLog, "com.sarnolt.app.fusion")

constexpr qint64 minimumSDK = 34;

} // namespace

FreeformActivator::FreeformActivator(ADBClient adb, PhoneStateLedger* ledger)
    : adb_(std::move(adb)), ledger_(ledger), queue_(std::make_shared<PhoneQueue>()) {}

// Reading, journaling, writing and restoring all follow this order.
const QStringList& FreeformActivator::settingKeys() {
    static const QStringList keys{QStringLiteral("enable_freeform_support"), QStringLiteral("force_resizable_activities"),
                                  QStringLiteral("enable_taskbar"), QStringLiteral("dex_labs_force_app_resize")};
    return keys;
}

QString FreeformActivator::ledgerKey(const QString& key) { return QStringLiteral("global.") + key; }

// An empty value or "null" is treated as an unset setting, so the key is deleted rather than set
// to that text; any other value is shell-quoted.
QString FreeformActivator::restoreCommand(const QString& key, const QString& original) {
    if (original.isEmpty() || original == QLatin1String("null"))
        return QStringLiteral("settings delete global ") + key;
    return QStringLiteral("settings put global ") + key + QLatin1Char(' ') + shellQuote(original);
}

// For example, " 34\n" gives 34, while "34a", empty output or a number too large for 64 bits gives
// 0, which the SDK check then rejects.
qint64 FreeformActivator::parseSDK(const QString& output) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = output.trimmed();
    if (!number.match(text).hasMatch()) return 0;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

QCoro::Task<qint64> FreeformActivator::readSDK(QString serial) {
    co_return parseSDK(co_await adb_.shell(QStringLiteral("getprop ro.build.version.sdk"), serial));
}

QCoro::Task<ActivationToken> FreeformActivator::activate(QString serial) {
    const PhoneQueue::Turn turn = co_await PhoneQueue::take(queue_, serial);
    // The values read are the ones journaled and changed: nothing else for
    // the phone's journaled settings (an undo, the replay of leftovers) runs
    // in between.
    std::optional<PhoneStateLedger::Turn> settingsTurn;
    if (ledger_) settingsTurn.emplace(co_await ledger_->turn(serial));
    const qint64 sdk = co_await readSDK(serial);
    // Older or unreadable phones fail here, before any setting is read or changed.
    if (sdk < minimumSDK)
        throw SarnoltError::unimplemented(
            QStringLiteral("FreeformActivator requires Android 14+ (SDK 34); device reports SDK %1").arg(sdk));
    ActivationToken token{serial, {}};
    for (const QString& key : settingKeys()) {
        const QString value = (co_await adb_.shell(QStringLiteral("settings get global ") + key, serial)).trimmed();
        // A setting is one line; more is no value this could ever put back.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
            throw SarnoltError::adbProtocol(QStringLiteral("settings get global %1 answered more than one line").arg(key));
        token.restoreSnapshot.insert(key, value);
    }
    // Every key is journaled before any is written, so a failure while writing still leaves a
    // restore command for every key.
    if (ledger_) {
        for (const QString& key : settingKeys())
            co_await ledger_->record(*settingsTurn, std::nullopt, ledgerKey(key),
                                     restoreCommand(key, token.restoreSnapshot.value(key).toString()));
    }
    // A failing write throws out of activate(), and the caller gets no token.
    for (const QString& key : settingKeys())
        co_await adb_.shell(QStringLiteral("settings put global ") + key + QStringLiteral(" 1"), serial);
    co_return token;
}

QCoro::Task<void> FreeformActivator::deactivate(ActivationToken token) {
    const PhoneQueue::Turn turn = co_await PhoneQueue::take(queue_, token.serial);
    std::optional<PhoneStateLedger::Turn> settingsTurn;
    if (ledger_) settingsTurn.emplace(co_await ledger_->turn(token.serial));
    for (const QString& key : settingKeys()) {
        if (ledger_) {
            // A successful ledger restore settles the key; otherwise, a key the ledger still holds
            // is left to it.
            if (co_await ledger_->restore(*settingsTurn, std::nullopt, ledgerKey(key))) continue;
            // A journaled change whose command failed stays for the ledger's
            // replay; the token's value may be a later activation's "1".
            const QList<PhoneStateLedger::Entry> left = ledger_->pending(token.serial, std::nullopt);
            if (std::any_of(left.cbegin(), left.cend(), [&](const auto& e) { return e.key == ledgerKey(key); })) {
                qCInfo(freeformLog, "could not put %s back; the ledger keeps it", qPrintable(key));
                continue;
            }
        }
        // A key missing from the snapshot is deleted on the phone.
        const QString original = token.restoreSnapshot.value(key, QStringLiteral("null")).toString();
        try {
            co_await adb_.shell(restoreCommand(key, original), token.serial);
        } catch (...) {
            qCInfo(freeformLog, "could not put %s back", qPrintable(key));
        }
    }
}

} // namespace veltrane
