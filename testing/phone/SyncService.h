#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QFile;

namespace veltrane::test {

class PhoneStream;
class SyncService;

// One SYNC answer the phone holds back until the test lets it go, made when
// the request came, as a slow phone's answer that arrives late. Taken by the
// first request whose phone path (its bytes) it fits. Thread-safe.
class HeldAnswer {
public:
    explicit HeldAnswer(std::function<bool(const QByteArray& path)> fits) : fits_(std::move(fits)) {}
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;

    // The phone has the request, and its answer is made.
    bool arrived() const;
    // The answer goes out (at once when the request comes later).
    void release();

private:
    friend class SyncService;
    // On the phone's thread: the first request that fits takes the hold.
    bool claim(const QByteArray& path);
    // The service holds `answer` until release(); false when it is released
    // already, and the answer goes out at once.
    bool park(SyncService* service, QByteArray answer);
    // The service goes: nothing to send any more.
    void forget(SyncService* service);

    const std::function<bool(const QByteArray& path)> fits_;
    mutable QMutex mutex_;
    bool claimed_ = false;
    bool arrived_ = false;
    bool released_ = false;
    SyncService* parkedAt_ = nullptr;
    QByteArray answer_;
};

// One LIST of a folder held back: the answer lists the folder as it was when
// the request came. Made by TestPhone::holdNextListing.
using HeldListing = HeldAnswer;
// One upload (SEND) held back at its end: the file stands on the phone, and
// the upload's answer waits. Made by TestPhone::holdNextSend.
using HeldSend = HeldAnswer;

// Ways the phone's SYNC service can be made slow or strange for a test.
struct SyncSwitches {
    // One listing entry the phone adds to a folder's answer, whatever is on disk.
    struct Entry {
        QByteArray folder; // the phone path as the request names it
        std::uint32_t mode = 0100644;
        std::uint32_t size = 0;
        std::uint32_t mtime = 0;
        QByteArray name;
    };
    // LIST answers only after this long.
    int listDelayMs = 0;
    // A download waits this long before each DATA chunk.
    int dataDelayMs = 0;
    // An upload (SEND) answers this long after its last byte, as a slow
    // phone's storage does; the file stands whole in the meantime.
    int sendDelayMs = 0;
    // An upload takes each DATA chunk this long after the one before, as a
    // slow link or storage does: the file grows on the phone meanwhile.
    int sendChunkDelayMs = 0;
    // An upload is written under its own name as its bytes come, and one
    // cut off leaves its part there, as a phone's adb daemon that ends in
    // the middle of one does (pulled cable, crash).
    bool keepPartialUploads = false;
    // LIST of a folder that is not there answers FAIL (adbd's v2 listing
    // does; the old one lists nothing).
    bool failMissingFolders = false;
    // STAT answers FAIL, as a sync service that breaks under the request.
    bool failStats = false;
    // Only the next this many SYNC sessions answer STAT with FAIL; those after
    // them answer it (a service that broke for a moment). So a program's own
    // look at a name fails while the adb executable's push after it, which
    // asks STAT too, goes through.
    int failStatSessions = 0;
    QList<Entry> extraEntries;
    // Listings to hold back, each taken by the first LIST of its folder.
    QList<std::shared_ptr<HeldListing>> heldListings;
    // Uploads to hold back at their end, each taken by the first SEND whose
    // path its pattern matches.
    QList<std::shared_ptr<HeldSend>> heldSends;

    // A symbolic link named `name` in `folder`.
    static Entry link(const QByteArray& folder, const QByteArray& name);
    // Names no folder may hold: "", ".", "..", "a/b", each as a file.
    static QList<Entry> hostileListing(const QByteArray& folder);
};

// The phone's side of the SYNC protocol over a folder on disk that stands for
// the phone's file system: LIST, STAT, RECV, SEND and QUIT. A request is four
// letters, a u32 LE length and a path; phone paths are mapped below the
// folder and never leave it, "..", absolute symbolic links and all.
//
// Lives on the phone's thread, as a child of its stream.
class SyncService : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint32_t maxPathLength = 1024;
    static constexpr std::uint32_t maxChunk = 64 * 1024;
    // A download is read from its file as the server takes it, with at most
    // about this much queued on the stream.
    static constexpr qsizetype downloadQueueBound = 512 * 1024;
    // An upload slowed by sendChunkDelayMs holds back the server once this
    // much waits to be taken, as a phone's daemon does with a full socket.
    static constexpr qsizetype slowInboxBound = 256 * 1024;

    SyncService(PhoneStream* stream, QString root, SyncSwitches switches = {});
    ~SyncService() override;

    // The local file for a phone path, or nothing when it would lie outside
    // the root (through ".." or a symbolic link).
    static std::optional<QString> localPath(const QString& root, const QString& phonePath);
    // The same on bytes: names that are not UTF-8 keep their bytes.
    static std::optional<QByteArray> localPathBytes(const QByteArray& root, const QByteArray& phonePath);

private:
    friend class HeldAnswer;
    // A held answer let go, on the phone's thread.
    void sendHeld(const QByteArray& answer);
    void onData(const QByteArray& bytes);
    void processInbox();
    // Handles the frame at the front of the inbox; false when it is not
    // complete yet, or a download is still going out.
    bool processOne();
    QByteArray list(const QByteArray& path) const;
    QByteArray stat(const QByteArray& path) const;
    // Opens the file and starts streaming it; a refusal is returned.
    std::optional<QByteArray> beginRecv(const QByteArray& path);
    // Queues DATA frames while the stream has room, DONE at the end.
    void pumpDownload();
    std::optional<QByteArray> beginSend(const QByteArray& spec);
    QByteArray endSend(std::uint32_t mtime);
    void fail(const QString& message);

    PhoneStream* stream_;
    QString root_;
    SyncSwitches switches_;
    // A delayed answer or a paced download is due: requests wait.
    bool paused_ = false;
    QByteArray inbox_;
    bool done_ = false;
    // A refused upload: its DATA frames are read and dropped up to its DONE,
    // as adbd does, so that the computer finishes sending and reads the FAIL.
    bool discardingUpload_ = false;
    // An upload in progress: DATA frames go to this file until DONE.
    std::unique_ptr<QFile> upload_;
    // A download in progress: its file, read as the stream drains.
    int downloadFd_ = -1;
    QByteArray downloadChunk_;
    // The upload's file and its partial file, by their bytes.
    QByteArray uploadPath_;
    QByteArray uploadPartial_;
    std::uint32_t uploadMode_ = 0;
    // The hold the upload in progress took, if any.
    std::shared_ptr<HeldSend> uploadHeld_;
};

} // namespace veltrane::test
