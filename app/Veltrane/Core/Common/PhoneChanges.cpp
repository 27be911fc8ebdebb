/*
 * Carries out the mirror-session phone changes as adb shell commands sent through the ledger's
 * shell function. Each operation has a serial form that awaits the phone's turn and then runs the
 * turn form, so a caller already holding a turn can chain several operations without another
 * caller slipping in between. A change reads the current setting and turns it into a restore
 * command built only from a number. It records that command under a fixed key and then sends the
 * change; the matching undo asks the ledger to restore under the same key. A read that fails or
 * prints anything unexpected ends the operation before anything is recorded or changed.
 */
#include "Veltrane/Core/Common/PhoneChanges.h"

#include <QRegularExpression>

namespace veltrane {

namespace {

// Ledger keys pairing each change with its undo: a change and its undo must use the same one.
const QString stayAwakeKey = QStringLiteral("stay_awake");
const QString autoRotateKey = QStringLiteral("auto_rotate");
const QString mediaVolumeKey = QStringLiteral("media_volume");
// Stream 3 is the media stream; the level is appended to this prefix.
const QString setMediaVolumeCommand = QStringLiteral("cmd media_session volume --stream 3 --set ");

bool isDecimalInteger(const QString& text) {
    // The whole text must be an optional sign and digits; \z anchors at the very end, so a
    // trailing newline fails, unlike $.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch()) return false;
    bool fits = false;
    // A digit run too long for 64 bits fails here, e.g. "99999999999999999999" (20 digits).
    text.toLongLong(&fits, 10);
    return fits;
}

// A setting as the phone printed it: the number as written, `unset` when the
// setting was never set ("null"), nothing when the command failed or printed
// anything else. Only a number goes into a restore command, so nothing from
// the phone can add to the command.
std::optional<QString> settingValue(const std::optional<ADBClient::ShellResult>& reply, const QString& unset) {
    // No reply at all, or a nonzero exit status, counts as a failed read.
    if (!reply || reply->exitStatus != 0) return std::nullopt;
    const QString value = reply->output.trimmed();
    // E.g. a setting never set prints "null"; with unset "0", the restore command writes 0.
    if (value == QLatin1String("null")) return unset;
    if (isDecimalInteger(value)) return value;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> readSetting(PhoneStateLedger::Shell shell, QString serial, QString command,
                                                QString unset) {
    const auto reply = co_await shell(serial, command);
    co_return settingValue(reply, unset);
}

} // namespace

QCoro::Task<void> PhoneChanges::holdAwake(QString serial, PhoneStateLedger& ledger) {
    const Turn turn = co_await ledger.turn(std::move(serial));
    co_await holdAwake(turn, ledger);
}

QCoro::Task<void> PhoneChanges::holdAwake(const Turn& turn, PhoneStateLedger& ledger) {
    const QString serial = turn.serial();
    const PhoneStateLedger::Shell shell = ledger.shell();
    // An unset stay_on_while_plugged_in is restored as "0".
    const auto stayOn = co_await readSetting(shell, serial, QStringLiteral("settings get global stay_on_while_plugged_in"),
                                             QStringLiteral("0"));
    // Returning before record(): nothing was changed, so there is nothing to undo.
    if (!stayOn) co_return;
    const auto timeout = co_await readSetting(shell, serial, QStringLiteral("settings get system screen_off_timeout"),
                                              QStringLiteral("120000"));
    if (!timeout) co_return;
    // "svc power stayon false" writes 0 to stay_on_while_plugged_in itself,
    // so it goes first and the user's own value is written after it.
    const QString restore = QStringLiteral("svc power stayon false; settings put global stay_on_while_plugged_in ")
        + *stayOn + QStringLiteral("; settings put system screen_off_timeout ") + *timeout;
    // Recorded before the change, so the undo is on file before the phone is touched.
    co_await ledger.record(turn, std::nullopt, stayAwakeKey, restore);
    // The commands are joined by ';', so each runs even if an earlier one fails; the result is not
    // looked at.
    co_await shell(serial, QStringLiteral("settings put global stay_on_while_plugged_in 7; "
                                          "settings put system screen_off_timeout 2147483647; "
                                          "svc power stayon true; input keyevent 224"));
}

QCoro::Task<void> PhoneChanges::releaseAwake(QString serial, PhoneStateLedger& ledger) {
    const Turn turn = co_await ledger.turn(std::move(serial));
    co_await releaseAwake(turn, ledger);
}

QCoro::Task<void> PhoneChanges::releaseAwake(const Turn& turn, PhoneStateLedger& ledger) {
    // Runs whatever holdAwake recorded under the same key.
    co_await ledger.restore(turn, std::nullopt, stayAwakeKey);
}

QCoro::Task<void> PhoneChanges::suppressSensorRotation(QString serial, PhoneStateLedger& ledger) {
    const Turn turn = co_await ledger.turn(std::move(serial));
    co_await suppressSensorRotation(turn, ledger);
}

QCoro::Task<void> PhoneChanges::suppressSensorRotation(const Turn& turn, PhoneStateLedger& ledger) {
    const QString serial = turn.serial();
    const PhoneStateLedger::Shell shell = ledger.shell();
    const auto current = co_await readSetting(shell, serial, QStringLiteral("settings get system accelerometer_rotation"),
                                              QStringLiteral("1"));
    if (!current) co_return;
    // Any value other than 0 is restored as 1, e.g. a read "3" becomes "1"; an unset setting also
    // reads as "1".
    const QString old = *current == QLatin1String("0") ? QStringLiteral("0") : QStringLiteral("1");
    co_await ledger.record(turn, std::nullopt, autoRotateKey,
                           QStringLiteral("settings put system accelerometer_rotation ") + old);
    // Sensor rotation is turned off only after its undo is on file.
    co_await shell(serial, QStringLiteral("settings put system accelerometer_rotation 0"));
}

QCoro::Task<void> PhoneChanges::restoreSensorRotation(QString serial, PhoneStateLedger& ledger) {
    const Turn turn = co_await ledger.turn(std::move(serial));
    co_await restoreSensorRotation(turn, ledger);
}

QCoro::Task<void> PhoneChanges::restoreSensorRotation(const Turn& turn, PhoneStateLedger& ledger) {
    co_await ledger.restore(turn, std::nullopt, autoRotateKey);
}

QCoro::Task<std::optional<qint64>> PhoneChanges::mediaVolume(QString serial, PhoneStateLedger& ledger) {
    const Turn turn = co_await ledger.turn(std::move(serial));
    co_return co_await mediaVolume(turn, ledger);
}

// A plain read: it records nothing, and a failed command or an unparsable reply gives nothing.
QCoro::Task<std::optional<qint64>> PhoneChanges::mediaVolume(const Turn& turn, PhoneStateLedger& ledger) {
    const PhoneStateLedger::Shell shell = ledger.shell();
    const auto reply = co_await shell(turn.serial(), QStringLiteral("cmd media_session volume --stream 3 --get"));
    if (!reply || reply->exitStatus != 0) co_return std::nullopt;
    co_return parseVolume(reply->output);
}

QCoro::Task<void> PhoneChanges::setMediaVolume(QString serial, qint64 level, std::optional<qint64> remember,
                                               PhoneStateLedger& ledger) {
    const Turn turn = co_await ledger.turn(std::move(serial));
    co_await setMediaVolume(turn, level, remember, ledger);
}

QCoro::Task<void> PhoneChanges::setMediaVolume(const Turn& turn, qint64 level, std::optional<qint64> remember,
                                               PhoneStateLedger& ledger) {
    const PhoneStateLedger::Shell shell = ledger.shell();
    // Without `remember`, this call records no restore for the change it makes.
    if (remember)
        co_await ledger.record(turn, std::nullopt, mediaVolumeKey, setMediaVolumeCommand + QString::number(*remember));
    co_await shell(turn.serial(), setMediaVolumeCommand + QString::number(level));
}

QCoro::Task<void> PhoneChanges::restoreMediaVolume(QString serial, PhoneStateLedger& ledger) {
    const Turn turn = co_await ledger.turn(std::move(serial));
    co_await restoreMediaVolume(turn, ledger);
}

QCoro::Task<void> PhoneChanges::restoreMediaVolume(const Turn& turn, PhoneStateLedger& ledger) {
    co_await ledger.restore(turn, std::nullopt, mediaVolumeKey);
}

// The three undos run one after another inside the caller's single turn, so no other operation on
// this phone runs between them.
QCoro::Task<void> PhoneChanges::restoreAll(const Turn& turn, PhoneStateLedger& ledger) {
    co_await restoreMediaVolume(turn, ledger);
    co_await releaseAwake(turn, ledger);
    co_await restoreSensorRotation(turn, ledger);
}

std::optional<qint64> PhoneChanges::parseVolume(const QString& text) {
    // E.g. output containing "volume is 9" yields 9; \d+ takes no sign, so a negative number
    // cannot match.
    static const QRegularExpression pattern(QStringLiteral(R"(volume is (\d+))"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool fits = false;
    const qlonglong volume = match.captured(1).toLongLong(&fits, 10);
    // A digit run too large for 64 bits gives nothing rather than a wrapped value.
    if (!fits) return std::nullopt;
    return volume;
}

} // namespace veltrane
