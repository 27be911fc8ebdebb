/*
 * Makes local copies of phone files so that a drag out of the phone's listing can hand over real
 * files. stage() pulls what is dragged with `adb pull`: one entry as its own copy, several into a
 * fresh export folder. prestage() copies small files ahead of time over one sync session and keeps
 * the total under a cap by removing the oldest unneeded copies. Each copy sits in a folder named
 * by a hash of its phone path. isStaged trusts a copy whose size and seconds-mtime match the
 * listing, so every copy gets the phone's mtime. Turn/TurnEnd let one prestage run at a time.
 * discard() stops the runs and empties the folder.
 */
#include "Veltrane/Core/Files/DragStager.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/AppPaths.h"
#include "SharedModels/Clock.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/SafeFileName.h"
#include "SharedModels/SarnoltError.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Files/FilePaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QStandardPaths>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace veltrane {

namespace {

// Sets both access and modification time to the phone's seconds, on the path itself, not through a
// link. isStaged later compares st_mtime with the listing's mtime.
void setModified(const QString& path, quint32 mtime) {
    const QByteArray name = bytesOfName(path);
    const struct timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::lutimes(name.constData(), times);
}

// Deletes a file or a whole tree, swallowing errors, so a missing path is no failure. remove_all
// deletes a symlink itself and does not follow it.
void removeAll(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(bytesOfName(path).toStdString()), ignored);
}

// One phone file's copy folder (named by the hash of its phone path), with
// its bytes and when it was last made or used.
struct CopyFolder {
    QByteArray path;
    quint64 bytes = 0;
    std::int64_t used = 0;
};

// Sums the sizes of regular files below the folder. Iteration stops at its first error, so an
// unreadable tree counts only what was seen.
quint64 bytesBelow(const std::filesystem::path& folder) {
    quint64 total = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
    }
    return total;
}

// Only real directories count, checked with lstat so links are skipped. The list is sorted by
// folder mtime ascending, oldest first, which is the order eviction walks. A folder that cannot be
// opened yields an empty list.
QList<CopyFolder> copyFolders(const QString& folder) {
    QList<CopyFolder> copies;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(bytesOfName(folder).toStdString(), error)) {
        struct stat st {};
        const std::string path = item.path().string();
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        copies.append({QByteArray::fromStdString(path), bytesBelow(item.path()), std::int64_t(st.st_mtime)});
    }
    std::sort(copies.begin(), copies.end(), [](const CopyFolder& a, const CopyFolder& b) { return a.used < b.used; });
    return copies;
}

// Marks a copy as just used, so that it is the last to give way.
void touch(const QString& folder) { ::utimes(bytesOfName(folder).constData(), nullptr); }

} // namespace

DragStager::DragStager(QString serial, QString folder, ADBClient::Config adb, Clock& clock)
    : serial_(std::move(serial)), folder_(std::move(folder)), adb_(std::move(adb)), clock_(&clock) {}

QString DragStager::stagingRoot() { return FilePaths::localChild(AppPaths::caches(), QStringLiteral("veltrane-stage")); }

// A serial that is no safe file name falls back to the folder "phone".
QString DragStager::defaultFolder(const QString& serial) {
    return FilePaths::localChild(stagingRoot(), safeLocalFileName(serial).value_or(QStringLiteral("phone")));
}

// Removes the staging root with every phone's folder in it.
void DragStager::removeStaleCopies() {
    // Only a real folder of ours: a link there is removed, not followed.
    removeAll(stagingRoot());
}

// prestage checks this flag between steps. A run in progress stops at the next check and, if it
// got past its file loop, removes the folder again at its end.
void DragStager::discard() {
    discarded_ = true;
    removeAll(folder_);
}

// Checks the parent and then the folder itself. A missing level is made with mode 0700 after
// mkpath makes whatever lies above it. EEXIST means another process made it meanwhile, so it is
// checked again with lstat. Each level must be a directory owned by this user and not a link;
// group and other bits are then cleared. Returns the message to show, or nothing on success.
std::optional<QString> DragStager::prepare(const QString& folder) {
    // Each level we make is private; the last one must be ours and no link.
    const QString parent = QFileInfo(folder).path();
    for (const QString& level : {parent, folder}) {
        const QByteArray name = QFile::encodeName(level);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            QDir().mkpath(QFileInfo(level).path());
            if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
                return L10n(QStringLiteral("Cannot make the staging folder %1")).arg(level);
            if (::lstat(name.constData(), &st) != 0)
                return L10n(QStringLiteral("Cannot make the staging folder %1")).arg(level);
        }
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            return L10n(QStringLiteral("The staging folder %1 is not a private folder")).arg(level);
        if ((st.st_mode & 0077) != 0) ::chmod(name.constData(), 0700);
    }
    return std::nullopt;
}

// The first 20 hex digits of the SHA-256 of the phone path name the folder, so a.jpg in two phone
// folders lands in two places, as folder_/<20 hex>/a.jpg. prestage's keep set and eviction work on
// that per-file folder.
QString DragStager::copyPath(const QString& phonePath, const QString& name) const {
    const QByteArray hash = QCryptographicHash::hash(bytesOfName(phonePath), QCryptographicHash::Sha256).toHex().left(20);
    return FilePaths::localChild(folder_, QString::fromLatin1(hash) + QLatin1Char('/') + name);
}

// A directory is never counted as staged. A file whose size still matches but whose mtime moved on
// the phone is pulled again.
bool DragStager::isStaged(const QString& phonePath, const SyncEntry& entry) const {
    if (entry.isDirectory()) return false;
    struct stat st {};
    if (::lstat(bytesOfName(copyPath(phonePath, entry.name)).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_size == off_t(entry.size) && st.st_mtime == time_t(entry.mtime);
}

// Counts one pull even when it fails. The reason shown is a timeout note, else stderr, else
// stdout, else a generic text.
QCoro::Task<DragStager::Outcome> DragStager::pull(QString adbBinary, QString phonePath, QString target,
                                                  std::optional<quint32> mtime) {
    Outcome outcome;
    outcome.pulls = 1;
    // Into a partial name first: the drag never hands over a half copy.
    const QString partial = QFileInfo(target).path() + QStringLiteral("/.partial-") + QFileInfo(target).fileName();
    // A partial file left by an earlier failed pull would otherwise mix with this one.
    removeAll(partial);
    QStringList arguments;
    arguments << QStringLiteral("-s") << serial_ << QStringLiteral("pull") << phonePath << partial;
    const AdbProcess::Result result = co_await AdbProcess::run(adbBinary, arguments, pullTimeoutSeconds, *clock_);
    const bool arrived = FilePaths::localExists(partial);
    // Exit status 0 without the partial on disk still counts as a failure.
    if (result.status != 0 || result.timedOut || !arrived) {
        removeAll(partial);
        QString reason = result.timedOut ? L10n(QStringLiteral("the phone did not answer in time")) : result.stderr;
        if (reason.isEmpty()) reason = result.stdout;
        if (reason.isEmpty()) reason = L10n(QStringLiteral("adb pull failed"));
        outcome.problem = reason;
        co_return outcome;
    }
    // The old copy goes first, since rename cannot replace a non-empty directory and pulled
    // folders are directories.
    removeAll(target);
    if (::rename(bytesOfName(partial).constData(), bytesOfName(target).constData()) != 0) {
        removeAll(partial);
        outcome.problem = L10n(QStringLiteral("Cannot move the copy to %1")).arg(printableName(target));
        co_return outcome;
    }
    // Directories arrive with no mtime, because callers pass none for them.
    if (mtime) setModified(target, *mtime);
    outcome.path = target;
    co_return outcome;
}

// No entries gives an empty outcome with no problem. Every name is checked before anything is
// copied, so one bad name stops the whole drag.
QCoro::Task<DragStager::Outcome> DragStager::stage(QString adbBinary, QString folderPath, QList<SyncEntry> entries) {
    Outcome outcome;
    if (entries.isEmpty()) co_return outcome;
    if (const auto problem = prepare(folder_)) {
        outcome.problem = *problem;
        co_return outcome;
    }
    for (const SyncEntry& entry : entries) {
        // adb takes its arguments as text: a name that is not UTF-8 would
        // reach the phone as another one.
        const bool needsPull = !isStaged(FilePaths::childPath(folderPath, entry.name), entry);
        // A safe name is always required. Stray non-UTF-8 bytes only matter when adb must be
        // called, not for a copy already staged.
        if (!isSafeLocalFileName(entry.name) || (needsPull && hasStrayBytes(entry.name))) {
            outcome.problem = L10n(QStringLiteral("The name “%1” cannot be copied")).arg(printableName(entry.name));
            co_return outcome;
        }
    }
    if (entries.size() == 1) {
        const SyncEntry entry = entries.first();
        const QString phonePath = FilePaths::childPath(folderPath, entry.name);
        const QString copy = copyPath(phonePath, entry.name);
        // A hit refreshes the folder's mtime so eviction in prestage reaches it last.
        if (isStaged(phonePath, entry)) {
            touch(QFileInfo(copy).path());
            outcome.path = copy;
            co_return outcome;
        }
        FilePaths::makeLocalFolders(QFileInfo(copy).path());
        co_return co_await pull(adbBinary, phonePath, copy,
                                entry.isDirectory() ? std::nullopt : std::optional<quint32>(entry.mtime));
    }
    // Three entries make "Phone Export (3 items)". It is removed and made anew on each drag, so no
    // leftovers from earlier drags mix in.
    const QString exportFolder =
        FilePaths::localChild(folder_, QStringLiteral("Phone Export (%1 items)").arg(entries.size()));
    removeAll(exportFolder);
    FilePaths::makeLocalFolders(exportFolder);
    QStringList problems;
    for (const SyncEntry& entry : entries) {
        const QString phonePath = FilePaths::childPath(folderPath, entry.name);
        const QString target = FilePaths::localChild(exportFolder, entry.name);
        // A staged copy is copied locally instead of pulled. If copy_file fails, the entry falls
        // through to a normal pull.
        if (isStaged(phonePath, entry)) {
            std::error_code copyError;
            if (std::filesystem::copy_file(bytesOfName(copyPath(phonePath, entry.name)).toStdString(),
                                           bytesOfName(target).toStdString(), copyError)) {
                setModified(target, entry.mtime);
                continue;
            }
        }
        const Outcome one = co_await pull(adbBinary, phonePath, target,
                                          entry.isDirectory() ? std::nullopt : std::optional<quint32>(entry.mtime));
        outcome.pulls += one.pulls;
        // Failures are collected while the rest go on. The export folder is still handed over, and
        // the problem text stays empty when all succeed.
        if (!one.path) problems << entry.name + QStringLiteral(": ") + one.problem;
    }
    outcome.path = exportFolder;
    outcome.problem = problems.join(QStringLiteral("; "));
    co_return outcome;
}

// The first caller takes the turn without suspending. Later ones queue in waiting_ in arrival
// order.
bool DragStager::Turn::await_ready() const noexcept {
    if (stager->busy_) return false;
    stager->busy_ = true;
    return true;
}

void DragStager::Turn::await_suspend(std::coroutine_handle<> waiting) { stager->waiting_.push_back(waiting); }

// While the turn passes on, busy_ stays true, so a newcomer cannot slip ahead of those already
// queued.
DragStager::TurnEnd::~TurnEnd() {
    if (stager->waiting_.empty()) {
        stager->busy_ = false;
        return;
    }
    // The turn passes straight on; the next one goes on from the event loop,
    // not inside the frame that ends here.
    const std::coroutine_handle<> next = stager->waiting_.front();
    stager->waiting_.pop_front();
    QTimer::singleShot(0, [next] { next.resume(); });
}

// The same as the four-argument form, with prestageCap as the cap.
QCoro::Task<void> DragStager::prestage(QString folderPath, QList<SyncEntry> entries, quint32 limit) {
    const quint64 cap = prestageCap;
    co_await prestage(folderPath, entries, limit, cap);
}

// Candidates are files below `limit` and not above the cap, with safe names, not staged yet. The
// check runs before waiting for the turn and again after.
QCoro::Task<void> DragStager::prestage(QString folderPath, QList<SyncEntry> entries, quint32 limit, quint64 cap) {
    QList<std::pair<QString, SyncEntry>> wanted;
    for (const SyncEntry& entry : entries) {
        if (!entry.isFile() || entry.size >= limit || entry.size > cap || !isSafeLocalFileName(entry.name)) continue;
        const QString phonePath = FilePaths::childPath(folderPath, entry.name);
        if (!isStaged(phonePath, entry)) wanted.append({phonePath, entry});
    }
    if (discarded_ || wanted.isEmpty()) co_return;
    Turn turn{this};
    co_await turn;
    const TurnEnd end{this};
    // What those before staged meanwhile is not copied again.
    wanted.removeIf([this](const std::pair<QString, SyncEntry>& item) { return isStaged(item.first, item.second); });
    // A folder that prepare rejects makes the run end silently; prestaging never reports problems.
    if (discarded_ || wanted.isEmpty() || prepare(folder_)) co_return;
    std::unique_ptr<SyncSession> session;
    // When no sync transport opens, nothing is prestaged.
    try {
        session = std::make_unique<SyncSession>(co_await ADBClient(adb_).openSyncTransport(serial_));
    } catch (...) {
        co_return;
    }
    // The copies of this selection stay; older ones give way, oldest first.
    QSet<QByteArray> keep;
    // Every entry of the selection is kept, not only the wanted ones, so already staged copies of
    // the same listing survive eviction.
    for (const SyncEntry& entry : entries)
        keep.insert(bytesOfName(QFileInfo(copyPath(FilePaths::childPath(folderPath, entry.name), entry.name)).path()));
    QList<CopyFolder> copies = copyFolders(folder_);
    quint64 used = 0;
    for (const CopyFolder& copy : copies) used += copy.bytes;
    for (const auto& [phonePath, entry] : wanted) {
        if (discarded_) break;
        // Removes the oldest folders outside the selection until the file fits. With cap 100, 90
        // used and a 30-byte file, dropping a 25-byte folder leaves 65, and 95 fits.
        while (used + entry.size > cap) {
            const auto victim = std::find_if(copies.begin(), copies.end(),
                                             [&keep](const CopyFolder& copy) { return !keep.contains(copy.path); });
            if (victim == copies.end()) break;
            removeAll(nameFromBytes(victim->path));
            // std::min keeps the unsigned count from wrapping when a folder held more than was
            // counted.
            used -= std::min(used, victim->bytes);
            copies.erase(victim);
        }
        // Only kept copies remain and still too little room, so this file is skipped; a smaller
        // later one may still fit.
        if (used + entry.size > cap) continue;
        const QString copy = copyPath(phonePath, entry.name);
        FilePaths::makeLocalFolders(QFileInfo(copy).path());
        // What arrives is counted, not what the listing said: a file that
        // grew since it was listed stops at its listed size (its copy would
        // not match the listing anyway) and never takes the copies past
        // the cap.
        quint64 arrived = 0;
        const quint64 listed = entry.size;
        // Throwing from the progress callback aborts the receive, so the copy never passes the
        // listed size.
        const SyncSession::Progress bounded = [&arrived, listed](quint64 done, std::optional<quint64>) {
            arrived = done;
            if (done > listed) throw SarnoltError::fileTransfer(QStringLiteral("the file grew since it was listed"));
        };
        bool received = false;
        try {
            co_await session->recv(phonePath, copy, entry.size, bounded);
            received = true;
        } catch (...) {
        }
        // After a failed file the session may hold unread replies.
        if (!received) break;
        if (arrived != listed) {
            // Shrunk since it was listed: not the file a drag would ask for.
            removeAll(QFileInfo(copy).path());
            continue;
        }
        // The mtime makes later isStaged calls accept the copy. The bytes that arrived now count
        // toward the cap.
        setModified(copy, entry.mtime);
        used += arrived;
    }
    // The session is closed even after a failed file ended the loop early.
    co_await session->quit();
    // The window went while the last file came: nothing stays.
    if (discarded_) removeAll(folder_);
}

} // namespace veltrane
