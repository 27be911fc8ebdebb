#pragma once

#include "ADBKit/SyncEntry.h"
#include "SharedModels/SarnoltError.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrane {

class ADBConnection;

// The SYNC file protocol over one connection that the adb server has
// switched to a phone's "sync:" service (ADBClient::openSyncTransport).
// One operation at a time: callers await each before starting the next,
// and tasks that run side by side use sessions of their own. After an
// operation failed half-way the connection may hold unread replies, and
// only quit() is meaningful.
//
// Local file errors are std::filesystem::filesystem_error; protocol and
// connection errors as ADBConnection throws them.
class SyncSession {
public:
    // The largest DATA payload, sent or accepted.
    static constexpr quint32 maxChunk = 65536;
    // Longest entry name and FAIL message accepted from the phone; a longer
    // length field is a corrupt or hostile stream, not something to allocate.
    static constexpr quint32 maxNameLength = 4096;
    static constexpr quint32 maxMessageLength = 65536;
    // Bounds of a recursive listing: folders nested deeper than this many
    // levels below the listed one, and more entries than this in all, stop it
    // (an endless tree would otherwise be walked until memory runs out).
    static constexpr int maxListingDepth = 64;
    static constexpr qsizetype maxListingEntries = 1'000'000;
    struct ListingBounds {
        int depth = maxListingDepth;
        qsizetype entries = maxListingEntries;
    };

    // Bytes moved so far and the expected total when known. Called after
    // each non-empty chunk, on the session's thread.
    using Progress = std::function<void(quint64 transferred, std::optional<quint64> total)>;
    // A path relative to the listed folder and its entry.
    using RelativeEntry = std::pair<QString, SyncEntry>;

    // A recursive listing that reached one of its bounds: a fileTransfer
    // error that keeps every entry listed until then, in listing order. The
    // session may hold unread replies afterwards; only quit() is meaningful.
    class ListingStopped : public SarnoltError {
    public:
        ListingStopped(QString message, QList<RelativeEntry> listed);
        const QList<RelativeEntry>& listed() const { return listed_; }

    private:
        QList<RelativeEntry> listed_;
    };

    explicit SyncSession(std::unique_ptr<ADBConnection> connection);
    // Closes the connection (without QUIT); an operation still running ends
    // with the connection's error.
    ~SyncSession();
    SyncSession(const SyncSession&) = delete;
    SyncSession& operator=(const SyncSession&) = delete;

    bool closed() const;

    // The folder's entries in the phone's order, without "." and "..". A
    // name that is not UTF-8 keeps its bytes (nameFromBytes), so it can be
    // handed back to any operation here and addresses its own file.
    // Every path given to an operation, phone or local, goes out as
    // bytesOfName gives it.
    QCoro::Task<QList<SyncEntry>> list(QString path);
    // Everything below the folder, depth first, each folder before its
    // contents. Links are not followed, and no name that could lead back up
    // ("", ".", "..", or one holding "/" or NUL) is descended into. Throws
    // ListingStopped past the bounds' levels or entries.
    QCoro::Task<QList<RelativeEntry>> listRecursive(QString path);
    QCoro::Task<QList<RelativeEntry>> listRecursive(QString path, ListingBounds bounds);
    QCoro::Task<SyncEntry> stat(QString path);
    // Downloads into a "partial-" file beside the destination and moves it
    // over the destination once complete. A folder standing at the
    // destination is refused, never removed.
    QCoro::Task<void> recv(QString remotePath, QString localPath, std::optional<quint64> total = std::nullopt,
                           Progress progress = {});
    // Uploads in DATA frames of at most maxChunk bytes.
    QCoro::Task<void> send(QString localPath, QString remotePath, quint32 mode, Progress progress = {});
    // Sends QUIT and closes the connection; once only, and never fails.
    QCoro::Task<void> quit();

    struct State;

private:
    // Operations work on the shared state, so the session may be destroyed
    // while one of them waits for the phone.
    std::shared_ptr<State> state_;
};

} // namespace veltrane
