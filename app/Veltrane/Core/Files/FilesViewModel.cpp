#include "Veltrane/Core/Files/FilesViewModel.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/ADBInstaller.h"
#include "ADBKit/SyncCache.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/SafeFileName.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/GuardedMove.h"
#include "Veltrane/Core/Common/PhoneCopies.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Files/DragStager.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FileTexts.h"
#include "Veltrane/Core/Files/FilesWork.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {

using namespace files;

namespace {

Q_LOGGING_CATEGORY(filesLog, "com.sarnolt.app.files")

// Names from the phone that could not stand as one path component ("",
// ".", "..", "a/b") are never shown, so nothing can act on them; nor are
// the program's own copies on their way to a name (a file of the person's
// is listed whatever its name).
QList<SyncEntry> safeEntries(const QList<SyncEntry>& entries, const PhoneCopyJournal& copies) {
    QList<SyncEntry> safe;
    safe.reserve(entries.size());
    for (const SyncEntry& entry : entries)
        if (isSafeLocalFileName(entry.name) && !copies.knowsName(entry.name)) safe.append(entry);
    return safe;
}

// An edit whose answer was lost, done as the phone's listing shows once the
// phone is back.
QString nowOnPhone(const QString& name) {
    return L10n(QStringLiteral("The connection to the phone was lost. “%1” is now on the phone.")).arg(printableName(name));
}

// Every part of a relative path is one safe name.
bool isSafeRelative(const QString& relative) {
    const QStringList parts = relative.split(QLatin1Char('/'));
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) { return isSafeLocalFileName(part); });
}

// The phone holds the name already (in this spelling).
QString takenText(const QString& name) {
    return L10n(QStringLiteral("Rename failed: “%1” already exists.")).arg(printableName(name));
}

QString alreadyThere(const QString& name) { return L10n(QStringLiteral("“%1” already exists.")).arg(printableName(name)); }

QString refusedName(const QString& name) {
    return L10n(QStringLiteral("The name “%1” cannot be used")).arg(printableName(name));
}

} // namespace

const QList<FilesViewModel::Shortcut>& FilesViewModel::shortcuts() {
    // The names are English keys, shown in the chosen language.
    static const QList<Shortcut> list = {
        {QStringLiteral(QT_TR_NOOP("Internal Storage")), QStringLiteral("/sdcard"), QStringLiteral("internaldrive")},
        {QStringLiteral(QT_TR_NOOP("Pictures")), QStringLiteral("/sdcard/Pictures"), QStringLiteral("photo.on.rectangle")},
        {QStringLiteral(QT_TR_NOOP("DCIM")), QStringLiteral("/sdcard/DCIM"), QStringLiteral("camera")},
        {QStringLiteral(QT_TR_NOOP("Downloads")), QStringLiteral("/sdcard/Download"), QStringLiteral("arrow.down.circle")},
        {QStringLiteral(QT_TR_NOOP("Movies")), QStringLiteral("/sdcard/Movies"), QStringLiteral("film")},
        {QStringLiteral(QT_TR_NOOP("Music")), QStringLiteral("/sdcard/Music"), QStringLiteral("music.note")},
        {QStringLiteral(QT_TR_NOOP("Documents")), QStringLiteral("/sdcard/Documents"), QStringLiteral("doc")},
    };
    return list;
}

FilesViewModel::FilesViewModel(Device device, QString initialPath)
    : FilesViewModel(std::move(device), std::move(initialPath), Options{}) {}

FilesViewModel::FilesViewModel(Device device, QString initialPath, Options options)
    : device_(std::move(device)), options_(std::move(options)), adb_(options_.adb),
      copies_(options_.copies ? options_.copies
                              : std::shared_ptr<PhoneCopyJournal>(&PhoneCopyJournal::shared(), [](PhoneCopyJournal*) {})),
      edits_(copies_->edits()),
      currentPath_(initialPath.isEmpty() ? QStringLiteral("/") : std::move(initialPath)) {
    try {
        cache_ = std::make_unique<SyncCache>(options_.cacheURL.isEmpty() ? SyncCache::defaultURL(device_.id)
                                                                         : options_.cacheURL);
    } catch (...) {
        // A cache that cannot be opened (or is damaged) is simply not used.
        qCInfo(filesLog).noquote() << "listing cache unavailable:" << FilePaths::plainRendering(std::current_exception());
        cache_.reset();
    }
    const QString staging =
        options_.stagingFolder.isEmpty() ? DragStager::defaultFolder(device_.id) : options_.stagingFolder;
    stager_ = std::make_shared<DragStager>(device_.id, staging, options_.adb, clock());
    // A send or a drop put files into the folder shown: list it anew. The
    // listing holds its model (as the window's does) while it runs.
    PhoneFolderNotice::observe(
        this, [this] { return device_.id; },
        [this](const QString& folder) {
            if (folder != PhoneFolderNotice::sameFolder(currentPath_) || isLoading_) return;
            if (std::shared_ptr<FilesViewModel> model = weak_from_this().lock())
                detach([](std::shared_ptr<FilesViewModel> held) -> QCoro::Task<void> { co_await held->load(); }(model));
        });
}

FilesViewModel::~FilesViewModel() = default;

Clock& FilesViewModel::clock() const { return options_.clock ? *options_.clock : Clock::system(); }

QString FilesViewModel::adbBinary() const {
    return options_.adbBinary.isEmpty() ? ResourceLocator::adbBinaryURL() : options_.adbBinary;
}

// ---- State ----

void FilesViewModel::setCurrentPath(const QString& path) {
    if (currentPath_ == path) return;
    currentPath_ = path;
    emit currentPathChanged();
}

void FilesViewModel::setEntries(const QString& folder, QList<SyncEntry> entries) {
    entriesFolder_ = folder;
    if (entries_ == entries) return;
    entries_ = std::move(entries);
    emit entriesChanged();
    // Only listed rows can be ticked: a name that left the folder is no
    // longer counted, offered or acted on.
    QSet<QString> listed;
    for (const SyncEntry& entry : entries_) listed.insert(entry.name);
    QSet<QString> kept = selection_;
    kept.intersect(listed);
    if (kept != selection_) setSelection(std::move(kept));
}

void FilesViewModel::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

void FilesViewModel::setLastError(std::optional<QString> error) {
    if (lastError_ == error) return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

void FilesViewModel::setTransfer(std::optional<TransferState> transfer) {
    if (transfer_ == transfer) return;
    // A batch starting ends the status row's word about an earlier one,
    // which would otherwise come back under this batch's notice.
    if (!transfer_ && transfer) setLastError(std::nullopt);
    transfer_ = std::move(transfer);
    emit transferChanged();
}

void FilesViewModel::setInstallState(std::optional<InstallState> state) {
    if (installState_ == state) return;
    installState_ = std::move(state);
    emit installStateChanged();
}

void FilesViewModel::setSelection(QSet<QString> selection) {
    const bool changed = selection_ != selection;
    selection_ = std::move(selection);
    if (changed) emit selectionChanged();
    prestageSelectedFiles();
}

QList<SyncEntry> FilesViewModel::selectedEntries() const {
    QList<SyncEntry> selected;
    for (const SyncEntry& entry : entries_)
        if (selection_.contains(entry.name)) selected.append(entry);
    return selected;
}

std::optional<SyncEntry> FilesViewModel::entry(const QString& name) const {
    for (const SyncEntry& entry : entries_)
        if (entry.name == name) return entry;
    return std::nullopt;
}

std::optional<SyncEntry> FilesViewModel::storedAs(const QString& name, const QString& besides) const {
    return storedAsIn(entries_, name, besides);
}

std::optional<SyncEntry> FilesViewModel::storedAsIn(const QList<SyncEntry>& listing, const QString& name,
                                                    const QString& besides) {
    if (const SyncEntry* exact = findListed(listing, name); exact && exact->name != besides) return *exact;
    const QString key = storageKey(name);
    for (const SyncEntry& entry : listing)
        if (entry.name != besides && storageKey(entry.name) == key) return entry;
    return std::nullopt;
}

QStringList FilesViewModel::pathComponents() const { return FilePaths::pathComponents(currentPath_); }

// ---- Listing and navigation ----

QCoro::Task<void> FilesViewModel::load() {
    // A listing that starts ends the word about what came before, at once: a
    // word said while it runs (by an edit that had to wait) stays.
    setLastError(std::nullopt);
    co_await listShown();
}

QCoro::Task<void> FilesViewModel::listShown() {
    const QString path = currentPath_;
    const quint64 number = askListing();
    bool shownFromCache = false;
    if (cache_) {
        if (const auto snapshot = co_await cache_->snapshot(path)) {
            // Never over a newer listing, nor over one after an edit.
            if (currentPath_ == path && !outdated(path, number)) {
                setEntries(path, FilePaths::displayOrder(safeEntries(snapshot->entries, *copies_)));
                setLoading(false);
                shownFromCache = true;
            }
        }
    }
    if (!shownFromCache) setLoading(true);

    QList<SyncEntry> listing;
    std::exception_ptr failure;
    try {
        listing = co_await phoneListing(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        listingFailed(path, number, failure);
        co_return;
    }
    co_await show(path, number, listing);
}

bool FilesViewModel::outdated(const QString& folder, quint64 listing) const {
    const auto found = newest_.constFind(folder);
    return found != newest_.cend() && listing < found->shown;
}

bool FilesViewModel::outdatedWord(const QString& folder, quint64 listing) const {
    const auto found = newest_.constFind(folder);
    return found != newest_.cend() && listing < found->said;
}

void FilesViewModel::folderChanged(const QString& folder) {
    Newest& newest = newest_[folder];
    newest.shown = std::max(newest.shown, listingsAsked_ + 1);
    newest.said = std::max(newest.said, listingsAsked_ + 1);
}

void FilesViewModel::listingFailed(const QString& folder, quint64 listing, const std::exception_ptr& failure) {
    // A newer listing, or an edit, has had its say.
    if (outdatedWord(folder, listing)) return;
    newest_[folder].said = listing;
    setLastError(FilePaths::plainRendering(failure));
    // The entries shown stay; those of another folder must not stand under
    // this path.
    if (currentPath_ == folder && entriesFolder_ != folder) setEntries(folder, {});
    setLoading(false);
}

QCoro::Task<QList<SyncEntry>> FilesViewModel::phoneListing(QString path) {
    const QList<SyncEntry> listing = co_await inSyncSession<QList<SyncEntry>>(
        adb_, device_.id, [path](SyncSession& session) -> QCoro::Task<QList<SyncEntry>> { co_return co_await session.list(path); });
    co_return safeEntries(listing, *copies_);
}

QCoro::Task<bool> FilesViewModel::show(QString path, quint64 listing, QList<SyncEntry> entries) {
    if (currentPath_ != path || outdated(path, listing)) co_return false;
    Newest& newest = newest_[path];
    newest.shown = std::max(newest.shown, listing);
    newest.said = std::max(newest.said, listing);
    setEntries(path, FilePaths::displayOrder(entries));
    // Stored in the order they are shown: the cache never takes an older
    // listing after a newer one.
    if (cache_) co_await cache_->replace(path, entries);
    setLoading(false);
    co_return true;
}

QCoro::Task<void> FilesViewModel::go(QString path) {
    setSelection({});
    setCurrentPath(path.isEmpty() ? QStringLiteral("/") : path);
    co_await load();
}

QCoro::Task<void> FilesViewModel::goUp() {
    if (currentPath_ == QLatin1String("/")) co_return;
    setSelection({});
    setCurrentPath(FilePaths::parentPath(currentPath_));
    co_await load();
}

QCoro::Task<void> FilesViewModel::enter(SyncEntry entry) {
    if (!entry.isDirectory() || !isSafeLocalFileName(entry.name)) co_return;
    setSelection({});
    setCurrentPath(FilePaths::childPath(currentPath_, entry.name));
    co_await load();
}

// ---- Edits ----

QCoro::Task<std::optional<QString>> FilesViewModel::runMarked(QString command) {
    const QString output = co_await adb_.shell(markedCommand(command), device_.id);
    if (markedDone(output)) co_return std::nullopt;
    co_return output.trimmed();
}

QCoro::Task<std::optional<SyncEntry>> FilesViewModel::phoneEntry(QString path) {
    const SyncEntry entry = co_await inSyncSession<SyncEntry>(
        adb_, device_.id, [path](SyncSession& session) -> QCoro::Task<SyncEntry> { co_return co_await session.stat(path); });
    // The phone answers a missing path with an empty mode.
    if (entry.mode == 0) co_return std::nullopt;
    co_return entry;
}

QCoro::Task<void> FilesViewModel::invalidateAndLoad() {
    setLastError(std::nullopt);
    if (cache_) co_await cache_->invalidate(currentPath_);
    co_await listShown();
}

QCoro::Task<PhoneQueue::Turn> FilesViewModel::editTurn() { co_return co_await PhoneQueue::take(edits_, device_.id); }

QCoro::Task<FilesViewModel::Marked> FilesViewModel::sendMarked(QString command) {
    std::optional<QString> refused;
    std::exception_ptr failure;
    try {
        refused = co_await runMarked(std::move(command));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return Marked{Marked::Outcome::unanswered, failureText(failure)};
    if (!refused) co_return Marked{Marked::Outcome::done, {}};
    // Not even the marker: the link went while the command ran.
    if (refused->isEmpty()) co_return Marked{Marked::Outcome::unanswered, lostLink()};
    co_return Marked{Marked::Outcome::refused, *refused};
}

QString FilesViewModel::guardedMove(const QString& from, const QString& to, bool sameEntry) {
    // The table may be stale, and another program may have taken the name a
    // moment ago: the phone decides, in the same command as the move.
    return guardedMoveCommand(from, to, sameEntry);
}

QCoro::Task<FilesViewModel::Move> FilesViewModel::moveOnPhone(QString from, QString to, bool sameEntry) {
    Move move{co_await sendMarked(guardedMove(from, to, sameEntry)), false};
    if (move.marked.outcome == Marked::Outcome::refused && move.marked.why == QLatin1String("TAKEN")) {
        move.taken = true;
        move.marked.why.clear();
    }
    co_return move;
}

QCoro::Task<std::optional<FilesViewModel::Listing>> FilesViewModel::listedAgain(QString folder) {
    // The command may have changed the folder whatever comes of this.
    folderChanged(folder);
    if (cache_) co_await cache_->invalidate(folder);
    try {
        if (co_await adb_.waitForDevice(device_.id, options_.reconnectWait)) {
            Listing listing;
            listing.number = askListing();
            listing.entries = co_await phoneListing(folder);
            co_return listing;
        }
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<FilesViewModel::Refusal>> FilesViewModel::respellFolder(QString folder, QString from,
                                                                                 QString to) {
    const auto move = [this, folder](const QString& a, const QString& b) {
        return moveOnPhone(FilePaths::childPath(folder, a), FilePaths::childPath(folder, b));
    };
    // Free as the phone holds the folder now, in every spelling.
    QSet<QString> taken;
    for (const SyncEntry& listed : co_await phoneListing(folder)) taken.insert(storageKey(listed.name));
    QString temporary = from + QStringLiteral(".renaming");
    for (int n = 2; taken.contains(storageKey(temporary)); ++n)
        temporary = from + QStringLiteral(".renaming-") + QString::number(n);
    const Move first = co_await move(from, temporary);
    if (first.taken) co_return Refusal{alreadyThere(temporary), {}, {}, false};
    if (first.marked.outcome == Marked::Outcome::refused) co_return Refusal{first.marked.why, {}, {}, false};
    if (first.marked.outcome == Marked::Outcome::unanswered) {
        // The folder may have its temporary name already: the phone's
        // listing tells which.
        const std::optional<Listing> now = co_await listedAgain(folder);
        if (!now) co_return Refusal{first.marked.why, {}, temporary, false};
        const bool moved = findListed(now->entries, temporary) && !findListed(now->entries, from);
        co_return Refusal{first.marked.why, moved ? temporary : QString(), {}, false};
    }
    // From here the folder has its temporary name until a step says
    // otherwise: a link lost now must not leave the person guessing.
    const Move second = co_await move(temporary, to);
    if (second.marked.outcome == Marked::Outcome::done) co_return std::nullopt;
    // The folder goes back to its old name; failing that, the person is
    // told where it is.
    const bool back = (co_await move(temporary, from)).marked.outcome == Marked::Outcome::done;
    if (second.taken) {
        if (back) co_return Refusal{{}, {}, {}, true};
        // Said before “The folder is now named …”, without its full stop.
        QString why = alreadyThere(to);
        while (why.endsWith(QLatin1Char('.')) || why.endsWith(QChar(0x3002))) why.chop(1);
        co_return Refusal{why, temporary, {}, false};
    }
    co_return Refusal{second.marked.why, back ? QString() : temporary, {}, false};
}

QCoro::Task<void> FilesViewModel::rename(SyncEntry entry, QString newName) {
    // The entry's own name is no rename, also where it starts or ends with
    // a space that trimming would take away.
    if (newName == entry.name) co_return;
    const QString name = newName.trimmed();
    if (name.isEmpty() || name == entry.name) co_return;
    if (name.contains(QLatin1Char('/'))) {
        setLastError(L10n(QStringLiteral("Name can't contain '/'.")));
        co_return;
    }
    if (name == QLatin1String(".") || name == QLatin1String("..") || !isSafeLocalFileName(name)) {
        setLastError(takenText(name));
        co_return;
    }
    if (!isSafeLocalFileName(entry.name)) {
        setLastError(refusedName(entry.name));
        co_return;
    }
    // Whether the new name is taken, the phone tells as it takes the
    // command (moveOnPhone), not the table: it may be stale, and two edits
    // may run at once. Another spelling of the entry's own name is fine.
    const QString folder = currentPath_;
    const QString from = FilePaths::childPath(folder, entry.name);
    const QString to = FilePaths::childPath(folder, name);
    const bool respelled = storageKey(name) == storageKey(entry.name);
    std::optional<QString> refused;
    QString stranded;
    QString perhaps;
    bool unanswered = false;
    bool taken = false;
    // The phone answered that it was done.
    bool done = false;
    Listing after;
    std::exception_ptr failure;
    try {
        if (entry.isDirectory() && respelled) {
            std::optional<Refusal> refusal;
            {
                // The free name is looked for and every step taken in one turn.
                const PhoneQueue::Turn turn = co_await editTurn();
                refusal = co_await respellFolder(folder, entry.name, name);
            }
            if (refusal) {
                refused = refusal->why;
                stranded = refusal->strandedAs;
                perhaps = refusal->perhapsAs;
                taken = refusal->taken;
            } else {
                done = true;
            }
        } else {
            Move moved;
            {
                const PhoneQueue::Turn turn = co_await editTurn();
                moved = co_await moveOnPhone(from, to, respelled);
            }
            done = moved.marked.outcome == Marked::Outcome::done;
            taken = moved.taken;
            if (!done) refused = moved.marked.why;
            unanswered = moved.marked.outcome == Marked::Outcome::unanswered;
        }
        // Listings asked before the phone answered may show the folder as
        // it was.
        folderChanged(folder);
        if (!unanswered) {
            // As any listing that starts: a word said after this, by
            // another edit, stays.
            if (currentPath_ == folder) setLastError(std::nullopt);
            after.number = askListing();
            after.entries = co_await phoneListing(folder);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (unanswered) {
        // Whether mv ran only the phone's listing tells, once it is back.
        const std::optional<Listing> again = co_await listedAgain(folder);
        if (!again) {
            setLastError(L10n(QStringLiteral("The connection to the phone was lost. “%1” may now be named “%2”."))
                             .arg(printableName(entry.name), printableName(name)));
            co_return;
        }
        after = *again;
    }
    // The rename is done but the folder could not be listed after it: the
    // table shows the entry under its new name, and the status row the
    // listing's failure, never "Rename failed".
    if (failure && done && after.number != 0) {
        if (cache_) co_await cache_->invalidate(folder);
        if (currentPath_ == folder && entriesFolder_ == folder && !outdated(folder, after.number)) {
            QList<SyncEntry> shown = entries_;
            for (SyncEntry& listed : shown)
                if (listed.name == entry.name) listed.name = name;
            renameSelected(entry.name, name);
            setEntries(folder, FilePaths::displayOrder(shown));
        }
        listingFailed(folder, after.number, failure);
        co_return;
    }
    if (failure) {
        if (!perhaps.isEmpty()) {
            setLastError(L10n(QStringLiteral("Rename failed: %1. The folder may now be named “%2”."))
                             .arg(refused.value_or(failureText(failure)), printableName(perhaps)));
            co_return;
        }
        if (stranded.isEmpty()) {
            setLastError(taken ? takenText(name) : L10n(QStringLiteral("Rename failed: %1")).arg(failureText(failure)));
            co_return;
        }
        // The phone cannot be listed: the folder stands where the last step
        // that answered left it, not under the name it had.
        if (cache_) co_await cache_->invalidate(folder);
        if (currentPath_ == folder && entriesFolder_ == folder) {
            QList<SyncEntry> shown = entries_;
            for (SyncEntry& listed : shown)
                if (listed.name == entry.name) listed.name = stranded;
            renameSelected(entry.name, stranded);
            setEntries(folder, FilePaths::displayOrder(shown));
        }
        setLastError(L10n(QStringLiteral("Rename failed: %1. The folder is now named “%2”."))
                         .arg(refused.value_or(QString()), printableName(stranded)));
        co_return;
    }
    // Whatever mv did do is shown, and a snapshot from before it is gone.
    if (cache_) co_await cache_->invalidate(folder);
    const auto listed = [&after](const QString& wanted) { return findListed(after.entries, wanted); };
    if (taken && stranded.isEmpty()) {
        // Refused, nothing moved: said with the name as the phone holds it.
        const std::optional<SyncEntry> other = storedAsIn(after.entries, name, entry.name);
        co_await show(folder, after.number, after.entries);
        setLastError(takenText(other ? other->name : name));
        co_return;
    }
    // Judged by what the phone now holds, not by what mv said: the folder
    // lists the entry under its new name and no longer under the old one. A
    // stat would not tell: on storage that ignores letter case the new name
    // finds the old entry, or another one.
    const SyncEntry* renamed = listed(name);
    const bool moved = renamed && renamed->isDirectory() == entry.isDirectory() && !listed(entry.name);
    if (!moved) {
        const QString why = refused && !refused->isEmpty() ? *refused
                          : listed(entry.name)                ? L10n(QStringLiteral("the phone kept the old name"))
                                                              : L10n(QStringLiteral("the phone lists it under neither name"));
        co_await show(folder, after.number, after.entries);
        if (!stranded.isEmpty() && listed(stranded))
            setLastError(L10n(QStringLiteral("Rename failed: %1. The folder is now named “%2”."))
                             .arg(why, printableName(stranded)));
        else
            setLastError(L10n(QStringLiteral("Rename failed: %1")).arg(why));
        co_return;
    }
    // A selected entry stays selected under its new name.
    if (currentPath_ == folder) renameSelected(entry.name, name);
    if (unanswered) setLastError(nowOnPhone(name));
    co_await show(folder, after.number, after.entries);
}

void FilesViewModel::renameSelected(const QString& from, const QString& to) {
    if (!selection_.contains(from)) return;
    QSet<QString> selection = selection_;
    selection.remove(from);
    selection.insert(to);
    setSelection(selection);
}

QCoro::Task<std::optional<QString>> FilesViewModel::makeDirectory(std::optional<QString> name) {
    const QString parent = currentPath_;
    // The free name is looked for and taken in one turn.
    PhoneQueue::Turn turn = co_await editTurn();
    QString folder;
    if (name) {
        folder = *name;
    } else {
        // Free as the phone holds the folder now: the table may be behind.
        // Should the phone not answer, the table's names will do; mkdir
        // refuses a taken name all the same.
        QSet<QString> taken;
        try {
            for (const SyncEntry& entry : co_await phoneListing(parent)) taken.insert(entry.name);
        } catch (...) {
            for (const SyncEntry& entry : entries_) taken.insert(entry.name);
        }
        folder = FilePaths::uniqueFolderName(taken);
    }
    if (folder.isEmpty()) co_return std::nullopt;
    if (!isSafeLocalFileName(folder)) {
        setLastError(L10n(QStringLiteral("mkdir failed: %1")).arg(refusedName(folder)));
        co_return std::nullopt;
    }
    const Marked made = co_await sendMarked(QStringLiteral("mkdir ") + shellQuote(FilePaths::childPath(parent, folder)));
    turn.release();
    if (made.outcome == Marked::Outcome::refused) {
        setLastError(L10n(QStringLiteral("mkdir failed: %1")).arg(made.why));
        co_return std::nullopt;
    }
    if (made.outcome == Marked::Outcome::unanswered) {
        const std::optional<Listing> now = co_await listedAgain(parent);
        if (!now) {
            setLastError(L10n(QStringLiteral("The connection to the phone was lost. The folder “%1” may have been made."))
                             .arg(printableName(folder)));
            co_return std::nullopt;
        }
        co_await show(parent, now->number, now->entries);
        const SyncEntry* listed = findListed(now->entries, folder);
        if (!listed || !listed->isDirectory()) {
            setLastError(L10n(QStringLiteral("mkdir failed: %1")).arg(made.why));
            co_return std::nullopt;
        }
        setLastError(nowOnPhone(folder));
        co_return folder;
    }
    folderChanged(parent);
    co_await invalidateAndLoad();
    co_return folder;
}

QCoro::Task<void> FilesViewModel::deleteEntries(QList<SyncEntry> entries) {
    // Every path from the folder shown at the start, wherever the user goes.
    const QString folder = currentPath_;
    const auto failed = [](const QString& name, const QString& why) {
        return L10n(QStringLiteral("Delete failed (%1): %2")).arg(printableName(name), why);
    };
    std::optional<QString> problem;
    // The link went during a deletion and came back: what the phone holds.
    std::optional<QString> word;
    QSet<QString> deleted;
    // Deleted as the phone answered, and not looked at after: the listing
    // after tells whether they are gone.
    QSet<QString> unchecked;
    bool phoneBack = true;
    for (const SyncEntry& entry : entries) {
        if (!isSafeLocalFileName(entry.name)) {
            problem = failed(entry.name, refusedName(entry.name));
            continue;
        }
        const QString path = FilePaths::childPath(folder, entry.name);
        // The deletion and the look at what it left take one turn.
        PhoneQueue::Turn turn = co_await editTurn();
        const Marked removed = co_await sendMarked(QStringLiteral("rm -rf ") + shellQuote(path));
        if (removed.outcome == Marked::Outcome::unanswered) {
            turn.release();
            const std::optional<Listing> now = co_await listedAgain(folder);
            if (!now) {
                // Without the phone the rest is not tried.
                problem = L10n(QStringLiteral("The connection to the phone was lost. “%1” may have been deleted."))
                              .arg(printableName(entry.name));
                phoneBack = false;
                break;
            }
            if (findListed(now->entries, entry.name)) {
                problem = failed(entry.name, removed.why);
            } else {
                deleted.insert(entry.name);
                word = L10n(QStringLiteral("The connection to the phone was lost. “%1” is no longer on the phone."))
                           .arg(printableName(entry.name));
            }
            continue;
        }
        // rm -rf says nothing about much that it could not remove: only the
        // entry's absence counts.
        std::optional<SyncEntry> left;
        try {
            left = co_await phoneEntry(path);
        } catch (...) {
            // A deletion the phone answered done is done; the phone's link
            // going now is said by the listing after, as for other edits.
            if (removed.outcome == Marked::Outcome::done) {
                deleted.insert(entry.name);
                unchecked.insert(entry.name);
            } else {
                problem = failed(entry.name, failureText(std::current_exception()));
            }
            continue;
        }
        if (!left)
            deleted.insert(entry.name);
        else
            problem = failed(entry.name, removed.outcome == Marked::Outcome::refused
                                             ? removed.why
                                             : L10n(QStringLiteral("it is still on the phone")));
    }
    // Deleted names are no longer selected.
    if (currentPath_ == folder) {
        QSet<QString> selection = selection_;
        for (const SyncEntry& entry : entries) selection.remove(entry.name);
        if (selection != selection_) setSelection(selection);
    }
    folderChanged(folder);
    // The entries known to be gone go from the table, also should the
    // listing after fail.
    if (currentPath_ == folder && entriesFolder_ == folder) {
        QList<SyncEntry> shown = entries_;
        shown.removeIf([&deleted](const SyncEntry& e) { return deleted.contains(e.name); });
        setEntries(folder, shown);
    }
    if (!phoneBack) {
        setLastError(problem);
        co_return;
    }
    co_await invalidateAndLoad();
    // A deletion the phone answered but that its listing still shows.
    if (!lastError_ && currentPath_ == folder && entriesFolder_ == folder) {
        for (const SyncEntry& entry : entries)
            if (unchecked.contains(entry.name) && this->entry(entry.name))
                problem = failed(entry.name, L10n(QStringLiteral("it is still on the phone")));
    }
    // The reload clears the last error; a refused deletion must stay visible,
    // and so must a lost link.
    if (const std::optional<QString> said = problem ? problem : word; said && !lastError_) setLastError(said);
}

// ---- Transfers ----

void FilesViewModel::cancelTransfer() { cancelFlag_ = true; }

QString FilesViewModel::localDownloadRoot() const {
    QString downloads = options_.downloadsFolder;
    if (downloads.isEmpty()) downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) downloads = QDir::home().filePath(QStringLiteral("Downloads"));
    return FilePaths::downloadRoot(downloads, device_);
}

namespace {

// One folder of the walk, by its bytes; its contents in byte order.
void walkFolder(const QByteArray& folder, const QString& relative, QList<FilesViewModel::LocalItem>& items,
                QStringList* unreadable) {
    DIR* handle = ::opendir(folder.constData());
    if (!handle) {
        if (unreadable) *unreadable << relative;
        return;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(handle)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.append(name);
    }
    ::closedir(handle);
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        const QString rel = relative + QLatin1Char('/') + nameFromBytes(name);
        struct stat st {};
        // Links are not followed and sent as nothing: a folder link could
        // lead anywhere, and a special file has no content to copy.
        if (::lstat(path.constData(), &st) != 0) {
            if (unreadable) *unreadable << rel;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            items.append({rel, nameFromBytes(path), true, 0});
            walkFolder(path, rel, items, unreadable);
        } else if (S_ISREG(st.st_mode)) {
            if (::access(path.constData(), R_OK) != 0) {
                if (unreadable) *unreadable << rel;
                continue;
            }
            items.append({rel, nameFromBytes(path), false, quint64(st.st_size)});
        }
    }
}

} // namespace

QList<FilesViewModel::LocalItem> FilesViewModel::walkLocal(const QString& root, const QString& namePrefix,
                                                           QStringList* unreadable) {
    QList<LocalItem> items;
    QByteArray base = bytesOfName(root);
    while (base.size() > 1 && base.endsWith('/')) base.chop(1);
    struct stat st {};
    if (::stat(base.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return items;
    walkFolder(base, namePrefix, items, unreadable);
    return items;
}

QCoro::Task<FilesViewModel::ExistingChoice> FilesViewModel::askAboutExisting(QStringList existing) {
    if (existing.isEmpty() || !existingQuestion_) co_return ExistingChoice::replace;
    co_return co_await existingQuestion_(existing);
}

TransferState FilesViewModel::startBatch(TransferState::Kind kind, QStringList queue, quint64 total) {
    cancelFlag_ = false;
    TransferState state;
    state.kind = kind;
    state.queue = std::move(queue);
    state.totalBytes = total;
    setTransfer(state);
    return state;
}

bool FilesViewModel::stopsHere(TransferState& state) {
    // Seen only between files: the one being copied always finishes.
    if (!cancelFlag_) return false;
    state.cancelled = true;
    setTransfer(state);
    return true;
}

void FilesViewModel::beginFile(TransferState& state, int index, const QString& name, quint64 size) {
    state.currentIndex = index;
    state.currentName = name;
    state.currentTotal = size;
    state.currentBytes = 0;
    setTransfer(state);
}

void FilesViewModel::endFile(TransferState& state, quint64 size) {
    state = transfer_.value_or(state);
    state.transferredTotal += size;
    setTransfer(state);
}

void FilesViewModel::failBatch(const QString& message, const std::exception_ptr& failure) {
    setLastError(message.arg(FilePaths::plainRendering(failure)));
    setTransfer(std::nullopt);
}

void FilesViewModel::failTransfer(const QString& message, const std::exception_ptr& failure,
                                  const TransferState& state, int copied) {
    if (!FilePaths::meansPhoneGone(failure)) {
        failBatch(message, failure);
        return;
    }
    const QString text = FileTexts::phoneLeft(state.kind == TransferState::Kind::download, state.queue, copied);
    setLastError(text);
    setTransfer(std::nullopt);
    emit phoneLeftDuringTransfer(text);
}

SyncSession::Progress FilesViewModel::progressReport() {
    // Called only while the batch that owns it runs, and the batch keeps the model.
    return [this](quint64 done, std::optional<quint64>) {
        if (!transfer_) return;
        TransferState state = *transfer_;
        state.currentBytes = done;
        setTransfer(state);
    };
}

QCoro::Task<void> FilesViewModel::download(QList<SyncEntry> entries, std::optional<QString> to) {
    if (entries.isEmpty()) co_return;
    if (transfer_) {
        emit refusedWhileTransferring(busyText());
        co_return;
    }
    const QString folder = currentPath_;
    const QString destination = to.value_or(localDownloadRoot());
    if (!FilePaths::makeLocalFolders(destination)) {
        setLastError(L10n(QStringLiteral("Create local dir failed: %1"))
                         .arg(L10n(QStringLiteral("cannot make %1")).arg(printableName(destination))));
        co_return;
    }
    // Holds the place of the batch while the phone's folders are walked.
    setTransfer(TransferState{});

    QList<WorkItem> items;
    // The chosen files and folders: their names and where they land.
    QList<std::pair<QString, QString>> chosen;
    // Links are never followed and special files never read, so nothing is
    // copied for them, at any depth; the rest of the batch is, and the
    // notice names them by relative path.
    QStringList links;
    QStringList others;
    const auto leaveOut = [&links, &others](const SyncEntry& entry, const QString& relative) {
        (entry.isSymlink() ? links : others) << relative;
    };
    std::exception_ptr failure;
    std::unique_ptr<SyncSession> listing;
    {
        try {
            listing = std::make_unique<SyncSession>(co_await adb_.openSyncTransport(device_.id));
            for (const SyncEntry& entry : entries) {
                if (!isSafeLocalFileName(entry.name)) continue;
                const QString remote = FilePaths::childPath(folder, entry.name);
                if (!entry.isFile() && !entry.isDirectory()) {
                    leaveOut(entry, entry.name);
                    continue;
                }
                chosen.append({entry.name, FilePaths::localChild(destination, entry.name)});
                if (entry.isFile()) {
                    items.append({false, entry.name, {}, remote, entry.size});
                } else if (entry.isDirectory()) {
                    items.append({true, entry.name, {}, remote, 0});
                    for (const auto& [relative, inner] : co_await listing->listRecursive(remote)) {
                        const QString rel = entry.name + QLatin1Char('/') + relative;
                        if (!isSafeRelative(rel) || copies_->knowsName(rel.section(QLatin1Char('/'), -1))) continue;
                        if (inner.isFile())
                            items.append({false, rel, {}, remote + QLatin1Char('/') + relative, inner.size});
                        else if (inner.isDirectory())
                            items.append({true, rel, {}, remote + QLatin1Char('/') + relative, 0});
                        else
                            leaveOut(inner, rel);
                    }
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (listing) co_await listing->quit();
    if (failure) {
        // Nothing was copied yet.
        failTransfer(L10n(QStringLiteral("Walk failed: %1")), failure, TransferState{}, 0);
        co_return;
    }
    for (WorkItem& item : items) item.local = FilePaths::localChild(destination, item.relative);
    // Nothing from the phone may land outside the destination.
    items.removeIf([&destination](const WorkItem& item) { return !FilePaths::staysInside(destination, item.local); });

    QStringList existing;
    for (const WorkItem& item : items)
        if (!item.isDir && FilePaths::localExists(item.local)) existing << item.relative;
    const ExistingChoice choice = co_await askAboutExisting(existing);
    if (choice == ExistingChoice::cancel) {
        setTransfer(std::nullopt);
        co_return;
    }
    if (choice == ExistingChoice::skip)
        items.removeIf([&existing](const WorkItem& item) { return !item.isDir && existing.contains(item.relative); });

    TransferState state = startBatch(TransferState::Kind::download, fileQueue(items), totalOf(items));

    std::unique_ptr<SyncSession> session;
    int fileIndex = 0;
    // A named function: the operation holds it across its waits.
    const SyncSession::Progress progress = progressReport();
    try {
        session = std::make_unique<SyncSession>(co_await adb_.openSyncTransport(device_.id));
        for (const WorkItem& item : items) {
            if (stopsHere(state)) break;
            if (item.isDir) {
                if (!FilePaths::makeLocalFolders(item.local))
                    throw SarnoltError::fileTransfer(QStringLiteral("cannot make ") + item.local);
                continue;
            }
            if (!FilePaths::makeLocalFolders(QFileInfo(item.local).path()))
                throw SarnoltError::fileTransfer(QStringLiteral("cannot make ") + QFileInfo(item.local).path());
            beginFile(state, fileIndex, item.relative, item.size);
            co_await session->recv(item.remote, item.local, item.size, progress);
            endFile(state, item.size);
            ++fileIndex;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (session) co_await session->quit();
    if (failure) {
        failTransfer(L10n(QStringLiteral("Download failed: %1")), failure, state, fileIndex);
        co_return;
    }
    // Only what is there is shown and counted: a link was never made, and a
    // cancelled batch may not have reached every chosen entry.
    QStringList saved;
    QString savedName;
    for (const auto& [name, path] : std::as_const(chosen)) {
        if (!FilePaths::localExists(path)) continue;
        if (saved.isEmpty()) savedName = name;
        saved << path;
    }
    if (!saved.isEmpty()) {
        if (revealer_)
            revealer_(saved);
        else
            FileManagerReveal::reveal(saved.first());
    }
    setTransfer(std::nullopt);
    // Cancelled before anything landed: the person stopped it, nothing to tell.
    if (saved.isEmpty() && !chosen.isEmpty()) co_return;
    const QString text = FileTexts::downloaded(saved.size(), savedName, FilePaths::shownLocal(destination), links, others);
    if (text.isEmpty()) co_return;
    if (saved.isEmpty())
        setLastError(text);
    else
        emit notice(text);
}

// ---- Drag staging and installs ----

void FilesViewModel::prestageSelectedFiles() {
    const QList<SyncEntry> candidates = selectedEntries();
    if (candidates.isEmpty() || stager_->discarded()) return;
    // The copy runs on by itself; the stager stays while it does.
    detach([](std::shared_ptr<DragStager> stager, QString folder, QList<SyncEntry> entries,
              quint64 cap) -> QCoro::Task<void> {
        co_await stager->prestage(folder, entries, prestageLimit, cap);
    }(stager_, currentPath_, candidates, prestageCap()));
}

quint64 FilesViewModel::prestageCap() const {
    return options_.prestageCap > 0 ? options_.prestageCap : DragStager::prestageCap;
}

void FilesViewModel::discardStagedCopies() { stager_->discard(); }

QCoro::Task<void> FilesViewModel::prestaging() {
    const QString folder = currentPath_;
    const QList<SyncEntry> selected = selectedEntries();
    const quint64 cap = prestageCap();
    if (stager_->discarded()) co_return;
    co_await stager_->prestage(folder, selected, prestageLimit, cap);
}

QCoro::Task<std::optional<QString>> FilesViewModel::stageForDrag(QList<SyncEntry> entries) {
    if (entries.isEmpty()) co_return std::nullopt;
    // The stager outlives the model while a pull runs.
    const std::shared_ptr<DragStager> stager = stager_;
    const QString adb = adbBinary();
    const QString folder = currentPath_;
    const DragStager::Outcome outcome = co_await stager->stage(adb, folder, entries);
    if (!outcome.problem.isEmpty()) setLastError(L10n(QStringLiteral("Drag failed: %1")).arg(outcome.problem));
    co_return outcome.path;
}

QCoro::Task<void> FilesViewModel::installAPK(QString localPath) {
    InstallState state;
    state.filename = printableName(QFileInfo(localPath).fileName());
    setInstallState(state);
    std::optional<QString> packageName;
    std::exception_ptr failure;
    try {
        ADBInstaller installer(adbBinary(), clock());
        const QString serial = device_.id;
        packageName = co_await installer.install(localPath, serial, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        state.phase = InstallState::Phase::failed;
        state.message = FilePaths::plainRendering(failure);
    } else {
        state.phase = InstallState::Phase::succeeded;
        state.packageName = packageName;
    }
    setInstallState(state);
    // Cleared later only if no newer install has taken the banner; dropped
    // with the model.
    clock().singleShot(std::chrono::milliseconds(installBannerMilliseconds), this, [this, state] {
        if (installState_ == state) setInstallState(std::nullopt);
    });
}

} // namespace veltrane
