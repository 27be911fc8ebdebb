#include "Veltrane/Core/Tools/FindMyPhoneService.h"

#include "ADBKit/PhoneStateLedger.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/PhoneChanges.h"

#include <QPointer>

#include <filesystem>

namespace veltrane {

namespace {

// Android's streams: 4 the alarm, 2 the ring.
constexpr int alarmStream = 4;
constexpr int ringStream = 2;

} // namespace

QString FindMyPhoneService::volumeQuery(int stream) {
    return QStringLiteral("cmd media_session volume --stream %1 --get").arg(stream);
}

QString FindMyPhoneService::setVolumeCommand(int stream, qint64 level) {
    return QStringLiteral("cmd media_session volume --stream %1 --set %2").arg(stream).arg(level);
}

QString FindMyPhoneService::raiseCommand(bool alarm, bool ring) {
    // Wakes the phone (224), then only the streams whose volume is journaled.
    QString command = QStringLiteral("input keyevent 224");
    if (alarm) command += QStringLiteral("; ") + setVolumeCommand(alarmStream, raisedVolume);
    if (ring) command += QStringLiteral("; ") + setVolumeCommand(ringStream, raisedVolume);
    return command;
}

QString FindMyPhoneService::firstCycleCommand() {
    // The notice on the phone speaks the language chosen here.
    return QStringLiteral("cmd notification post -S bigtext -t %1 'vlt_find_phone' %2; "
                          "cmd vibrator_manager synced oneshot 700 255 >/dev/null 2>&1 || true; "
                          "am start -a android.intent.action.VIEW -d content://settings/system/alarm_alert "
                          ">/dev/null 2>&1 || input keyevent 24")
        .arg(shellQuote(L10n(QStringLiteral("\U0001F4CD Find My Phone (Lumrick Mirror)"))),
             shellQuote(L10n(QStringLiteral("Ringing from your computer \u2014 tap or unlock to stop"))));
}

QString FindMyPhoneService::repeatCycleCommand() {
    return QStringLiteral("cmd vibrator_manager synced oneshot 700 255 >/dev/null 2>&1 || true; "
                          "cmd notification post -t %1 'vlt_find_phone' %2")
        .arg(shellQuote(L10n(QStringLiteral("\U0001F4CD Find My Phone"))),
             shellQuote(L10n(QStringLiteral("Ringing from your computer"))));
}

QString FindMyPhoneService::stopCommand() {
    return QStringLiteral("input keyevent 4; cmd notification cancel vlt_find_phone >/dev/null 2>&1 || true");
}

FindMyPhoneService::FindMyPhoneService(PhoneStateLedger& ledger, Clock& clock, PlaySound playSound, QObject* parent)
    : QObject(parent), ledger_(ledger), clock_(clock), playSound_(std::move(playSound)) {}

FindMyPhoneService::~FindMyPhoneService() {
    // Sleeping repeat tasks wake to find the service gone and end.
    for (const auto& task : std::as_const(stopTasks_)) task->cancelled = true;
}

void FindMyPhoneService::setRinging(const QString& serial, bool ringing) {
    const bool was = ringingSerials_.contains(serial);
    if (was == ringing) return;
    if (ringing)
        ringingSerials_.insert(serial);
    else
        ringingSerials_.remove(serial);
    emit ringingSerialsChanged();
}

void FindMyPhoneService::toggleRing(const QString& serial, const QString& deviceName, Started started) {
    if (isRinging(serial)) detach(stopRinging(serial));
    else detach(startRinging(serial, deviceName, std::move(started)));
}

QCoro::Task<bool> FindMyPhoneService::remember(const PhoneStateLedger::Turn& turn, int stream, QString key) {
    const QString serial = turn.serial();
    const PhoneStateLedger::Shell shell = ledger_.shell();
    const auto reply = co_await shell(serial, volumeQuery(stream));
    if (!reply || reply->exitStatus != 0) co_return false;
    const std::optional<qint64> volume = PhoneChanges::parseVolume(reply->output);
    // A volume that cannot be read is never written over later.
    if (!volume) co_return false;
    try {
        co_await ledger_.record(turn, std::nullopt, key, setVolumeCommand(stream, *volume));
    } catch (const std::filesystem::filesystem_error&) {
        co_return false; // nothing journaled: the volume stays as it is
    }
    co_return true;
}

QCoro::Task<void> FindMyPhoneService::startRinging(QString serial, QString, Started started) {
    if (isRinging(serial)) co_return;
    setRinging(serial, true);
    if (playSound_) playSound_(QStringLiteral("Glass"));
    QPointer<FindMyPhoneService> self(this);
    const PhoneStateLedger::Shell shell = ledger_.shell();
    bool alarm = false;
    bool ring = false;
    {
        // The volumes read are the ones journaled and raised: nothing else
        // for the phone's settings runs in between.
        const PhoneStateLedger::Turn turn = co_await ledger_.turn(serial);
        if (!self) co_return;
        alarm = co_await remember(turn, alarmStream, QString::fromLatin1(alarmVolumeKey));
        if (!self) co_return;
        ring = co_await remember(turn, ringStream, QString::fromLatin1(ringVolumeKey));
        if (!self) co_return;
        co_await shell(serial, raiseCommand(alarm, ring));
        if (!self) co_return;
    }
    if (started) started(alarm && ring);
    auto task = std::make_shared<RepeatTask>();
    if (const auto earlier = stopTasks_.value(serial)) earlier->cancelled = true;
    stopTasks_.insert(serial, task);
    detach(repeat(serial, task));
}

QCoro::Task<void> FindMyPhoneService::repeat(QString serial, std::shared_ptr<RepeatTask> task) {
    QPointer<FindMyPhoneService> self(this);
    const PhoneStateLedger::Shell shell = ledger_.shell();
    Clock& clock = clock_;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (!self || task->cancelled || !self->isRinging(serial)) break;
        co_await shell(serial, cycle == 0 ? firstCycleCommand() : repeatCycleCommand());
        co_await clock.sleep(cyclePause);
    }
    // A stop that already ran cancelled this task; otherwise it stops itself
    // (also when a toggle took the phone off the list before this started).
    if (!self || task->cancelled) co_return;
    co_await self->stopRinging(serial);
}

QCoro::Task<void> FindMyPhoneService::stopRinging(QString serial) {
    if (const auto task = stopTasks_.take(serial)) task->cancelled = true;
    setRinging(serial, false);
    PhoneStateLedger& ledger = ledger_;
    const PhoneStateLedger::Shell shell = ledger.shell();
    QPointer<FindMyPhoneService> self(this);
    // After a start that is still raising the volumes, never between its steps.
    const PhoneStateLedger::Turn turn = co_await ledger.turn(serial);
    if (!self) co_return;
    co_await shell(serial, stopCommand());
    if (!self) co_return;
    // Each runs its journaled command and forgets it only when it worked.
    co_await ledger.restore(turn, std::nullopt, QString::fromLatin1(alarmVolumeKey));
    if (!self) co_return;
    co_await ledger.restore(turn, std::nullopt, QString::fromLatin1(ringVolumeKey));
}

} // namespace veltrane
