/*
 * Serves the adb sync protocol over one stream, mapping phone paths onto a folder under root_.
 * Incoming bytes gather in inbox_, and processInbox handles one request at a time: LIST, STAT,
 * RECV, SEND or QUIT, each an 8-byte id/length header followed by data. A download or an upload
 * owns the stream until it ends, and paused_ stops request handling while a timer or a HeldAnswer
 * holds a reply. SyncSwitches make the phone delay, fail or hold answers on purpose, and
 * HeldAnswer lets another thread decide when a held reply goes out. Paths are resolved by
 * localPathBytes, which refuses any path that leads outside root_.
 */
#include "phone/SyncService.h"

#include "phone/AdbMessage.h"
#include "phone/PhoneStorage.h"
#include "phone/PhoneStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace veltrane::test {

namespace {

// Each sync header is four id bytes followed by a little-endian 32-bit value, which serves as a
// length, mode, size or time depending on the id.
QByteArray frame(const char* id, std::uint32_t value) { return QByteArray(id, 4) + AdbMessage::le32(value); }

// The header carries the UTF-8 length of the message, followed by the text with no terminator.
QByteArray failFrame(const QString& message) {
    const QByteArray text = message.toUtf8();
    return frame("FAIL", static_cast<std::uint32_t>(text.size())) + text;
}

struct Stat {
    std::uint32_t mode = 0;
    std::uint32_t size = 0;
    std::uint32_t mtime = 0;
};

// lstat describes a symbolic link itself, not its target; sizes and times are cut to the
// protocol's 32-bit fields.
std::optional<Stat> lstatOf(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return std::nullopt;
    return Stat{static_cast<std::uint32_t>(st.st_mode), static_cast<std::uint32_t>(st.st_size),
                static_cast<std::uint32_t>(st.st_mtime)};
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The trailing slash keeps a sibling such as /r/rootx from counting as inside /r/root.
bool isInside(const QByteArray& canonicalRoot, const QByteArray& canonicalPath) {
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + '/');
}

// realpath resolves every link and dot part, but it fails on a path that does not exist;
// localPathBytes therefore probes for the deepest part that does exist.
std::optional<QByteArray> canonical(const QByteArray& path) {
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) return std::nullopt;
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

} // namespace

bool HeldAnswer::arrived() const {
    QMutexLocker lock(&mutex_);
    return arrived_;
}

void HeldAnswer::release() {
    QMutexLocker lock(&mutex_);
    released_ = true;
    // Before park there is nowhere to send to; park then sees released_, and the service answers
    // without holding.
    if (!parkedAt_) return;
    // Queued to the service's thread; dropped there should it go first.
    SyncService* service = parkedAt_;
    QMetaObject::invokeMethod(service, [service, answer = answer_] { service->sendHeld(answer); }, Qt::QueuedConnection);
    // Clearing parkedAt_ means a second release sends nothing more.
    parkedAt_ = nullptr;
}

bool HeldAnswer::claim(const QByteArray& path) {
    QMutexLocker lock(&mutex_);
    // Each held answer serves one request only: the first whose path passes fits_.
    if (claimed_ || !fits_(path)) return false;
    claimed_ = true;
    return true;
}

bool HeldAnswer::park(SyncService* service, QByteArray answer) {
    QMutexLocker lock(&mutex_);
    // Set even when the answer was already released, so a test can see that the request came,
    // whichever of the two happened first.
    arrived_ = true;
    if (released_) return false;
    parkedAt_ = service;
    answer_ = std::move(answer);
    return true;
}

void HeldAnswer::forget(SyncService* service) {
    QMutexLocker lock(&mutex_);
    // Called from the service's destructor, so a later release finds no service to post to.
    if (parkedAt_ == service) parkedAt_ = nullptr;
}

SyncSwitches::Entry SyncSwitches::link(const QByteArray& folder, const QByteArray& name) {
    // A symbolic link entry: type bits 0120000 with 0777 permissions, 12 bytes long.
    return Entry{folder, 0120777, 12, 1700000000, name};
}

QList<SyncSwitches::Entry> SyncSwitches::hostileListing(const QByteArray& folder) {
    QList<Entry> entries;
    // Names that a listing should not hold: an empty name, the two dot names, and a name with a
    // slash, each listed as a 5-byte regular file with mode 0644.
    for (const QByteArray& name : {QByteArray(""), QByteArray("."), QByteArray(".."), QByteArray("a/b")})
        entries.append(Entry{folder, 0100644, 5, 1700000000, name});
    return entries;
}

SyncService::SyncService(PhoneStream* stream, QString root, SyncSwitches switches)
    : QObject(stream), stream_(stream), root_(std::move(root)), switches_(std::move(switches)) {
    connect(stream_, &PhoneStream::dataReceived, this, &SyncService::onData);
    // Each written signal from the stream lets a running download read its next chunk.
    connect(stream_, &PhoneStream::written, this, &SyncService::pumpDownload);
}

SyncService::~SyncService() {
    // Held answers outlive the service, so each one is told to forget it.
    for (const std::shared_ptr<HeldListing>& held : switches_.heldListings) held->forget(this);
    for (const std::shared_ptr<HeldSend>& held : switches_.heldSends) held->forget(this);
    if (downloadFd_ >= 0) ::close(downloadFd_);
    // An upload cut off by a closed stream leaves nothing behind, unless
    // the phone is one that keeps the part.
    if (upload_) {
        upload_.reset();
        if (!switches_.keepPartialUploads) ::unlink(uploadPartial_.constData());
    }
}

std::optional<QString> SyncService::localPath(const QString& root, const QString& phonePath) {
    // A QString wrapper: the root goes through the file-name codec, the phone path is encoded as
    // UTF-8, and the result is decoded back.
    const auto local = localPathBytes(QFile::encodeName(root), phonePath.toUtf8());
    if (!local) return std::nullopt;
    return QFile::decodeName(*local);
}

std::optional<QByteArray> SyncService::localPathBytes(const QByteArray& root, const QByteArray& phonePath) {
    // Works on the bytes, so that names that are not UTF-8 stay what they
    // are. Resolve "." and ".." by hand so that nothing climbs above the root.
    QList<QByteArray> parts;
    for (const QByteArray& part : phonePath.split('/')) {
        // Empty parts from doubled or trailing slashes, and "." parts, are skipped. ".." removes
        // the last part but never goes above the root, so "/a/../../b" leaves only b.
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    const auto canonicalRoot = canonical(root);
    // With no existing root, realpath fails and every path is refused.
    if (!canonicalRoot) return std::nullopt;
    const QByteArray local = storagePath(*canonicalRoot, parts);
    // A symbolic link on the way may point anywhere: the deepest part that
    // exists, with its links followed, must still be inside the root.
    QByteArray probe = local;
    struct stat st {};
    // Trims one part at a time until stat succeeds or the probe is no longer than the root. For
    // example, root/a/b/new with only root/a existing is probed as root/a.
    while (::stat(probe.constData(), &st) != 0 && probe.size() > canonicalRoot->size())
        probe.truncate(probe.lastIndexOf('/'));
    const auto resolved = canonical(probe);
    // stat and realpath follow links, so a link inside the root that points out of it fails here
    // even though the path text looks inside.
    if (!resolved || !isInside(*canonicalRoot, *resolved)) return std::nullopt;
    return local;
}

void SyncService::sendHeld(const QByteArray& answer) {
    // Unpauses even when the answer is dropped, then handles the requests that queued up while it
    // was held.
    paused_ = false;
    if (done_ || !stream_->isOpen()) return;
    stream_->write(answer);
    processInbox();
}

void SyncService::onData(const QByteArray& bytes) {
    if (done_) return;
    inbox_ += bytes;
    processInbox();
}

void SyncService::processInbox() {
    // Request handling stops while a download runs, so that no other reply falls between its DATA
    // frames.
    while (!done_ && !paused_ && downloadFd_ < 0 && processOne()) {
    }
    // A slow upload takes no more than a socket's worth ahead of itself.
    if (switches_.sendChunkDelayMs > 0) stream_->holdAcknowledgements(inbox_.size() >= slowInboxBound);
}

bool SyncService::processOne() {
    // Every request starts with an 8-byte header; with fewer bytes, the request waits for more
    // data.
    if (inbox_.size() < 8) return false;
    const QByteArray id = inbox_.left(4);
    const std::uint32_t length = AdbMessage::readLe32(inbox_.constData() + 4);

    if (discardingUpload_) {
        // After a refused SEND, whole DATA frames are dropped without an answer; a frame is
        // removed only once all of its data is here.
        if (id == "DATA" && length <= maxChunk) {
            if (inbox_.size() < 8 + static_cast<qsizetype>(length)) return false;
            inbox_.remove(0, 8 + length);
            return true;
        }
        // The upload's DONE (or anything else) ends the session.
        done_ = true;
        stream_->close();
        return false;
    }

    if (upload_) {
        // In an upload, the header value of DONE is the file's mtime rather than a length, and no
        // data follows it.
        if (id == "DONE") {
            inbox_.remove(0, 8);
            const QByteArray answer = endSend(length);
            // A held upload answer parks and pauses the inbox until the test releases it. If it
            // was already released, park fails and the answer goes out as usual.
            if (const std::shared_ptr<HeldSend> held = std::exchange(uploadHeld_, nullptr);
                held && held->park(this, answer)) {
                paused_ = true;
                return false;
            }
            if (switches_.sendDelayMs > 0) {
                paused_ = true;
                // The delayed answer checks done_ and the stream again before writing, since the
                // session may have failed or closed meanwhile.
                QTimer::singleShot(switches_.sendDelayMs, this, [this, answer] {
                    paused_ = false;
                    if (done_ || !stream_->isOpen()) return;
                    stream_->write(answer);
                    processInbox();
                });
                return false;
            }
            stream_->write(answer);
            return true;
        }
        if (id != "DATA") {
            fail(QStringLiteral("invalid data message"));
            return false;
        }
        if (length > maxChunk) {
            fail(QStringLiteral("data too large"));
            return false;
        }
        // A DATA frame is taken only once it is whole, so a chunk never reaches the file in
        // pieces.
        if (inbox_.size() < 8 + static_cast<qsizetype>(length)) return false;
        upload_->write(inbox_.constData() + 8, length);
        // Flushed after each chunk, so the bytes are in the file while the upload is still
        // running.
        upload_->flush();
        inbox_.remove(0, 8 + length);
        if (switches_.sendChunkDelayMs > 0) {
            paused_ = true;
            QTimer::singleShot(switches_.sendChunkDelayMs, this, [this] {
                paused_ = false;
                processInbox();
            });
            return false;
        }
        return true;
    }

    if (id == "QUIT") {
        done_ = true;
        stream_->close();
        return false;
    }
    // Checked before waiting for the path, so a huge length fails at once instead of being
    // buffered; this applies to every id other than QUIT.
    if (length > maxPathLength) {
        fail(QStringLiteral("path too long"));
        return false;
    }
    if (inbox_.size() < 8 + static_cast<qsizetype>(length)) return false;
    // LIST, STAT and RECV take the path's bytes as they are, so that a name
    // that is not UTF-8 can be addressed.
    const QByteArray rawPath = inbox_.mid(8, length);
    inbox_.remove(0, 8 + length);

    if (id == "LIST") {
        for (const std::shared_ptr<HeldListing>& held : switches_.heldListings) {
            if (!held->claim(rawPath)) continue;
            QByteArray answer = list(rawPath);
            // A held answer that was already released cannot park, so the loop ends and the
            // listing goes out by the normal path below.
            if (!held->park(this, answer)) break;
            paused_ = true;
            return false;
        }
        if (switches_.listDelayMs > 0) {
            paused_ = true;
            // The listing is taken now, so it shows the folder as it was when asked, not as it is
            // when sent.
            const QByteArray reply = list(rawPath);
            QTimer::singleShot(switches_.listDelayMs, this, [this, reply] {
                paused_ = false;
                if (done_ || !stream_->isOpen()) return;
                stream_->write(reply);
                processInbox();
            });
            return false;
        }
        stream_->write(list(rawPath));
    } else if (id == "STAT") {
        stream_->write(switches_.failStats ? failFrame(QStringLiteral("stat failed: ") + errnoText(EIO)) : stat(rawPath));
    } else if (id == "RECV") {
        // beginRecv either returns a FAIL to send or opens downloadFd_. Only an open file starts
        // the pump, and request handling waits until the file is done.
        if (auto refusal = beginRecv(rawPath)) stream_->write(*refusal);
        if (downloadFd_ >= 0) {
            pumpDownload();
            return false;
        }
    } else if (id == "SEND") {
        if (auto failure = beginSend(rawPath)) {
            // The uploaded bytes that follow cannot be taken. Like adbd, the
            // phone answers FAIL at once, drops the upload's frames up to its
            // DONE and then ends the session: closing while the computer
            // still writes could lose the FAIL to a reset connection.
            stream_->write(*failure);
            discardingUpload_ = true;
            // Returns true, so the loop goes on discarding upload frames already in inbox_.
            return true;
        }
    } else {
        // The id is shown in hex, as it may be any four bytes: "ABCD" gives 41424344.
        fail(QStringLiteral("unknown command %1").arg(QString::fromLatin1(id.toHex())));
        return false;
    }
    return true;
}

QByteArray SyncService::list(const QByteArray& path) const {
    // The whole reply goes out in one write, so a cut stream breaks it in the
    // middle of a frame.
    QByteArray reply;
    const auto dir = localPathBytes(QFile::encodeName(root_), path);
    struct stat st {};
    // A path that is missing, outside the root or not a folder is not a folder. failMissingFolders
    // turns that into FAIL, with EACCES for a path outside the root and ENOENT otherwise.
    const bool isFolder = dir && ::stat(dir->constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!isFolder && switches_.failMissingFolders)
        return failFrame(QStringLiteral("opendir failed: ") + errnoText(dir ? ENOENT : EACCES));
    if (isFolder) {
        // Names as the file system holds them, bytes and all, in byte order.
        QList<QByteArray> names;
        if (DIR* handle = ::opendir(dir->constData())) {
            while (const dirent* item = ::readdir(handle)) {
                const QByteArray name(item->d_name);
                if (name != "." && name != "..") names.append(name);
            }
            ::closedir(handle);
        }
        // Sorted by raw bytes, then "." and ".." are put in front.
        std::sort(names.begin(), names.end());
        names.prepend("..");
        names.prepend(".");
        for (const QByteArray& name : names) {
            const auto entry = lstatOf(*dir + '/' + name);
            // An entry that vanished since readdir, or that lstat cannot read, is skipped.
            if (!entry) continue;
            reply += frame("DENT", entry->mode) + AdbMessage::le32(entry->size) + AdbMessage::le32(entry->mtime)
                   + AdbMessage::le32(static_cast<std::uint32_t>(name.size())) + name;
        }
        for (const SyncSwitches::Entry& extra : switches_.extraEntries) {
            // Extra entries match the requested path bytes exactly, so "/sdcard" and "/sdcard/"
            // differ.
            if (extra.folder != path) continue;
            reply += frame("DENT", extra.mode) + AdbMessage::le32(extra.size) + AdbMessage::le32(extra.mtime)
                   + AdbMessage::le32(static_cast<std::uint32_t>(extra.name.size())) + extra.name;
        }
    }
    // A folder that cannot be opened lists as empty, as on a phone.
    reply += frame("DONE", 0) + QByteArray(12, '\0');
    // DONE is padded with 12 zero bytes to the 20-byte size of a DENT header.
    return reply;
}

QByteArray SyncService::stat(const QByteArray& path) const {
    const auto local = localPathBytes(QFile::encodeName(root_), path);
    // A path outside the root gets the same zero answer as a missing one.
    const auto st = local ? lstatOf(*local) : std::nullopt;
    // A missing file answers with zeros, not FAIL.
    const Stat value = st.value_or(Stat{});
    return frame("STAT", value.mode) + AdbMessage::le32(value.size) + AdbMessage::le32(value.mtime);
}

std::optional<QByteArray> SyncService::beginRecv(const QByteArray& path) {
    const auto local = localPathBytes(QFile::encodeName(root_), path);
    // The errors are: a path outside the root reads as EACCES, a missing file as ENOENT, and a
    // folder as EISDIR. stat follows links here, unlike STAT's lstat.
    if (!local) return failFrame(QStringLiteral("open failed: ") + errnoText(EACCES));
    struct stat st {};
    if (::stat(local->constData(), &st) != 0) return failFrame(QStringLiteral("open failed: ") + errnoText(ENOENT));
    if (S_ISDIR(st.st_mode)) return failFrame(QStringLiteral("read failed: ") + errnoText(EISDIR));
    const int fd = ::open(local->constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failFrame(QStringLiteral("open failed: ") + errnoText(EACCES));
    downloadFd_ = fd;
    return std::nullopt;
}

void SyncService::pumpDownload() {
    // As a phone does: read the file as the server takes it, never all at once.
    while (downloadFd_ >= 0 && !done_ && !paused_ && stream_->isOpen() && stream_->queuedBytes() < downloadQueueBound) {
        // The buffer keeps 8 bytes in front of the data for the DATA header, so header and data go
        // out in one write of 8 + n bytes.
        downloadChunk_.resize(8 + maxChunk);
        const ssize_t n = ::read(downloadFd_, downloadChunk_.data() + 8, maxChunk);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            downloadChunk_.replace(0, 8, frame("DATA", static_cast<std::uint32_t>(n)));
            downloadChunk_.truncate(8 + n);
            stream_->write(downloadChunk_);
            if (switches_.dataDelayMs > 0) {
                // A slow phone: the next chunk comes later.
                paused_ = true;
                QTimer::singleShot(switches_.dataDelayMs, this, [this] {
                    paused_ = false;
                    pumpDownload();
                });
                return;
            }
            continue;
        }
        // n == 0 is the end of the file and is sent as DONE; n < 0 sends FAIL with the read error.
        // Either way, the file is closed first.
        const int error = n < 0 ? errno : 0;
        ::close(downloadFd_);
        downloadFd_ = -1;
        stream_->write(error ? failFrame(QStringLiteral("read failed: ") + errnoText(error)) : frame("DONE", 0));
        // Requests that came meanwhile are answered now, in order.
        processInbox();
    }
}

std::optional<QByteArray> SyncService::beginSend(const QByteArray& spec) {
    // The path's bytes as they are, so that a name that is not UTF-8 lands
    // under that very name.
    const qsizetype comma = spec.lastIndexOf(',');
    const QByteArray path = comma < 0 ? spec : spec.left(comma);
    bool ok = false;
    const std::uint32_t mode = comma < 0 ? 0644 : spec.mid(comma + 1).toUInt(&ok);
    const auto local = localPathBytes(QFile::encodeName(root_), path);
    // A path ending in a slash names a folder and fails with EISDIR; a path outside the root fails
    // with EACCES.
    if (!local || path.endsWith('/'))
        return failFrame(QStringLiteral("couldn't create file: ") + errnoText(local ? EISDIR : EACCES));
    struct stat st {};
    if (::stat(local->constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return failFrame(QStringLiteral("couldn't create file: ") + errnoText(EISDIR));
    // Like a phone, create the folders on the way.
    std::error_code ignored;
    // Errors are ignored here; a folder that could not be made shows up when the open below fails.
    std::filesystem::create_directories(std::filesystem::path(local->left(local->lastIndexOf('/')).toStdString()), ignored);
    // Without keepPartialUploads, the bytes go to a side file that replaces the target only at
    // DONE, so a cut upload leaves the old file in place.
    const QByteArray partial = switches_.keepPartialUploads ? *local : *local + ".sync-partial";
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failFrame(QStringLiteral("couldn't create file: ") + errnoText(errno));
    auto file = std::make_unique<QFile>();
    // After a successful open, QFile owns the descriptor and closes it; on failure, the descriptor
    // is closed by hand.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failFrame(QStringLiteral("couldn't create file: ") + file->errorString());
    }
    upload_ = std::move(file);
    uploadPath_ = *local;
    uploadPartial_ = partial;
    // A mode that does not parse as a number falls back to 0644.
    uploadMode_ = ok ? mode : 0644;
    // At most one held answer is attached to an upload: the first one that claims the path.
    for (const std::shared_ptr<HeldSend>& held : switches_.heldSends) {
        if (held->claim(path)) {
            uploadHeld_ = held;
            break;
        }
    }
    return std::nullopt;
}

QByteArray SyncService::endSend(std::uint32_t mtime) {
    std::unique_ptr<QFile> file = std::move(upload_);
    file->close();
    // The target is removed before the side file is renamed onto its name.
    if (uploadPartial_ != uploadPath_) ::unlink(uploadPath_.constData());
    if (uploadPartial_ != uploadPath_ && ::rename(uploadPartial_.constData(), uploadPath_.constData()) != 0) {
        ::unlink(uploadPartial_.constData());
        return failFrame(QStringLiteral("rename failed"));
    }
    ::chmod(uploadPath_.constData(), uploadMode_ & 07777);
    // Both the access time and the modification time get the mtime from DONE.
    const struct timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimes(uploadPath_.constData(), times);
    return frame("OKAY", 0);
}

void SyncService::fail(const QString& message) {
    // A failing upload removes its partial file; with keepPartialUploads, that file is the target
    // itself.
    if (upload_) {
        upload_.reset();
        ::unlink(uploadPartial_.constData());
    }
    // FAIL goes out before the close, then done_ stops any further requests.
    stream_->write(failFrame(message));
    done_ = true;
    stream_->close();
}

} // namespace veltrane::test
