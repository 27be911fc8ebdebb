#include "phone/SyncService.h"

#include "phone/AdbMessage.h"
#include "phone/PhoneStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace veltrane::test {

namespace {

QByteArray frame(const char* id, std::uint32_t value) { return QByteArray(id, 4) + AdbMessage::le32(value); }

QByteArray failFrame(const QString& message) {
    const QByteArray text = message.toUtf8();
    return frame("FAIL", static_cast<std::uint32_t>(text.size())) + text;
}

struct Stat {
    std::uint32_t mode = 0;
    std::uint32_t size = 0;
    std::uint32_t mtime = 0;
};

std::optional<Stat> lstatOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return Stat{static_cast<std::uint32_t>(st.st_mode), static_cast<std::uint32_t>(st.st_size),
                static_cast<std::uint32_t>(st.st_mtime)};
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool isInside(const QString& canonicalRoot, const QString& canonicalPath) {
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

} // namespace

SyncService::SyncService(PhoneStream* stream, QString root) : QObject(stream), stream_(stream), root_(std::move(root)) {
    connect(stream_, &PhoneStream::dataReceived, this, &SyncService::onData);
}

SyncService::~SyncService() {
    // An upload cut off by a closed stream leaves nothing behind.
    if (upload_) {
        const QString partial = upload_->fileName();
        upload_.reset();
        QFile::remove(partial);
    }
}

std::optional<QString> SyncService::localPath(const QString& root, const QString& phonePath) {
    // Resolve "." and ".." by hand so that nothing climbs above the root.
    QStringList parts;
    for (const QString& part : phonePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty()) return std::nullopt;
    QString local = canonicalRoot;
    for (const QString& part : parts) local += QLatin1Char('/') + part;
    // A symbolic link on the way may point anywhere: the deepest part that
    // exists, with its links followed, must still be inside the root.
    QString probe = local;
    while (!QFileInfo::exists(probe) && probe.size() > canonicalRoot.size()) probe = QFileInfo(probe).path();
    if (!isInside(canonicalRoot, QFileInfo(probe).canonicalFilePath())) return std::nullopt;
    return local;
}

void SyncService::onData(const QByteArray& bytes) {
    if (done_) return;
    inbox_ += bytes;
    while (!done_ && processOne()) {
    }
}

bool SyncService::processOne() {
    if (inbox_.size() < 8) return false;
    const QByteArray id = inbox_.left(4);
    const std::uint32_t length = AdbMessage::readLe32(inbox_.constData() + 4);

    if (upload_) {
        if (id == "DONE") {
            inbox_.remove(0, 8);
            stream_->write(endSend(length));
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
        if (inbox_.size() < 8 + static_cast<qsizetype>(length)) return false;
        upload_->write(inbox_.constData() + 8, length);
        inbox_.remove(0, 8 + length);
        return true;
    }

    if (id == "QUIT") {
        done_ = true;
        stream_->close();
        return false;
    }
    if (length > maxPathLength) {
        fail(QStringLiteral("path too long"));
        return false;
    }
    if (inbox_.size() < 8 + static_cast<qsizetype>(length)) return false;
    const QString path = QString::fromUtf8(inbox_.constData() + 8, length);
    inbox_.remove(0, 8 + length);

    if (id == "LIST") {
        stream_->write(list(path));
    } else if (id == "STAT") {
        stream_->write(stat(path));
    } else if (id == "RECV") {
        stream_->write(recv(path));
    } else if (id == "SEND") {
        if (auto failure = beginSend(path)) {
            // The uploaded bytes that follow cannot be taken; end the session
            // as a phone does.
            stream_->write(*failure);
            done_ = true;
            stream_->close();
            return false;
        }
    } else {
        fail(QStringLiteral("unknown command %1").arg(QString::fromLatin1(id.toHex())));
        return false;
    }
    return true;
}

QByteArray SyncService::list(const QString& path) const {
    // The whole reply goes out in one write, so a cut stream breaks it in the
    // middle of a frame.
    QByteArray reply;
    const auto dir = localPath(root_, path);
    if (dir && QFileInfo(*dir).isDir()) {
        QStringList names{QStringLiteral("."), QStringLiteral("..")};
        names += QDir(*dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
        for (const QString& name : names) {
            const auto st = lstatOf(*dir + QLatin1Char('/') + name);
            if (!st) continue;
            const QByteArray bytes = QFile::encodeName(name);
            reply += frame("DENT", st->mode) + AdbMessage::le32(st->size) + AdbMessage::le32(st->mtime)
                   + AdbMessage::le32(static_cast<std::uint32_t>(bytes.size())) + bytes;
        }
    }
    // A folder that cannot be opened lists as empty, as on a phone.
    reply += frame("DONE", 0) + QByteArray(12, '\0');
    return reply;
}

QByteArray SyncService::stat(const QString& path) const {
    const auto local = localPath(root_, path);
    const auto st = local ? lstatOf(*local) : std::nullopt;
    // A missing file answers with zeros, not FAIL.
    const Stat value = st.value_or(Stat{});
    return frame("STAT", value.mode) + AdbMessage::le32(value.size) + AdbMessage::le32(value.mtime);
}

QByteArray SyncService::recv(const QString& path) const {
    const auto local = localPath(root_, path);
    if (!local) return failFrame(QStringLiteral("open failed: ") + errnoText(EACCES));
    QFile file(*local);
    if (!QFileInfo::exists(*local)) return failFrame(QStringLiteral("open failed: ") + errnoText(ENOENT));
    if (QFileInfo(*local).isDir()) return failFrame(QStringLiteral("read failed: ") + errnoText(EISDIR));
    if (!file.open(QIODevice::ReadOnly)) return failFrame(QStringLiteral("open failed: ") + errnoText(EACCES));
    QByteArray reply;
    for (;;) {
        const QByteArray chunk = file.read(maxChunk);
        if (chunk.isEmpty()) break;
        reply += frame("DATA", static_cast<std::uint32_t>(chunk.size())) + chunk;
    }
    reply += frame("DONE", 0);
    return reply;
}

std::optional<QByteArray> SyncService::beginSend(const QString& spec) {
    const qsizetype comma = spec.lastIndexOf(QLatin1Char(','));
    const QString path = comma < 0 ? spec : spec.left(comma);
    bool ok = false;
    const std::uint32_t mode = comma < 0 ? 0644 : spec.mid(comma + 1).toUInt(&ok);
    const auto local = localPath(root_, path);
    if (!local || path.endsWith(QLatin1Char('/')))
        return failFrame(QStringLiteral("couldn't create file: ") + errnoText(local ? EISDIR : EACCES));
    if (QFileInfo(*local).isDir()) return failFrame(QStringLiteral("couldn't create file: ") + errnoText(EISDIR));
    // Like a phone, create the folders on the way.
    QDir().mkpath(QFileInfo(*local).path());
    auto file = std::make_unique<QFile>(*local + QStringLiteral(".sync-partial"));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failFrame(QStringLiteral("couldn't create file: ") + file->errorString());
    upload_ = std::move(file);
    uploadPath_ = *local;
    uploadMode_ = ok ? mode : 0644;
    return std::nullopt;
}

QByteArray SyncService::endSend(std::uint32_t mtime) {
    std::unique_ptr<QFile> file = std::move(upload_);
    const QString partial = file->fileName();
    file->close();
    QFile::remove(uploadPath_);
    if (!QFile::rename(partial, uploadPath_)) {
        QFile::remove(partial);
        return failFrame(QStringLiteral("rename failed"));
    }
    const QByteArray name = QFile::encodeName(uploadPath_);
    ::chmod(name.constData(), uploadMode_ & 07777);
    const struct timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::utimes(name.constData(), times);
    return frame("OKAY", 0);
}

void SyncService::fail(const QString& message) {
    if (upload_) {
        const QString partial = upload_->fileName();
        upload_.reset();
        QFile::remove(partial);
    }
    stream_->write(failFrame(message));
    done_ = true;
    stream_->close();
}

} // namespace veltrane::test
