/*
 * Watches the first online phone for new camera photos and screenshots and copies each to a local
 * Photo Stream folder. Device updates and the enabled switch go through evaluatePollingState,
 * which starts or retires a pollLoop by generation number; each round runs scanCommand over adb
 * shell and parses its output with parseScan. The first scan only records a baseline of paths that
 * are already there. Later scans pull unseen files over one SYNC session, then handlePulledPhoto
 * updates the counters and, as the switches say, the clipboard, sound and thumbnail.
 */
#include "Veltrane/Core/Sharing/InstantPhotoDropService.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/SafeFileName.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Mirror/ClipboardBridge.h"
#include "Veltrane/Core/Sharing/PhotoDropPreferences.h"
#include "Veltrane/Core/Sharing/PhotoImage.h"
#include "Veltrane/Core/Sharing/PhotoThumbnailPresenter.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcPhotoDrop, "com.veltrane.app.photo-drop")

const QSet<QString> supportedExtensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("webp"), QStringLiteral("heic")};

// Whole seconds since the clock's epoch; used only as the baseline when the phone did not report
// its own time.
qint64 nowSeconds(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

// A decimal integer and nothing else.
std::optional<qint64> integer(const QString& text) {
    // Anchored, so a sign, a blank or an empty string is refused; a digit run too long for qint64
    // still fails in toLongLong and gives nothing.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Strips only spaces and tabs from both ends, unlike QString::trimmed, so " 12\t" becomes "12"
// while other whitespace stays.
QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

} // namespace

PhotoThumbnailPresenter::~PhotoThumbnailPresenter() = default;

// The first output line is the phone's seconds since the epoch. Then, for each of the three
// folders that exists, its six newest entries by modification time each give one "mtime|size|path"
// line; errors are discarded.
const QString InstantPhotoDropService::scanCommand = QStringLiteral(
    "date +%s;"
    "for d in /sdcard/DCIM/Camera /sdcard/Pictures/Screenshots /sdcard/DCIM/Screenshots; do   if [ -d \"$d\" ]; "
    "then     for f in $(ls -1t \"$d\" 2>/dev/null | head -n 6); do       stat -c \"%Y|%s|$d/$f\" \"$d/$f\" "
    "2>/dev/null;     done;   fi; done");

// The clock and defaults fall back to the shared instances, so later code dereferences them
// without checks.
InstantPhotoDropService::InstantPhotoDropService(Environment environment, ADBClient adb, QObject* parent)
    : PhotoDropService(parent), environment_(std::move(environment)), adb_(std::move(adb)) {
    if (!environment_.clock) environment_.clock = &Clock::system();
    if (!environment_.defaults) environment_.defaults = &UserDefaults::standard();
}

InstantPhotoDropService::~InstantPhotoDropService() = default;

bool InstantPhotoDropService::isEnabled() const { return environment_.defaults->value(PhotoDropPreferences::enabled); }

// Re-evaluated at once, so switching on starts polling when a phone is online and switching off
// retires the loop.
void InstantPhotoDropService::setEnabled(bool on) {
    setBool(PhotoDropPreferences::enabled, on);
    evaluatePollingState();
}

bool InstantPhotoDropService::copyToClipboard() const {
    return environment_.defaults->value(PhotoDropPreferences::copyToClipboard);
}

void InstantPhotoDropService::setCopyToClipboard(bool on) { setBool(PhotoDropPreferences::copyToClipboard, on); }

bool InstantPhotoDropService::showFloatingThumbnail() const {
    return environment_.defaults->value(PhotoDropPreferences::showFloatingThumbnail);
}

void InstantPhotoDropService::setShowFloatingThumbnail(bool on) {
    setBool(PhotoDropPreferences::showFloatingThumbnail, on);
}

// An unchanged value writes nothing and emits no changed().
void InstantPhotoDropService::setBool(const Setting<bool>& setting, bool on) {
    if (environment_.defaults->value(setting) == on) return;
    environment_.defaults->setValue(setting, on);
    emit changed();
}

// Tries the injected folder, then Qt's writable Pictures location, then ~/Pictures when that is
// empty.
QString InstantPhotoDropService::photoStreamDirectory() const {
    QString pictures = environment_.picturesFolder ? environment_.picturesFolder()
                                                   : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return pictures + QStringLiteral("/Lumrick Mirror/Photo Stream");
}

void InstantPhotoDropService::updateOnlineDevices(const QList<Device>& devices) {
    QList<Device> online;
    for (const Device& device : devices)
        if (device.state == Device::State::online) online << device;
    // With every phone gone, what a returning phone took meanwhile counts as there.
    if (online.isEmpty()) isBaselineInitialized_ = false;
    // Stable, so only USB moves ahead and the rest keep their order: [Wi-Fi A, USB B, Wi-Fi C]
    // becomes [B, A, C]. Only the first entry is ever scanned.
    std::stable_sort(online.begin(), online.end(), [](const Device& a, const Device& b) {
        return a.transport == Device::Transport::usb && b.transport != Device::Transport::usb;
    });
    activeDevices_ = online;
    evaluatePollingState();
}

// Starts a loop under a fresh generation only when none is running; otherwise bumping the
// generation is enough to stop the old one. Example: on gives generation 1, off gives 2, on again
// gives 3, and a loop still holding 1 exits at its next check.
void InstantPhotoDropService::evaluatePollingState() {
    if (isEnabled() && !activeDevices_.isEmpty()) {
        if (polling_) return;
        polling_ = true;
        detach(pollLoop(++pollGeneration_));
        return;
    }
    // The loop sees the new generation and ends; a scan under way finishes.
    polling_ = false;
    ++pollGeneration_;
}

QCoro::Task<void> InstantPhotoDropService::pollLoop(quint64 generation) {
    // The guard lets the loop notice the service being destroyed across its awaits.
    QPointer<InstantPhotoDropService> self(this);
    Clock& clock = *environment_.clock;
    while (self && pollGeneration_ == generation) {
        if (isEnabled() && !activeDevices_.isEmpty()) co_await scanDevice(activeDevices_.first().id);
        // Checked again after the scan, since the scan may have taken long enough for the state to
        // change.
        if (!self || pollGeneration_ != generation) co_return;
        co_await clock.sleep(pollInterval);
    }
}

// Hidden names and names without a real extension are refused; the extension after the last dot is
// matched case-insensitively, so "IMG.JPG" and "a.tar.heic" pass, ".jpg" and "photo" do not.
bool InstantPhotoDropService::isPhotoName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) return false;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && supportedExtensions.contains(name.mid(dot + 1).toLower());
}

InstantPhotoDropService::Scan InstantPhotoDropService::parseScan(const QString& output) {
    Scan scan;
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]"));
    // Splits on CR or LF and drops empty lines, so CRLF output parses like LF.
    QStringList lines = output.split(lineBreaks, Qt::SkipEmptyParts);
    // The phone's clock comes first, unless "date" failed.
    if (!lines.isEmpty()) {
        // If the first line is not a plain integer it stays in the list and is read as a file
        // line.
        if (const auto now = integer(lines.first().trimmed())) {
            scan.phoneNow = now;
            lines.removeFirst();
        }
    }
    for (const QString& line : std::as_const(lines)) {
        // The first two bars split; a bar in the path stays in it.
        QStringList pieces;
        // Example: "490|8000|/x/a|b.jpg" yields "490", "8000" and "/x/a|b.jpg".
        qsizetype from = 0;
        for (int i = 0; i < 2; ++i) {
            const qsizetype bar = line.indexOf(QLatin1Char('|'), from);
            if (bar < 0) break;
            pieces << line.mid(from, bar - from);
            from = bar + 1;
        }
        pieces << line.mid(from);
        // Empty pieces are dropped before the count check, so "490||/p" leaves two pieces and is
        // skipped.
        pieces.removeIf([](const QString& piece) { return piece.isEmpty(); });
        if (pieces.size() != 3) continue;
        const auto mtime = integer(trimmedBlanks(pieces[0]));
        const auto size = integer(trimmedBlanks(pieces[1]));
        if (!mtime || !size) continue;
        const QString path = trimmedBlanks(pieces[2]);
        const QString name = path.section(QLatin1Char('/'), -1);
        // Strictly larger than minimumSize: a 4096-byte file is skipped.
        if (*size <= minimumSize || !isPhotoName(name)) continue;
        scan.candidates.append({*mtime, *size, path});
    }
    return scan;
}

void InstantPhotoDropService::takeBaseline(const Scan& scan) {
    // Every listed path counts as seen, so nothing present at baseline time is ever pulled.
    for (const Candidate& candidate : scan.candidates) seenRemotePaths_.insert(candidate.remotePath);
    // What counts as there is judged by the phone's own clock now, never by
    // the files' dates: one photo dated ahead of the clock would otherwise
    // silence every later one. Only when the phone did not tell its time,
    // the computer's.
    baselineEpoch_ = scan.phoneNow.value_or(nowSeconds(*environment_.clock));
    isBaselineInitialized_ = true;
    qCInfo(lcPhotoDrop).noquote()
        << QStringLiteral("InstantPhotoDrop baseline initialized with %1 recent items").arg(seenRemotePaths_.size());
}

// safeLocalFileName may refuse the phone's name. The stem splits at the last dot after the first
// character, so ".nomedia" is all stem. Example: with "a.jpg" and "a 2.jpg" present, the result
// ends in "a 3.jpg".
std::optional<QString> InstantPhotoDropService::freeLocalPath(const QString& folder, const QString& name) {
    const std::optional<QString> safe = safeLocalFileName(name);
    if (!safe) return std::nullopt;
    const qsizetype dot = safe->lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? safe->left(dot) : *safe;
    const QString extension = dot > 0 ? safe->mid(dot) : QString();
    QString candidate = *safe;
    // The symlink test also counts a dangling link as taken, since exists() follows links.
    for (int n = 2; QFileInfo::exists(folder + QLatin1Char('/') + candidate) ||
                    QFileInfo(folder + QLatin1Char('/') + candidate).isSymLink();
         ++n)
        candidate = stem + QStringLiteral(" %1").arg(n) + extension;
    return folder + QLatin1Char('/') + candidate;
}

QCoro::Task<void> InstantPhotoDropService::scanDevice(QString serial) {
    QPointer<InstantPhotoDropService> self(this);
    // The frame's own client: the service may go while a request waits.
    ADBClient adb = adb_;
    QString output;
    try {
        output = co_await adb.shell(scanCommand, serial);
    } catch (...) {
        if (self) emit scanFinished();
        co_return;
    }
    if (!self) co_return;
    const Scan scan = parseScan(output);
    // The first successful scan after a reset only records the baseline and pulls nothing.
    if (!isBaselineInitialized_) {
        takeBaseline(scan);
        emit scanFinished();
        co_return;
    }
    QList<Candidate> fresh;
    // Unseen files modified up to grace seconds before the baseline still count. With baseline
    // 500, an unseen file at 496 is pulled while one at 494 is filtered out on every scan.
    for (const Candidate& candidate : scan.candidates)
        if (!seenRemotePaths_.contains(candidate.remotePath) && candidate.mtime >= baselineEpoch_ - grace)
            fresh << candidate;
    // Oldest first, so files arrive in the order they were taken and the last dropped one is the
    // newest.
    std::stable_sort(fresh.begin(), fresh.end(), [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
    if (fresh.isEmpty()) {
        emit scanFinished();
        co_return;
    }

    // A SYNC session is opened only when something is fresh, and one session serves every file of
    // this scan.
    std::optional<SyncSession> sync;
    try {
        sync.emplace(co_await adb.openSyncTransport(serial));
    } catch (...) {
        // Tried again at the next poll.
        if (self) emit scanFinished();
        co_return;
    }
    if (!self) co_return;
    for (const Candidate& candidate : std::as_const(fresh)) {
        SyncEntry entry;
        try {
            // A failed stat leaves the path unseen, so the next poll tries it again.
            entry = co_await sync->stat(candidate.remotePath);
        } catch (...) {
            if (!self) co_return;
            continue;
        }
        if (!self) co_return;
        // Still being written: the next poll looks again.
        if (qint64(entry.size) != candidate.size || qint64(entry.size) <= minimumSize) continue;
        // Marked seen before the pull, so a refused name or a failed pull is not retried.
        seenRemotePaths_.insert(candidate.remotePath);
        const QString folder = photoStreamDirectory();
        QDir().mkpath(folder);
        const std::optional<QString> local = freeLocalPath(folder, candidate.remotePath.section(QLatin1Char('/'), -1));
        if (!local) continue;
        try {
            // The size passed is the one the stat just confirmed.
            co_await sync->recv(candidate.remotePath, *local, quint64(candidate.size));
        } catch (const std::exception& error) {
            if (!self) co_return;
            qCCritical(lcPhotoDrop).noquote() << QStringLiteral("Failed to pull new photo %1: %2")
                                                     .arg(candidate.remotePath, QString::fromUtf8(error.what()));
            continue;
        }
        if (!self) co_return;
        handlePulledPhoto(*local, candidate.remotePath);
    }
    try {
        co_await sync->quit();
    } catch (...) {
        // The connection goes either way.
    }
    // Emitted on every path that ends while the service still exists.
    if (self) emit scanFinished();
}

void InstantPhotoDropService::handlePulledPhoto(const QString& localPath, const QString& remotePath) {
    // Decoding the saved file also gives the image for the clipboard and the thumbnail.
    const QImage image = readPhoto(localPath);
    // Not a picture this computer can read: it stays in the folder, unannounced.
    if (image.isNull()) return;
    const QString name = QFileInfo(localPath).fileName();
    // Either path containing "screenshot" in any case counts, e.g. anything under
    // /sdcard/Pictures/Screenshots.
    const bool isScreenshot = remotePath.contains(QLatin1String("screenshot"), Qt::CaseInsensitive) ||
                              name.contains(QLatin1String("screenshot"), Qt::CaseInsensitive);
    lastDroppedFile_ = localPath;
    lastDroppedName_ = name;
    ++droppedCount_;
    // Emitted before the clipboard, sound and thumbnail, so listeners already see the new name and
    // count.
    emit changed();
    const bool copied = copyToClipboard();
    if (copied) copyImageAndFileToPasteboard(image, localPath);
    if (environment_.playSound) environment_.playSound(QStringLiteral("Tink"));
    qCInfo(lcPhotoDrop).noquote() << QStringLiteral("Instant Photo Drop: %1 (copied=%2)").arg(name).arg(copied ? 1 : 0);
    if (showFloatingThumbnail() && environment_.thumbnails) {
        QPointer<InstantPhotoDropService> self(this);
        // The callback captures a guarded pointer, so acting on the thumbnail after the service is
        // gone does nothing; otherwise it puts the photo on the clipboard again.
        environment_.thumbnails->present({image, localPath, isScreenshot, copied, [self, image, localPath] {
                                              if (self) self->copyImageAndFileToPasteboard(image, localPath);
                                          }});
    }
}

QMimeData* InstantPhotoDropService::clipboardData(const QImage& image, const QString& path) {
    // Returned unowned; QClipboard::setMimeData takes ownership of it.
    auto* data = new QMimeData;
    // Marked, so the mirror windows' clipboard sync never sends it back.
    data->setData(ClipboardBridge::fromPhonePasteboardType, QByteArray(1, '\x01'));
    QByteArray png;
    QBuffer buffer(&png);
    // PNG data is added only if encoding into the buffer succeeds; the URL entries are added
    // either way.
    if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG")) data->setData(QStringLiteral("image/png"), png);
    const QUrl file = QUrl::fromLocalFile(path);
    data->setUrls({file});
    // What GNOME's and most other file managers paste as a file.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + file.toEncoded());
    return data;
}

void InstantPhotoDropService::copyImageAndFileToPasteboard(const QImage& image, const QString& path) {
    // No clipboard means nothing is copied and the data is never allocated.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setMimeData(clipboardData(image, path));
}

// The folder is created first. The last dropped file is revealed if it still exists, otherwise the
// folder is opened, and each hook is optional.
void InstantPhotoDropService::openPhotoStreamFolder() {
    const QString folder = photoStreamDirectory();
    QDir().mkpath(folder);
    if (lastDroppedFile_ && QFileInfo::exists(*lastDroppedFile_)) {
        if (environment_.reveal) environment_.reveal(*lastDroppedFile_);
        return;
    }
    if (environment_.openFolder) environment_.openFolder(folder);
}

} // namespace veltrane
