#include "Veltrane/Core/Common/PhoneCopyJournal.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/PhoneStateLedger.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/AppPaths.h"
#include "SharedModels/DamagedFile.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/PrivateFolder.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/GuardedMove.h"
#include "Veltrane/Core/Common/PhoneCopies.h"
#include "Veltrane/Core/Common/PhoneDownloads.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(copiesLog, "com.sarnolt.app.phone-copies")

using Copy = PhoneCopyJournal::Copy;
using Settled = PhoneCopyJournal::Settled;

// Lazy changes wait this long for others to go with them into one write.
constexpr std::chrono::milliseconds lazyWrite{100};

QString kindName(Copy::Kind kind) {
    return kind == Copy::Kind::upload ? QStringLiteral("upload") : QStringLiteral("download");
}

std::optional<Copy> copyFromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue serial = o.value(QStringLiteral("serial"));
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue kind = o.value(QStringLiteral("kind"));
    const QJsonValue target = o.value(QStringLiteral("target"));
    const QJsonValue replacing = o.value(QStringLiteral("replacing"));
    const QJsonValue size = o.value(QStringLiteral("size"));
    const QJsonValue whole = o.value(QStringLiteral("whole"));
    const QJsonValue recordedAt = o.value(QStringLiteral("recordedAt"));
    const QJsonValue hardwareID = o.value(QStringLiteral("hardwareID"));
    const QJsonValue replaces = o.value(QStringLiteral("replaces"));
    const QJsonValue discard = o.value(QStringLiteral("discard"));
    if (!serial.isString() || !path.isString() || !target.isString() || !replacing.isBool() || !whole.isBool()
        || !recordedAt.isDouble())
        return std::nullopt;
    if (!(hardwareID.isUndefined() || hardwareID.isString()) || !(discard.isUndefined() || discard.isBool())
        || !(replaces.isUndefined() || replaces.isObject()))
        return std::nullopt;
    Copy copy;
    if (kind == QJsonValue(kindName(Copy::Kind::upload)))
        copy.kind = Copy::Kind::upload;
    else if (kind == QJsonValue(kindName(Copy::Kind::download)))
        copy.kind = Copy::Kind::download;
    else
        return std::nullopt;
    if (size.isDouble()) {
        const double bytes = size.toDouble();
        if (bytes < 0 || bytes != double(quint64(bytes))) return std::nullopt;
        copy.size = quint64(bytes);
    } else if (!size.isUndefined() && !size.isNull()) {
        return std::nullopt;
    }
    if (replaces.isObject()) {
        const QJsonObject held = replaces.toObject();
        SyncEntry entry;
        quint32* const fields[] = {&entry.mode, &entry.size, &entry.mtime};
        const char* const keys[] = {"mode", "size", "mtime"};
        for (int k = 0; k < 3; ++k) {
            const QJsonValue field = held.value(QLatin1String(keys[k]));
            const double number = field.toDouble(-1);
            if (!field.isDouble() || number < 0 || number > double(0xFFFFFFFFu) || number != double(quint32(number)))
                return std::nullopt;
            *fields[k] = quint32(number);
        }
        copy.replaces = entry;
    }
    if (hardwareID.isString() && !hardwareID.toString().isEmpty()) copy.hardwareID = hardwareID.toString();
    copy.discard = discard.toBool(false);
    copy.serial = serial.toString();
    copy.path = path.toString();
    copy.target = target.toString();
    copy.replacing = replacing.toBool();
    copy.whole = whole.toBool();
    copy.recordedAt = QDateTime::fromMSecsSinceEpoch(qint64(recordedAt.toDouble()), Qt::UTC);
    return copy;
}

QJsonObject copyToJson(const Copy& copy) {
    QJsonObject o{
        {QStringLiteral("serial"), copy.serial},
        {QStringLiteral("path"), copy.path},
        {QStringLiteral("kind"), kindName(copy.kind)},
        {QStringLiteral("target"), copy.target},
        {QStringLiteral("replacing"), copy.replacing},
        {QStringLiteral("whole"), copy.whole},
        {QStringLiteral("recordedAt"), double(copy.recordedAt.toMSecsSinceEpoch())},
    };
    if (copy.size) o.insert(QStringLiteral("size"), double(*copy.size));
    if (copy.hardwareID) o.insert(QStringLiteral("hardwareID"), *copy.hardwareID);
    if (copy.replaces)
        o.insert(QStringLiteral("replaces"), QJsonObject{{QStringLiteral("mode"), double(copy.replaces->mode)},
                                                         {QStringLiteral("size"), double(copy.replaces->size)},
                                                         {QStringLiteral("mtime"), double(copy.replaces->mtime)}});
    if (copy.discard) o.insert(QStringLiteral("discard"), true);
    return o;
}

// The journal in the file, or nothing when the file holds something else.
std::optional<QList<Copy>> decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<Copy> copies;
    for (const QJsonValue& value : document.array()) {
        auto copy = copyFromJson(value);
        if (!copy) return std::nullopt;
        copies.append(*copy);
    }
    return copies;
}

QString nameOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }
QString folderOf(const QString& path) { return path.section(QLatin1Char('/'), 0, -2); }

// A settling's end, awaited by settled().
struct Running {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiting;

    void finish() {
        finished = true;
        const std::vector<std::coroutine_handle<>> resumed = std::move(waiting);
        for (const std::coroutine_handle<> handle : resumed) handle.resume();
    }
    struct Awaiter {
        std::shared_ptr<Running> running;
        bool await_ready() const noexcept { return running->finished; }
        void await_suspend(std::coroutine_handle<> handle) { running->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

} // namespace

struct PhoneCopyJournal::State {
    QString url;
    // False while a damaged journal that could not be moved aside stands at
    // `url`: its copies may still be on a phone, so it is never written over.
    bool writable = true;
    QList<Copy> copies;
    // serial + '\n' + path of the copies running work holds.
    QSet<QString> held;
    // How many remembered copies have each name, for knowsName().
    QHash<QString, int> names;
    std::shared_ptr<PhoneQueue> edits = std::make_shared<PhoneQueue>();
    bool dirty = false;
    // Lazy writes and the flush at quit go with the state.
    QObject context;
    QTimer writeTimer;
    // The settlings phonesSeen() started, by serial.
    QHash<QString, std::shared_ptr<Running>> settling;
    // What the last phonesSeen() said.
    std::optional<ADBClient::Config> adb;
    QSet<QString> online;
    // The hardware serial of each phone online, once asked (none where the
    // phone has no serial of its own), and the askings under way.
    QHash<QString, std::optional<QString>> hardware;
    QHash<QString, std::shared_ptr<Running>> learning;

    State() {
        writeTimer.setSingleShot(true);
        writeTimer.setInterval(lazyWrite);
        QObject::connect(&writeTimer, &QTimer::timeout, &context, [this] { flush(); });
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, &context, [this] { flush(); });
    }
    ~State() { flush(); }

    static QString key(const QString& serial, const QString& path) { return serial + QLatin1Char('\n') + path; }

    void load() {
        if (url.isEmpty()) return;
        QFile file(url);
        if (!file.exists()) return;
        std::optional<QList<Copy>> loaded;
        if (file.open(QIODevice::ReadOnly)) loaded = decode(file.readAll());
        file.close();
        if (loaded) {
            for (const Copy& copy : *loaded) add(copy);
            return;
        }
        if (const auto aside = moveDamagedFileAside(url)) {
            qCWarning(copiesLog, "the journal of copies on phones was unreadable and was moved to %s", qPrintable(*aside));
        } else {
            writable = false;
            qCWarning(copiesLog, "the journal of copies on phones is unreadable and could not be moved aside");
        }
    }

    void add(const Copy& copy) {
        copies.append(copy);
        ++names[nameOf(copy.path)];
    }

    // Forgets the copies whose serial and path `drop` takes; whether any was.
    template <typename Drop>
    bool removeIf(Drop drop) {
        const auto removed = copies.removeIf([&](const Copy& copy) {
            if (!drop(copy)) return false;
            const QString name = nameOf(copy.path);
            if (--names[name] <= 0) names.remove(name);
            held.remove(key(copy.serial, copy.path));
            return true;
        });
        return removed > 0;
    }

    void forget(const QString& serial, const QStringList& paths) {
        const QSet<QString> gone(paths.cbegin(), paths.cend());
        if (removeIf([&](const Copy& copy) { return copy.serial == serial && gone.contains(copy.path); })) writeLater();
    }

    // Whether the copy is the phone's under `serial` (whose hardware serial
    // is `hardwareID`, where known): recorded under that serial, or on the
    // same phone under another serial that is not online, whose own
    // settling would take it.
    bool isOn(const Copy& copy, const QString& serial, const std::optional<QString>& hardwareID) const {
        if (copy.serial == serial) return true;
        return hardwareID && copy.hardwareID == hardwareID && !online.contains(copy.serial);
    }

    // Whether a settling under `serial` may have copies to settle (those of
    // another serial counted until the phone's hardware serial is known).
    bool hasUnheld(const QString& serial) const {
        const auto known = hardware.constFind(serial);
        return std::any_of(copies.cbegin(), copies.cend(), [&](const Copy& copy) {
            if (held.contains(key(copy.serial, copy.path))) return false;
            if (copy.serial == serial) return true;
            if (!copy.hardwareID || online.contains(copy.serial)) return false;
            return known == hardware.cend() || *known == copy.hardwareID;
        });
    }

    QList<Copy> unheld(const QString& serial, const std::optional<QString>& hardwareID) const {
        QList<Copy> found;
        for (const Copy& copy : copies)
            if (isOn(copy, serial, hardwareID) && !held.contains(key(copy.serial, copy.path))) found.append(copy);
        return found;
    }

    // Whether a copy recorded under another serial may be this phone's: its
    // hardware serial is then worth asking.
    bool needsHardware(const QString& serial) const {
        return std::any_of(copies.cbegin(), copies.cend(), [&](const Copy& copy) {
            return copy.serial != serial && copy.hardwareID && !online.contains(copy.serial)
                && !held.contains(key(copy.serial, copy.path));
        });
    }

    // The phone under `serial` is `hardwareID`: its copies recorded without
    // one get it.
    void learned(const QString& serial, const std::optional<QString>& hardwareID) {
        hardware.insert(serial, hardwareID);
        if (!hardwareID) return;
        bool changed = false;
        for (Copy& copy : copies) {
            if (copy.serial != serial || copy.hardwareID) continue;
            copy.hardwareID = hardwareID;
            changed = true;
        }
        if (changed) writeLater();
    }

    void writeLater() {
        dirty = true;
        if (!writeTimer.isActive()) writeTimer.start();
    }

    void flush() {
        if (dirty) write();
    }

    void write() {
        dirty = false;
        writeTimer.stop();
        if (url.isEmpty()) return;
        const QString reason = tryWrite();
        if (!reason.isEmpty()) qCCritical(copiesLog, "couldn't save the journal of copies on phones: %s", qPrintable(reason));
    }

    // An empty text, or why the journal could not be written.
    QString tryWrite() const {
        if (!writable) return QStringLiteral("an unreadable journal that could not be moved aside is in the way");
        const QString folder = QFileInfo(url).absolutePath();
        if (const std::error_code error = makePrivateFolder(folder)) return QString::fromStdString(error.message());
        QJsonArray array;
        for (const Copy& copy : copies) array.append(copyToJson(copy));
        QSaveFile file(url);
        if (!file.open(QIODevice::WriteOnly)) return file.errorString();
        // The phones' paths are the user's own business.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
        if (!file.commit()) return file.errorString();
        return {};
    }
};

namespace {

using StatePtr = std::shared_ptr<PhoneCopyJournal::State>;

// Removes the copies at `paths` within the turn the caller holds, as few
// commands as the phone's limit allows; the paths whose removal the phone
// confirmed.
QCoro::Task<QStringList> removeWithin(ADBClient& adb, const QString& serial, const QStringList& paths, qsizetype limit) {
    QStringList removed;
    QStringList run;
    qsizetype length = 0;
    const auto send = [&]() -> QCoro::Task<bool> {
        if (run.isEmpty()) co_return true;
        QStringList quoted;
        for (const QString& path : std::as_const(run)) quoted << shellQuote(path);
        bool done = false;
        try {
            // -r: a folder sent whole is one copy; -f: one gone is no failure.
            done = markedDone(co_await adb.shell(markedCommand(QStringLiteral("rm -rf ") + quoted.join(QLatin1Char(' '))), serial));
        } catch (...) {
        }
        if (done) removed << run;
        run.clear();
        length = 0;
        co_return done;
    };
    for (const QString& path : paths) {
        const qsizetype size = shellQuote(path).toUtf8().size() + 1;
        if (!run.isEmpty() && length + size > limit)
            if (!co_await send()) co_return removed;
        run << path;
        length += size;
    }
    co_await send();
    co_return removed;
}

// The phone's hardware serial, asked once while it is online; nothing where
// it has none of its own or cannot be asked.
QCoro::Task<std::optional<QString>> hardwareOf(StatePtr s, ADBClient adb, QString serial) {
    if (const auto known = s->hardware.constFind(serial); known != s->hardware.cend()) co_return *known;
    std::optional<QString> id;
    try {
        const QString said = (co_await adb.shell(QStringLiteral("getprop ro.serialno"), serial)).trimmed();
        if (PhoneStateLedger::isHardwareIdentity(said)) id = said;
        // Asked while the phone was online: what it said holds until it
        // leaves.
        if (s->online.contains(serial)) s->learned(serial, id);
    } catch (...) {
    }
    co_return id;
}

// The root of the storage a phone path lies on: shared storage, a memory
// card, or the phone's own file system.
bool isStorageRoot(const QString& folder) {
    static const QRegularExpression root(QStringLiteral(
        "^(/|/sdcard|/mnt|/mnt/sdcard|/storage|/storage/emulated|/storage/emulated/[0-9]+|/storage/self|"
        "/storage/self/primary|/storage/(?!emulated$|self$)[^/]+)?$"));
    return root.match(folder).hasMatch();
}

// Whether the storage `folder` lies on is there: the folder or one above it
// is, or the storage's root holds anything. Storage that is not mounted or
// not yet unlocked (a phone just started) shows none of its names, so a
// copy missing from it may still be there.
QCoro::Task<bool> storageThere(SyncSession& sync, QString folder, QHash<QString, bool>& known) {
    QStringList asked;
    bool there = false;
    for (;;) {
        if (const auto found = known.constFind(folder); found != known.cend()) {
            there = *found;
            break;
        }
        asked << folder;
        if (isStorageRoot(folder)) {
            const QList<SyncEntry> listed = co_await sync.list(folder.isEmpty() ? QStringLiteral("/") : folder);
            there = std::any_of(listed.cbegin(), listed.cend(), [](const SyncEntry& entry) {
                return entry.name != QLatin1String(".") && entry.name != QLatin1String("..");
            });
            break;
        }
        if ((co_await sync.stat(folder)).isDirectory()) {
            there = true;
            break;
        }
        folder = folderOf(folder);
    }
    for (const QString& folder : std::as_const(asked)) known.insert(folder, there);
    co_return there;
}

QCoro::Task<Settled> settleOn(StatePtr s, ADBClient adb, QString serial) {
    Settled settled;
    if (!s->hasUnheld(serial)) co_return settled;
    const PhoneQueue::Turn turn = co_await PhoneQueue::take(s->edits, serial);
    // Another serial's copies are this phone's only by its hardware serial.
    std::optional<QString> hardwareID;
    if (s->needsHardware(serial)) hardwareID = co_await hardwareOf(s, adb, serial);
    // Chosen within the turn: work may have ended or let go of copies while
    // this waited for it.
    QList<Copy> copies;
    for (const Copy& copy : s->unheld(serial, hardwareID)) {
        if (PhoneCopies::isCopyName(nameOf(copy.path))) {
            copies.append(copy);
        } else {
            // Never anything but a copy of the program's.
            qCWarning(copiesLog, "a remembered copy without a copy's name is forgotten, untouched");
            s->forget(copy.serial, {copy.path});
        }
    }
    if (copies.isEmpty()) co_return settled;
    // Each copy by its own serial and path.
    const auto forget = [&s](const Copy& copy) { s->forget(copy.serial, {copy.path}); };

    QList<SyncEntry> seen;
    // Copies missing from storage that is not there (yet).
    QSet<QString> unseen;
    try {
        SyncSession sync(co_await adb.openSyncTransport(serial));
        QHash<QString, bool> storage;
        for (const Copy& copy : std::as_const(copies)) {
            seen.append(co_await sync.stat(copy.path));
            if (seen.last().mode == 0 && !co_await storageThere(sync, folderOf(copy.path), storage)) unseen << copy.path;
        }
        co_await sync.quit();
    } catch (...) {
        for (const Copy& copy : std::as_const(copies)) settled.left << copy.path;
        co_return settled;
    }

    QSet<QString> folders;
    QList<Copy> uploads;
    QList<QPair<Copy, SyncEntry>> downloads;
    QList<Copy> removals;
    for (qsizetype k = 0; k < copies.size(); ++k) {
        const Copy& copy = copies[k];
        const SyncEntry& entry = seen[k];
        if (unseen.contains(copy.path)) {
            settled.left << copy.path;
            continue;
        }
        if (entry.mode == 0) {
            settled.gone << copy.path;
            forget(copy);
            continue;
        }
        const bool whole = copy.whole || (copy.size && PhoneCopies::holdsWhole(entry, *copy.size));
        if (!whole || copy.discard)
            removals << copy;
        else if (copy.kind == Copy::Kind::upload)
            uploads << copy;
        else
            downloads.append({copy, entry});
    }

    const qsizetype limit = co_await PhoneCopies::commandLimit(adb, serial);
    bool answering = true;
    if (!uploads.isEmpty()) {
        QList<PhoneCopies::Placing> placings;
        for (const Copy& copy : std::as_const(uploads))
            placings.append({copy.path, copy.target, copy.replacing, copy.replaces});
        qsizetype at = 0;
        for (const QList<PhoneCopies::Placing>& run : PhoneCopies::inCommands(placings, limit)) {
            if (!answering) {
                for (const PhoneCopies::Placing& placing : run) settled.left << placing.copy;
                continue;
            }
            const QList<PhoneCopies::Placed> results = co_await PhoneCopies::place(adb, serial, run);
            for (qsizetype k = 0; k < run.size(); ++k, ++at) {
                const Copy& copy = uploads[at];
                switch (results[k].outcome) {
                case PhoneCopies::Placed::Outcome::done:
                    settled.placed << copy.target;
                    folders << folderOf(copy.target);
                    forget(copy);
                    break;
                case PhoneCopies::Placed::Outcome::gone:
                    settled.gone << copy.path;
                    forget(copy);
                    break;
                case PhoneCopies::Placed::Outcome::taken:
                case PhoneCopies::Placed::Outcome::failed:
                    // What holds the name stays the person's (also a file
                    // changed since they chose to replace it); the copy goes.
                    removals << copy;
                    break;
                case PhoneCopies::Placed::Outcome::unanswered:
                    answering = false;
                    settled.left << copy.path;
                    break;
                }
            }
        }
    }

    for (const auto& [copy, entry] : std::as_const(downloads)) {
        if (!answering) {
            settled.left << copy.path;
            continue;
        }
        const PhoneDownloads::Placing placing = co_await PhoneDownloads::placeWithin(turn, adb, copy.path, copy.target, serial);
        using Outcome = PhoneDownloads::Placing::Outcome;
        switch (placing.outcome) {
        case Outcome::placed:
            forget(copy);
            settled.placed << PhoneDownloads::folder + *placing.name.name;
            folders << folderOf(copy.path);
            // A folder sent whole is not announced, as when it was sent.
            if (!entry.isDirectory()) {
                try {
                    co_await adb.shell(mediaScanCommand(*placing.name.name), serial);
                } catch (...) {
                    // The file is there; the gallery finds it at its next scan.
                }
            }
            break;
        case Outcome::allTaken:
        case Outcome::refused:
            removals << copy;
            break;
        case Outcome::unchecked:
        case Outcome::unanswered:
            answering = false;
            settled.left << copy.path;
            break;
        }
    }

    QStringList removalPaths;
    for (const Copy& copy : std::as_const(removals)) removalPaths << copy.path;
    if (answering) {
        const QStringList removed = co_await removeWithin(adb, serial, removalPaths, limit);
        for (const Copy& copy : std::as_const(removals))
            if (removed.contains(copy.path)) forget(copy);
        settled.removed = removed;
        for (const QString& path : std::as_const(removalPaths))
            if (!removed.contains(path)) settled.left << path;
        for (const QString& path : removed) folders << folderOf(path);
    } else {
        settled.left << removalPaths;
    }
    for (const QString& folder : std::as_const(folders)) PhoneFolderNotice::post(serial, folder);
    co_return settled;
}

void startSettling(const StatePtr& s, const QString& serial);
void learnHardware(const StatePtr& s, const QString& serial);

QCoro::Task<void> runSettling(StatePtr s, ADBClient adb, QString serial, std::shared_ptr<Running> running) {
    Settled settled;
    try {
        settled = co_await settleOn(s, adb, serial);
    } catch (...) {
    }
    s->settling.remove(serial);
    running->finish();
    // Copies let go while this ran are not left to the phone's next return.
    const auto known = s->hardware.constFind(serial);
    const QList<Copy> unheld = s->unheld(serial, known == s->hardware.cend() ? std::nullopt : *known);
    const bool more = std::any_of(unheld.cbegin(), unheld.cend(),
                                  [&](const Copy& copy) { return !settled.left.contains(copy.path); });
    if (more && s->online.contains(serial)) startSettling(s, serial);
}

void learnHardware(const StatePtr& s, const QString& serial) {
    if (!s->adb || !s->online.contains(serial) || s->learning.contains(serial)) return;
    auto running = std::make_shared<Running>();
    s->learning.insert(serial, running);
    detach([](StatePtr s, ADBClient adb, QString serial, std::shared_ptr<Running> running) -> QCoro::Task<void> {
        co_await hardwareOf(s, adb, serial);
        s->learning.remove(serial);
        running->finish();
    }(s, ADBClient(*s->adb), serial, running));
}

void startSettling(const StatePtr& s, const QString& serial) {
    if (!s->adb || s->settling.contains(serial) || !s->hasUnheld(serial)) return;
    auto running = std::make_shared<Running>();
    s->settling.insert(serial, running);
    detach(runSettling(s, ADBClient(*s->adb), serial, running));
}

} // namespace

PhoneCopyJournal::PhoneCopyJournal(QString url) : state_(std::make_shared<State>()) {
    state_->url = std::move(url);
    state_->load();
}

PhoneCopyJournal::~PhoneCopyJournal() { state_->flush(); }

QString PhoneCopyJournal::defaultURL() {
    const QString base = AppPaths::applicationSupport();
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/Veltrane/phone-copies.json");
}

PhoneCopyJournal& PhoneCopyJournal::shared() {
    // Never destroyed: drops and sends may run on past the windows, up to
    // the end; what is pending is written at aboutToQuit.
    static PhoneCopyJournal* journal = new PhoneCopyJournal(defaultURL());
    return *journal;
}

std::shared_ptr<PhoneQueue> PhoneCopyJournal::edits() const { return state_->edits; }

void PhoneCopyJournal::record(const QList<Copy>& copies) {
    State& s = *state_;
    QSet<QString> unknown;
    for (Copy copy : copies) {
        s.removeIf([&](const Copy& known) { return known.serial == copy.serial && known.path == copy.path; });
        if (!copy.recordedAt.isValid()) copy.recordedAt = QDateTime::currentDateTimeUtc();
        if (!copy.hardwareID) {
            if (const auto known = s.hardware.constFind(copy.serial); known != s.hardware.cend())
                copy.hardwareID = *known;
            else
                unknown << copy.serial;
        }
        s.add(copy);
        s.held.insert(State::key(copy.serial, copy.path));
    }
    // Before the first byte goes.
    s.write();
    // The phone's own serial is learned meanwhile, so that the copies are
    // known also under another adb serial.
    for (const QString& serial : std::as_const(unknown)) learnHardware(state_, serial);
}

void PhoneCopyJournal::markWhole(const QString& serial, const QString& path) {
    State& s = *state_;
    for (Copy& copy : s.copies) {
        if (copy.serial != serial || copy.path != path || copy.whole) continue;
        copy.whole = true;
        // A copy whose size tells it is whole after a crash needs no write
        // of its own: the flag goes with the next write. One without a size,
        // or of 4 GiB or more, whose size the phone gives modulo 4 GiB,
        // tells nothing else.
        if (!copy.size || *copy.size >= PhoneCopies::statSizeLimit) s.write();
        return;
    }
}

void PhoneCopyJournal::discard(const QString& serial, const QStringList& paths) {
    State& s = *state_;
    bool changed = false;
    for (Copy& copy : s.copies) {
        if (copy.serial != serial || copy.discard || !paths.contains(copy.path)) continue;
        copy.discard = true;
        changed = true;
    }
    if (changed) s.write();
}

void PhoneCopyJournal::forget(const QString& serial, const QStringList& paths) { state_->forget(serial, paths); }

void PhoneCopyJournal::release(const QString& serial, const QStringList& paths) {
    for (const QString& path : paths) state_->held.remove(State::key(serial, path));
    if (state_->online.contains(serial)) startSettling(state_, serial);
}

bool PhoneCopyJournal::knowsName(const QString& name) const { return state_->names.contains(name); }

QList<PhoneCopyJournal::Copy> PhoneCopyJournal::copies(const QString& serial) const {
    QList<Copy> found;
    for (const Copy& copy : state_->copies)
        if (copy.serial == serial) found.append(copy);
    return found;
}

QCoro::Task<PhoneCopyJournal::Settled> PhoneCopyJournal::settle(ADBClient adb, QString serial) {
    return settleOn(state_, std::move(adb), std::move(serial));
}

void PhoneCopyJournal::phonesSeen(const ADBClient::Config& adb, const QStringList& serials) {
    state_->adb = adb;
    state_->online = QSet<QString>(serials.cbegin(), serials.cend());
    // A serial that left may come back as another phone (an address reused).
    state_->hardware.removeIf([&](const auto& known) { return !state_->online.contains(known.key()); });
    for (const QString& serial : serials) startSettling(state_, serial);
}

QCoro::Task<void> PhoneCopyJournal::settled() {
    const StatePtr s = state_;
    while (!s->settling.isEmpty() || !s->learning.isEmpty()) {
        const std::shared_ptr<Running> running =
            s->settling.isEmpty() ? s->learning.begin().value() : s->settling.begin().value();
        co_await Running::Awaiter{running};
    }
}

} // namespace veltrane
