/*
 * Keeps the restore journal in memory and as a JSON array on disk, writing the whole list after
 * each change to it. All data lives in State behind a shared pointer that every operation's
 * coroutine copies, so a coroutine suspended on the phone keeps it alive. The operations that take
 * a Turn hand off to free coroutines that first learn the phone's hardware id, then read or change
 * entries and run commands through the Shell. The overloads taking only a serial wait for the
 * phone's turn first and hold it until the work ends.
 */
#include "ADBKit/PhoneStateLedger.h"

#include "SharedModels/AppPaths.h"
#include "SharedModels/DamagedFile.h"
#include "SharedModels/PrivateFolder.h"
#include "SharedModels/ReferenceDate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(ledgerLog, "com.sarnolt.app.ledger")

using Entry = PhoneStateLedger::Entry;

// Either key suffices: the adb serial alone, or the hardware id when the stored one names a single
// phone. Example: an entry recorded over USB as serial A with id H matches the same phone later
// seen over Wi-Fi as serial B when it reports H.
bool belongsTo(const Entry& entry, const QString& serial, const std::optional<QString>& hardwareID) {
    if (entry.serial == serial) return true;
    return hardwareID && entry.hardwareID && PhoneStateLedger::isHardwareIdentity(*entry.hardwareID)
        && *entry.hardwareID == *hardwareID;
}

std::optional<Entry> entryFromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue serial = o.value(QStringLiteral("serial"));
    const QJsonValue hardwareID = o.value(QStringLiteral("hardwareID"));
    const QJsonValue key = o.value(QStringLiteral("key"));
    const QJsonValue restoreCommand = o.value(QStringLiteral("restoreCommand"));
    const QJsonValue recordedAt = o.value(QStringLiteral("recordedAt"));
    // The four required fields must have the right JSON type, or the entry, and with it the whole
    // file, is rejected.
    if (!serial.isString() || !key.isString() || !restoreCommand.isString() || !recordedAt.isDouble())
        return std::nullopt;
    Entry entry{serial.toString(), std::nullopt, key.toString(), restoreCommand.toString(),
                fromSecondsSinceReferenceDate(recordedAt.toDouble())};
    // hardwareID may be missing or null (no id known); any other non-string value rejects the
    // entry.
    if (hardwareID.isString())
        entry.hardwareID = hardwareID.toString();
    else if (!hardwareID.isUndefined() && !hardwareID.isNull())
        return std::nullopt;
    return entry;
}

QJsonObject entryToJson(const Entry& entry) {
    QJsonObject o{
        {QStringLiteral("serial"), entry.serial},
        {QStringLiteral("key"), entry.key},
        {QStringLiteral("restoreCommand"), entry.restoreCommand},
        {QStringLiteral("recordedAt"), secondsSinceReferenceDate(entry.recordedAt)},
    };
    if (entry.hardwareID) o.insert(QStringLiteral("hardwareID"), *entry.hardwareID);
    return o;
}

// The journal in the file, or nothing when the file holds something else.
std::optional<QList<Entry>> decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<Entry> entries;
    for (const QJsonValue& value : document.array()) {
        auto entry = entryFromJson(value);
        // One bad entry fails the whole decode, so load moves the file aside instead of silently
        // losing the restores it cannot read.
        if (!entry) return std::nullopt;
        entries.append(*entry);
    }
    return entries;
}

// An undelivered command and a non-zero exit status both count as failure.
bool succeeded(const std::optional<ADBClient::ShellResult>& result) { return result && result->exitStatus == 0; }

} // namespace

struct PhoneStateLedger::State {
    QString url;
    Shell shell;
    Clock* clock = nullptr;
    std::shared_ptr<PhoneQueue> turns = std::make_shared<PhoneQueue>();
    QList<Entry> entries;
    // False while a damaged journal that could not be moved aside stands at
    // `url`: it may still hold restores, so it is never written over.
    bool writable = true;

    void load() {
        QFile file(url);
        if (!file.exists()) return;
        std::optional<QList<Entry>> loaded;
        // A file that exists but cannot be opened leaves loaded empty and is handled as damaged,
        // like one that does not decode.
        if (file.open(QIODevice::ReadOnly)) loaded = decode(file.readAll());
        file.close();
        if (loaded) {
            entries = *loaded;
            return;
        }
        // moveDamagedFileAside gives the new path when the move worked; the entries stay empty
        // either way.
        if (const auto aside = moveDamagedFileAside(url)) {
            qCWarning(ledgerLog, "the phone-state ledger was unreadable and was moved to %s", qPrintable(*aside));
        } else {
            writable = false;
            qCWarning(ledgerLog, "the phone-state ledger is unreadable and could not be moved aside");
        }
    }

    void save() const {
        // Save failures are only logged; the entries in memory stay as they are.
        const QString reason = trySave();
        if (!reason.isEmpty()) qCCritical(ledgerLog, "couldn't save the phone-state ledger: %s", qPrintable(reason));
    }

    // The journal's folder, made when missing; throws when it cannot be.
    void ensureFolder() const {
        // An empty url is what defaultURL gives without a data folder; every record then fails
        // here.
        if (url.isEmpty())
            throw std::filesystem::filesystem_error("no data folder for the phone-state ledger",
                                                    std::make_error_code(std::errc::no_such_file_or_directory));
        const QString folder = QFileInfo(url).absolutePath();
        if (const std::error_code error = makePrivateFolder(folder))
            throw std::filesystem::filesystem_error("cannot create the phone-state ledger's folder",
                                                    QFile::encodeName(folder).toStdString(), error);
    }

    // An empty text, or why the journal could not be written.
    QString trySave() const {
        if (!writable) return QStringLiteral("an unreadable journal that could not be moved aside is in the way");
        try {
            ensureFolder();
        } catch (const std::filesystem::filesystem_error& error) {
            return QString::fromLocal8Bit(error.what());
        }
        QJsonArray array;
        for (const Entry& entry : entries) array.append(entryToJson(entry));
        // QSaveFile writes beside the file and replaces it only on commit, so a failed write
        // leaves the previous journal in place.
        QSaveFile file(url);
        if (!file.open(QIODevice::WriteOnly)) return file.errorString();
        file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        if (!file.commit()) return file.errorString();
        return {};
    }

    QList<Entry> pending(const QString& serial, const std::optional<QString>& hardwareID) const {
        QList<Entry> result;
        for (const Entry& entry : entries)
            if (belongsTo(entry, serial, hardwareID)) result.append(entry);
        return result;
    }

    void clear(const QString& serial, const std::optional<QString>& hardwareID, const QString& key) {
        // Every entry of this phone for the key goes, not only the first; the file is written only
        // when something was removed.
        const auto removed = entries.removeIf(
            [&](const Entry& e) { return e.key == key && belongsTo(e, serial, hardwareID); });
        if (removed > 0) save();
    }
};

namespace {

using StatePtr = std::shared_ptr<PhoneStateLedger::State>;

QCoro::Task<std::optional<QString>> resolveHardwareID(StatePtr s, QString serial, std::optional<QString> given) {
    // A non-empty id from the caller is used as given when it passes isHardwareIdentity; a
    // placeholder becomes no id without asking the phone.
    if (given && !given->isEmpty()) co_return PhoneStateLedger::isHardwareIdentity(*given) ? given : std::nullopt;
    const auto result = co_await s->shell(serial, QStringLiteral("getprop ro.serialno"));
    // When the phone cannot be asked or getprop fails, there is no id and the phone is matched by
    // its adb serial alone.
    if (!succeeded(result)) co_return std::nullopt;
    const QString id = result->output.trimmed();
    if (!PhoneStateLedger::isHardwareIdentity(id)) co_return std::nullopt;
    co_return id;
}

QCoro::Task<void> recordOn(StatePtr s, QString serial, std::optional<QString> hardwareID, QString key,
                           QString restoreCommand) {
    const std::optional<QString> id = co_await resolveHardwareID(s, serial, hardwareID);
    // The phone already has an entry for the key: the first recorded restore is kept and this one
    // is dropped without error.
    for (const Entry& entry : s->entries)
        if (entry.key == key && belongsTo(entry, serial, id)) co_return;
    // Refused before it is journaled: a restore that cannot be kept must not
    // let the change happen.
    s->ensureFolder();
    // Journaled under the phone's current adb serial and the resolved id, stamped with the
    // ledger's clock.
    s->entries.append(Entry{serial, id, key, restoreCommand, s->clock->now()});
    // Only the folder check above refuses the change; a failed write here is logged and the entry
    // stays in memory.
    s->save();
}

QCoro::Task<int> restoreAllOn(StatePtr s, QString serial, std::optional<QString> hardwareID) {
    const std::optional<QString> id = co_await resolveHardwareID(s, serial, hardwareID);
    // replay is a copy, so removing entries while the loop runs does not disturb it; each await
    // lets work on other phones change the journal meanwhile.
    const QList<Entry> replay = s->pending(serial, id);
    int restored = 0;
    for (const Entry& entry : replay) {
        // Always under the serial the phone has now, which may not be the
        // one it was recorded under.
        const auto result = co_await s->shell(serial, entry.restoreCommand);
        if (!succeeded(result)) continue;
        // Removes by value, so an entry goes only if it is still there unchanged. Example: three
        // entries whose second command fails give 2, and that entry stays for the next replay.
        s->entries.removeAll(entry);
        qCInfo(ledgerLog, "restored %s on the phone", qPrintable(entry.key));
        ++restored;
    }
    if (restored > 0) s->save();
    co_return restored;
}

QCoro::Task<bool> restoreOn(StatePtr s, QString serial, std::optional<QString> hardwareID, QString key) {
    // Nothing to undo anywhere: not even the hardware id is worth asking for.
    const bool anyForKey =
        std::any_of(s->entries.begin(), s->entries.end(), [&](const Entry& e) { return e.key == key; });
    if (!anyForKey) co_return false;
    const std::optional<QString> id = co_await resolveHardwareID(s, serial, hardwareID);
    std::optional<Entry> first;
    for (const Entry& entry : s->pending(serial, id))
        if (entry.key == key) {
            first = entry;
            break;
        }
    if (!first) co_return false;
    const auto result = co_await s->shell(serial, first->restoreCommand);
    // A failed or undelivered command leaves the entry in the journal for a later try.
    if (!succeeded(result)) co_return false;
    // Only the first entry's command ran, but success clears every entry of this phone for the
    // key, matched with the resolved id.
    s->clear(serial, id, key);
    qCInfo(ledgerLog, "restored %s on the phone", qPrintable(key));
    co_return true;
}

} // namespace

// The clock is kept by address and must outlive the ledger; the journal is read here, once.
PhoneStateLedger::PhoneStateLedger(QString url, Shell shell, Clock& clock) : state_(std::make_shared<State>()) {
    state_->url = std::move(url);
    state_->shell = std::move(shell);
    state_->clock = &clock;
    state_->load();
}

QString PhoneStateLedger::defaultURL() {
    // Never the temporary folder: anyone may write there, and the commands
    // journaled here run on the phone later.
    const QString base = AppPaths::applicationSupport();
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/Veltrane/phone-state.json");
}

bool PhoneStateLedger::isHardwareIdentity(const QString& hardwareID) {
    const QString id = hardwareID.trimmed();
    if (id.isEmpty()) return false;
    if (id.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0) return false;
    if (id.compare(QLatin1String("0123456789ABCDEF"), Qt::CaseInsensitive) == 0) return false;
    // Trimmed first, so padding does not let a placeholder pass. The last test rejects one
    // character repeated: "AAAA" has four 'A's in four characters and fails, while "A1B2" passes.
    // The empty check above keeps front() off an empty string.
    return id.count(id.front()) != id.size();
}

const QString& PhoneStateLedger::url() const { return state_->url; }
const PhoneStateLedger::Shell& PhoneStateLedger::shell() const { return state_->shell; }

QCoro::Task<PhoneStateLedger::Turn> PhoneStateLedger::turn(QString serial) {
    // Joins the line before anything is awaited.
    QCoro::Task<PhoneQueue::Turn> waiting = PhoneQueue::take(state_->turns, std::move(serial));
    // The owner pointer lets the overloads taking a Turn check, in debug builds, that the Turn
    // came from this ledger.
    const State* owner = state_.get();
    co_return Turn(co_await std::move(waiting), owner);
}

int PhoneStateLedger::waiting(const QString& serial) const { return state_->turns->waiting(serial); }

QCoro::Task<void> PhoneStateLedger::record(const Turn& turn, std::optional<QString> hardwareID, QString key,
                                           QString restoreCommand) {
    Q_ASSERT(turn.owner_ == state_.get());
    // Not a coroutine: it hands back recordOn's task, which copies state_ and the serial, so it
    // reads nothing from this ledger or the Turn object; the caller must still hold the Turn until
    // the task ends.
    return recordOn(state_, turn.serial(), std::move(hardwareID), std::move(key), std::move(restoreCommand));
}

QCoro::Task<void> PhoneStateLedger::record(QString serial, std::optional<QString> hardwareID, QString key,
                                           QString restoreCommand) {
    // held is released when this coroutine ends, also when record throws, so the phone's turn
    // covers the whole record.
    const Turn held = co_await turn(std::move(serial));
    co_await record(held, std::move(hardwareID), std::move(key), std::move(restoreCommand));
}

// Takes no turn and does not ask the phone: the id is matched as given.
void PhoneStateLedger::clear(const QString& serial, const std::optional<QString>& hardwareID, const QString& key) {
    state_->clear(serial, hardwareID, key);
}

QList<PhoneStateLedger::Entry> PhoneStateLedger::pending(const QString& serial,
                                                         const std::optional<QString>& hardwareID) const {
    return state_->pending(serial, hardwareID);
}

QList<PhoneStateLedger::Entry> PhoneStateLedger::allPending() const { return state_->entries; }

QCoro::Task<int> PhoneStateLedger::restoreAll(const Turn& turn, std::optional<QString> hardwareID) {
    Q_ASSERT(turn.owner_ == state_.get());
    return restoreAllOn(state_, turn.serial(), std::move(hardwareID));
}

QCoro::Task<int> PhoneStateLedger::restoreAll(QString serial, std::optional<QString> hardwareID) {
    const Turn held = co_await turn(std::move(serial));
    co_return co_await restoreAll(held, std::move(hardwareID));
}

QCoro::Task<bool> PhoneStateLedger::restore(const Turn& turn, std::optional<QString> hardwareID, QString key) {
    Q_ASSERT(turn.owner_ == state_.get());
    return restoreOn(state_, turn.serial(), std::move(hardwareID), std::move(key));
}

QCoro::Task<bool> PhoneStateLedger::restore(QString serial, std::optional<QString> hardwareID, QString key) {
    const Turn held = co_await turn(std::move(serial));
    co_return co_await restore(held, std::move(hardwareID), std::move(key));
}

} // namespace veltrane
