#include "Veltrane/Core/Files/DragStager.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SafeFileName.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Files/FilePaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace veltrane {

namespace {

void setModified(const QString& path, quint32 mtime) {
    const QByteArray name = QFile::encodeName(path);
    const struct timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::lutimes(name.constData(), times);
}

void removeAll(const QString& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

} // namespace

DragStager::DragStager(QString serial, QString folder, ADBClient::Config adb, Clock& clock)
    : serial_(std::move(serial)), folder_(std::move(folder)), adb_(std::move(adb)), clock_(&clock) {}

QString DragStager::defaultFolder(const QString& serial) {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return QDir(base).filePath(QStringLiteral("veltrane-stage/") + safeLocalFileName(serial).value_or(QStringLiteral("phone")));
}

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

QString DragStager::copyPath(const QString& phonePath, const QString& name) const {
    const QByteArray hash = QCryptographicHash::hash(phonePath.toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
    return QDir(folder_).filePath(QString::fromLatin1(hash) + QLatin1Char('/') + name);
}

bool DragStager::isStaged(const QString& phonePath, const SyncEntry& entry) const {
    if (entry.isDirectory()) return false;
    const QFileInfo copy(copyPath(phonePath, entry.name));
    if (!copy.isFile() || copy.isSymLink()) return false;
    return copy.size() == qint64(entry.size) && copy.lastModified().toSecsSinceEpoch() == qint64(entry.mtime);
}

QCoro::Task<DragStager::Outcome> DragStager::pull(QString adbBinary, QString phonePath, QString target,
                                                  std::optional<quint32> mtime) {
    Outcome outcome;
    outcome.pulls = 1;
    // Into a partial name first: the drag never hands over a half copy.
    const QString partial = QFileInfo(target).path() + QStringLiteral("/.partial-") + QFileInfo(target).fileName();
    removeAll(partial);
    QStringList arguments;
    arguments << QStringLiteral("-s") << serial_ << QStringLiteral("pull") << phonePath << partial;
    const AdbProcess::Result result = co_await AdbProcess::run(adbBinary, arguments, pullTimeoutSeconds, *clock_);
    const bool arrived = QFileInfo::exists(partial) || QFileInfo(partial).isSymLink();
    if (result.status != 0 || result.timedOut || !arrived) {
        removeAll(partial);
        QString reason = result.timedOut ? L10n(QStringLiteral("the phone did not answer in time")) : result.stderr;
        if (reason.isEmpty()) reason = result.stdout;
        if (reason.isEmpty()) reason = L10n(QStringLiteral("adb pull failed"));
        outcome.problem = reason;
        co_return outcome;
    }
    removeAll(target);
    if (!QFile::rename(partial, target)) {
        removeAll(partial);
        outcome.problem = L10n(QStringLiteral("Cannot move the copy to %1")).arg(target);
        co_return outcome;
    }
    if (mtime) setModified(target, *mtime);
    outcome.path = target;
    co_return outcome;
}

QCoro::Task<DragStager::Outcome> DragStager::stage(QString adbBinary, QString folderPath, QList<SyncEntry> entries) {
    Outcome outcome;
    if (entries.isEmpty()) co_return outcome;
    if (const auto problem = prepare(folder_)) {
        outcome.problem = *problem;
        co_return outcome;
    }
    for (const SyncEntry& entry : entries) {
        if (!isSafeLocalFileName(entry.name)) {
            outcome.problem = L10n(QStringLiteral("The name “%1” cannot be copied")).arg(entry.name);
            co_return outcome;
        }
    }
    if (entries.size() == 1) {
        const SyncEntry entry = entries.first();
        const QString phonePath = FilePaths::childPath(folderPath, entry.name);
        const QString copy = copyPath(phonePath, entry.name);
        if (isStaged(phonePath, entry)) {
            outcome.path = copy;
            co_return outcome;
        }
        QDir().mkpath(QFileInfo(copy).path());
        co_return co_await pull(adbBinary, phonePath, copy,
                                entry.isDirectory() ? std::nullopt : std::optional<quint32>(entry.mtime));
    }
    const QString exportFolder =
        QDir(folder_).filePath(QStringLiteral("Phone Export (%1 items)").arg(entries.size()));
    removeAll(exportFolder);
    QDir().mkpath(exportFolder);
    QStringList problems;
    for (const SyncEntry& entry : entries) {
        const QString phonePath = FilePaths::childPath(folderPath, entry.name);
        const QString target = QDir(exportFolder).filePath(entry.name);
        if (isStaged(phonePath, entry)) {
            if (QFile::copy(copyPath(phonePath, entry.name), target)) {
                setModified(target, entry.mtime);
                continue;
            }
        }
        const Outcome one = co_await pull(adbBinary, phonePath, target,
                                          entry.isDirectory() ? std::nullopt : std::optional<quint32>(entry.mtime));
        outcome.pulls += one.pulls;
        if (!one.path) problems << entry.name + QStringLiteral(": ") + one.problem;
    }
    outcome.path = exportFolder;
    outcome.problem = problems.join(QStringLiteral("; "));
    co_return outcome;
}

QCoro::Task<void> DragStager::prestage(QString folderPath, QList<SyncEntry> entries, quint32 limit) {
    QList<std::pair<QString, SyncEntry>> wanted;
    for (const SyncEntry& entry : entries) {
        if (!entry.isFile() || entry.size >= limit || !isSafeLocalFileName(entry.name)) continue;
        const QString phonePath = FilePaths::childPath(folderPath, entry.name);
        if (!isStaged(phonePath, entry)) wanted.append({phonePath, entry});
    }
    if (wanted.isEmpty() || prepare(folder_)) co_return;
    std::unique_ptr<SyncSession> session;
    try {
        session = std::make_unique<SyncSession>(co_await ADBClient(adb_).openSyncTransport(serial_));
    } catch (...) {
        co_return;
    }
    for (const auto& [phonePath, entry] : wanted) {
        const QString copy = copyPath(phonePath, entry.name);
        QDir().mkpath(QFileInfo(copy).path());
        bool received = false;
        try {
            co_await session->recv(phonePath, copy, entry.size);
            received = true;
        } catch (...) {
        }
        // After a failed file the session may hold unread replies.
        if (!received) break;
        setModified(copy, entry.mtime);
    }
    co_await session->quit();
}

} // namespace veltrane
