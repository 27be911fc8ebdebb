#include "ADBKit/SyncSession.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/PartialFile.h"
#include "ADBKit/StrictUtf8.h"
#include "ADBKit/SyncCommand.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SafeFileName.h"
#include "SharedModels/SarnoltError.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {

struct SyncSession::State {
    std::unique_ptr<ADBConnection> conn;
    bool closed = false;
    // One frame's room, kept from one chunk and transfer to the next.
    QByteArray frame;
};

namespace {

using StatePtr = std::shared_ptr<SyncSession::State>;

// Unsent bytes an upload lets pile up in the socket before it waits for the
// phone to take them: enough to keep the pipe full, and no more memory
// whatever the file's size.
constexpr qint64 writeBound = 1 << 20;
// How far ahead the socket itself reads from the system. Replies are read
// straight into their destination (a download's chunks into its one frame
// buffer), so the socket's own buffer only needs to hold the fixed fields;
// keeping it small keeps the bytes from being copied twice.
constexpr qint64 readBound = 256;
static_assert(readBound >= 16);

// An entry with the name bytes exactly as the phone sent them, so that a
// recursive listing can address a folder whose name is not UTF-8.
struct RawEntry {
    SyncEntry entry;
    QByteArray rawName;
};

QByteArray le32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QString letters(SyncCommand command) { return QString::fromLatin1(syncCommandRaw(command)); }

[[noreturn]] void throwFileError(const char* what, const QString& path, int error = errno) {
    throw std::filesystem::filesystem_error(what, QFile::encodeName(path).toStdString(),
                                            std::error_code(error, std::generic_category()));
}

// A local file to upload, closed on every way out.
class LocalFile {
public:
    explicit LocalFile(int fd) : fd_(fd) {}
    ~LocalFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Up to `capacity` bytes into `destination`; fewer only at the end of
    // the file.
    qint64 readInto(char* destination, qint64 capacity, const QString& path) {
        qint64 filled = 0;
        while (filled < capacity) {
            const ssize_t n = ::read(fd_, destination + filled, static_cast<size_t>(capacity - filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwFileError("cannot read", path);
            if (n == 0) break;
            filled += n;
        }
        return filled;
    }

private:
    int fd_;
};

// The last component of a phone path, a trailing "/" ignored.
QString lastComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Through the name's own bytes: a name that is not UTF-8 is its file's.
bool isLocalFolder(const QString& localPath) {
    struct stat st {};
    return ::stat(bytesOfName(localPath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

SarnoltError refusedFolder(const QString& localPath) {
    return SarnoltError::fileTransfer(QStringLiteral("cannot download into ") + localPath
                                      + QStringLiteral(": a folder stands there"));
}

QCoro::Task<void> sendFrame(StatePtr s, SyncCommand command, QByteArray payload) {
    co_await s->conn->write(syncCommandRaw(command) + le32(static_cast<quint32>(payload.size())) + payload);
}

SyncCommand commandOf(const QByteArray& bytes) {
    const auto command = syncCommandFromRaw(bytes);
    if (!command)
        throw SarnoltError::adbProtocol(QStringLiteral("sync: bad id bytes ") + ADBConnection::printedBytes(bytes));
    return *command;
}

QCoro::Task<SyncCommand> readID(StatePtr s) {
    const QByteArray bytes = co_await s->conn->readExact(4);
    co_return commandOf(bytes);
}

QCoro::Task<quint32> readLEUInt32(StatePtr s) {
    const QByteArray bytes = co_await s->conn->readExact(4);
    co_return qFromLittleEndian<quint32>(bytes.constData());
}

// A length word from the phone is refused above `limit`.
void checkLength(quint32 length, quint32 limit, const char* what) {
    if (length > limit)
        throw SarnoltError::adbProtocol(
            QStringLiteral("sync: %1 of %2 bytes exceeds %3").arg(QLatin1String(what)).arg(length).arg(limit));
}

QCoro::Task<quint32> readBoundedLength(StatePtr s, quint32 limit, const char* what) {
    const quint32 length = co_await readLEUInt32(s);
    checkLength(length, limit, what);
    co_return length;
}

// The error a FAIL frame carries; throws only when reading it fails.
QCoro::Task<SarnoltError> readFail(StatePtr s) {
    const quint32 length = co_await readBoundedLength(s, SyncSession::maxMessageLength, "FAIL message");
    const QByteArray message = co_await s->conn->readExact(length);
    co_return SarnoltError::adbProtocol(QStringLiteral("sync FAIL: ")
                                        + decodeStrictUtf8(message).value_or(QString()));
}

// A folder's entries, at most `limit` of them: past it the listing stops
// reading (the rest of the reply stays unread) and says it was cut.
struct RawListing {
    QList<RawEntry> entries;
    bool cut = false;
};

QCoro::Task<RawListing> listRaw(StatePtr s, QByteArray path, qsizetype limit = std::numeric_limits<qsizetype>::max()) {
    co_await sendFrame(s, SyncCommand::list, path);
    RawListing listing;
    for (;;) {
        const SyncCommand id = co_await readID(s);
        switch (id) {
        case SyncCommand::dent: {
            // Mode, size, time and name length in one read: a tree may hold
            // many thousands of entries.
            const QByteArray fields = co_await s->conn->readExact(16);
            const quint32 mode = qFromLittleEndian<quint32>(fields.constData());
            const quint32 size = qFromLittleEndian<quint32>(fields.constData() + 4);
            const quint32 mtime = qFromLittleEndian<quint32>(fields.constData() + 8);
            const quint32 nameLength = qFromLittleEndian<quint32>(fields.constData() + 12);
            checkLength(nameLength, SyncSession::maxNameLength, "entry name");
            const QByteArray rawName = co_await s->conn->readExact(nameLength);
            if (rawName == "." || rawName == "..") break;
            if (listing.entries.size() >= limit) {
                listing.cut = true;
                co_return listing;
            }
            listing.entries.append(RawEntry{SyncEntry{mode, size, mtime, nameFromBytes(rawName)}, rawName});
            break;
        }
        case SyncCommand::done: co_await s->conn->readExact(16); co_return listing;
        case SyncCommand::fail: {
            const SarnoltError error = co_await readFail(s);
            throw error;
        }
        default: throw SarnoltError::adbProtocol(QStringLiteral("LIST: unexpected id ") + letters(id));
        }
    }
}

// Why a recursive listing stopped early; the walk's caller turns it into
// the error that carries what was listed.
struct WalkStopped {
    QString reason;
};

struct Walk {
    QString root;
    SyncSession::ListingBounds bounds;
    QList<SyncSession::RelativeEntry> listed;
    // Entries received, also those of folders not yet walked.
    qsizetype received = 0;
};

QString childPath(const QString& relative, const QString& name) {
    return relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
}

// Adds the entries from `from` on, without descending: what a stopped walk
// had listed and not yet reached.
void keepRest(Walk& w, const QList<RawEntry>& entries, qsizetype from, const QString& relative) {
    for (qsizetype i = from; i < entries.size(); ++i)
        w.listed.append({childPath(relative, entries[i].entry.name), entries[i].entry});
}

QCoro::Task<void> walk(StatePtr s, Walk& w, QByteArray absolute, QString relative, int level) {
    const RawListing listing = co_await listRaw(s, absolute, w.bounds.entries - w.received);
    w.received += listing.entries.size();
    if (listing.cut) {
        keepRest(w, listing.entries, 0, relative);
        throw WalkStopped{QStringLiteral("the listing of %1 stopped at %2 entries").arg(w.root).arg(w.bounds.entries)};
    }
    for (qsizetype i = 0; i < listing.entries.size(); ++i) {
        const RawEntry& raw = listing.entries[i];
        const SyncEntry& entry = raw.entry;
        const QString childRelative = childPath(relative, entry.name);
        w.listed.append({childRelative, entry});
        // A name that is empty, a dot pair or holds a separator would address
        // this folder, its parent or something else again, never the child.
        if (!entry.isDirectory() || !isSafeLocalFileName(entry.name)) continue;
        if (level >= w.bounds.depth) {
            keepRest(w, listing.entries, i + 1, relative);
            throw WalkStopped{QStringLiteral("the listing of %1 stopped at %2 levels of folders")
                                  .arg(w.root)
                                  .arg(w.bounds.depth)};
        }
        const QByteArray childAbsolute = absolute.endsWith('/') ? absolute + raw.rawName : absolute + '/' + raw.rawName;
        try {
            co_await walk(s, w, childAbsolute, childRelative, level + 1);
        } catch (const WalkStopped&) {
            keepRest(w, listing.entries, i + 1, relative);
            throw;
        }
    }
}

quint32 unixSeconds(std::int64_t seconds) {
    // DONE carries an unsigned 32-bit time: earlier times become 1970 and
    // later ones the last second it can say.
    return static_cast<quint32>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<quint32>::max()));
}

} // namespace

SyncSession::SyncSession(std::unique_ptr<ADBConnection> connection) : state_(std::make_shared<State>()) {
    state_->conn = std::move(connection);
    state_->conn->setReadBufferSize(readBound);
}

SyncSession::ListingStopped::ListingStopped(QString message, QList<RelativeEntry> listed)
    : SarnoltError(Kind::fileTransfer, std::move(message)), listed_(std::move(listed)) {}

SyncSession::~SyncSession() {
    if (state_->conn) state_->conn->close();
}

bool SyncSession::closed() const { return state_->closed; }

QCoro::Task<QList<SyncEntry>> SyncSession::list(QString path) {
    const RawListing raw = co_await listRaw(state_, bytesOfName(path));
    QList<SyncEntry> entries;
    entries.reserve(raw.entries.size());
    for (const RawEntry& r : raw.entries) entries.append(r.entry);
    co_return entries;
}

QCoro::Task<QList<SyncSession::RelativeEntry>> SyncSession::listRecursive(QString path) {
    return listRecursive(std::move(path), ListingBounds());
}

QCoro::Task<QList<SyncSession::RelativeEntry>> SyncSession::listRecursive(QString path, ListingBounds bounds) {
    Walk w{path, bounds, {}};
    try {
        co_await walk(state_, w, bytesOfName(path), QString(), 1);
    } catch (const WalkStopped& stopped) {
        throw ListingStopped(stopped.reason, std::move(w.listed));
    }
    co_return std::move(w.listed);
}

QCoro::Task<SyncEntry> SyncSession::stat(QString path) {
    const StatePtr s = state_;
    co_await sendFrame(s, SyncCommand::stat, bytesOfName(path));
    const SyncCommand id = co_await readID(s);
    if (id != SyncCommand::stat) throw SarnoltError::adbProtocol(QStringLiteral("STAT: unexpected id ") + letters(id));
    const quint32 mode = co_await readLEUInt32(s);
    const quint32 size = co_await readLEUInt32(s);
    const quint32 mtime = co_await readLEUInt32(s);
    co_return SyncEntry{mode, size, mtime, lastComponent(path)};
}

QCoro::Task<void> SyncSession::recv(QString remotePath, QString localPath, std::optional<quint64> total,
                                    Progress progress) {
    const StatePtr s = state_;
    // Refused before asking, so the session stays fit for the next file.
    if (isLocalFolder(localPath)) throw refusedFolder(localPath);
    co_await sendFrame(s, SyncCommand::recv, bytesOfName(remotePath));

    PartialFile partial(localPath);
    s->frame.resize(8 + maxChunk);
    char* const buffer = s->frame.data();
    quint64 received = 0;
    for (;;) {
        // Each step takes what has arrived and suspends only for the rest;
        // a chunk goes from the system into the frame buffer, then the file.
        co_await s->conn->readExactInto(buffer, 4);
        const SyncCommand id = commandOf(QByteArray::fromRawData(buffer, 4));
        switch (id) {
        case SyncCommand::data: {
            co_await s->conn->readExactInto(buffer, 4);
            const quint32 length = qFromLittleEndian<quint32>(buffer);
            checkLength(length, maxChunk, "DATA chunk");
            if (length == 0) break;
            co_await s->conn->readExactInto(buffer, length);
            partial.write(buffer, length);
            received += length;
            if (progress) progress(received, total);
            break;
        }
        case SyncCommand::done: {
            co_await s->conn->readExact(4);
            // A folder may have appeared meanwhile; it is the user's, not ours
            // to replace.
            if (isLocalFolder(localPath)) throw refusedFolder(localPath);
            partial.moveTo(localPath);
            co_return;
        }
        case SyncCommand::fail: {
            const SarnoltError error = co_await readFail(s);
            throw error;
        }
        default: throw SarnoltError::adbProtocol(QStringLiteral("RECV: unexpected id ") + letters(id));
        }
    }
}

QCoro::Task<void> SyncSession::send(QString localPath, QString remotePath, quint32 mode, Progress progress) {
    const StatePtr s = state_;
    co_await sendFrame(s, SyncCommand::send, bytesOfName(remotePath) + ',' + QByteArray::number(mode));

    const QByteArray localName = bytesOfName(localPath);
    LocalFile file(::open(localName.constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen())
        throw SarnoltError::fileTransfer(QStringLiteral("cannot open ") + localPath + QStringLiteral(" for reading"));
    struct stat attributes {};
    std::optional<quint64> total;
    if (::fstat(file.fd(), &attributes) == 0) total = static_cast<quint64>(attributes.st_size);

    // The file is read straight behind the frame's header, and the frame
    // handed to the socket, which copies it: one buffer for the whole file.
    s->frame.resize(8 + maxChunk);
    char* const frame = s->frame.data();
    std::memcpy(frame, syncCommandRaw(SyncCommand::data).constData(), 4);
    quint64 sent = 0;
    for (;;) {
        const qint64 length = file.readInto(frame + 8, maxChunk, localPath);
        if (length == 0) break;
        qToLittleEndian(static_cast<quint32>(length), frame + 4);
        co_await s->conn->writeWithin(frame, 8 + length, writeBound);
        sent += static_cast<quint64>(length);
        if (progress) progress(sent, total);
    }

    std::int64_t modified = 0;
    if (::fstat(file.fd(), &attributes) == 0)
        modified = attributes.st_mtim.tv_sec;
    else
        modified = std::chrono::duration_cast<std::chrono::seconds>(Clock::system().now().time_since_epoch()).count();
    co_await s->conn->write(syncCommandRaw(SyncCommand::done) + le32(unixSeconds(modified)));

    const SyncCommand id = co_await readID(s);
    if (id == SyncCommand::okay) {
        co_await s->conn->readExact(4);
        co_return;
    }
    if (id == SyncCommand::fail) {
        const SarnoltError error = co_await readFail(s);
        throw error;
    }
    throw SarnoltError::adbProtocol(QStringLiteral("SEND: unexpected reply ") + letters(id));
}

QCoro::Task<void> SyncSession::quit() {
    const StatePtr s = state_;
    if (s->closed) co_return;
    s->closed = true;
    try {
        co_await sendFrame(s, SyncCommand::quit, QByteArray());
    } catch (...) {
        // The session ends either way.
    }
    s->conn->close();
}

} // namespace veltrane
