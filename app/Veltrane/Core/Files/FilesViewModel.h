#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneQueue.h"
#include "ADBKit/SyncEntry.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/PhoneCopies.h"
#include "Veltrane/Core/Files/InstallState.h"
#include "Veltrane/Core/Files/TransferState.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class PhoneCopyJournal;
class DragStager;
class SyncCache;

// The file browser of one phone: the folder shown, its entries, the
// selection, and every phone-side operation of the files window (listing,
// edits, uploads, downloads, drag staging, package installs). Main thread
// only; operations never throw, their failures land in lastError().
//
// Operations suspend while they wait for the phone; callers keep the model
// alive (a shared pointer) until the operation they started has ended.
class FilesViewModel : public QObject, public std::enable_shared_from_this<FilesViewModel> {
    Q_OBJECT
public:
    struct Shortcut {
        QString name;
        QString path;
        QString systemImage;
        bool operator==(const Shortcut&) const = default;
    };
    // The sidebar's favourites, in order.
    static const QList<Shortcut>& shortcuts();

    // What to do with files that already exist at their destination.
    enum class ExistingChoice { replace, skip, cancel };
    // Asked once per batch with the relative paths that exist already.
    using ExistingQuestion = std::function<QCoro::Task<ExistingChoice>(QStringList existing)>;
    // Shows downloaded files in the file manager: only paths that exist,
    // and not called when a download saved nothing.
    using Revealer = std::function<void(const QStringList& paths)>;

    struct Options {
        ADBClient::Config adb = ADBClient::Config::local();
        // The listing cache's database; empty: the phone's default place.
        QString cacheURL;
        // Where downloads go by default and where drags are staged; empty:
        // the user's Downloads folder and the private staging folder.
        QString downloadsFolder;
        QString stagingFolder;
        // The adb executable for drag pulls and installs; empty: the one the
        // resource locator names at the time of use.
        QString adbBinary;
        Clock* clock = nullptr;
        // Where the program's copies on the phone are remembered, and the
        // phone's edit turns; none: the program's own. Held while the model
        // or any of its work lives.
        std::shared_ptr<PhoneCopyJournal> copies;
        // How long an edit or a batch whose link went waits for the adb
        // server to connect the phone again before it tells what may have
        // happened.
        std::chrono::milliseconds reconnectWait = PhoneCopies::reconnectWait;
        // What the copies made ahead of drags may take together; 0: the
        // stager's own cap.
        quint64 prestageCap = 0;
    };

    // Files of this size or more are pulled when dragged, never beforehand.
    static constexpr quint32 prestageLimit = 150'000'000;
    // How long the install banner stays after the outcome.
    static constexpr int installBannerMilliseconds = 3000;

    FilesViewModel(Device device, QString initialPath);
    FilesViewModel(Device device, QString initialPath, Options options);
    ~FilesViewModel() override;

    const Device& device() const { return device_; }
    const QString& currentPath() const { return currentPath_; }
    const QList<SyncEntry>& entries() const { return entries_; }
    const QSet<QString>& selection() const { return selection_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    const std::optional<TransferState>& transfer() const { return transfer_; }
    const std::optional<InstallState>& installState() const { return installState_; }
    bool hasCache() const { return cache_ != nullptr; }
    // What the window's timings run on (the install banner's, its notices').
    Clock& clock() const;

    // The status row's message; also for notices of the window's own.
    void setLastError(std::optional<QString> error);
    // Every assignment pre-stages the selected files for dragging.
    void setSelection(QSet<QString> selection);
    // The listed entries whose names are selected, in listing order.
    QList<SyncEntry> selectedEntries() const;
    std::optional<SyncEntry> entry(const QString& name) const;
    // The listed entry other than `besides` that the phone takes `name` for:
    // the same name, else the same storage key (letter case ignored).
    std::optional<SyncEntry> storedAs(const QString& name, const QString& besides = QString()) const;
    // The same among the entries of a listing.
    static std::optional<SyncEntry> storedAsIn(const QList<SyncEntry>& listing, const QString& name,
                                               const QString& besides = QString());
    QStringList pathComponents() const;

    QCoro::Task<void> load();
    QCoro::Task<void> go(QString path);
    QCoro::Task<void> goUp();
    QCoro::Task<void> enter(SyncEntry entry);

    QCoro::Task<void> rename(SyncEntry entry, QString newName);
    // The name of the folder made, nothing when none was made.
    QCoro::Task<std::optional<QString>> makeDirectory(std::optional<QString> name = std::nullopt);
    QCoro::Task<void> deleteEntries(QList<SyncEntry> entries);

    QCoro::Task<void> upload(QStringList localPaths);
    QCoro::Task<void> download(QList<SyncEntry> entries, std::optional<QString> to = std::nullopt);
    // Stops the running batch after its current file.
    void cancelTransfer();
    QString localDownloadRoot() const;

    // The local copy a drag of these entries carries (the file or folder for
    // one entry, an export folder for several); nothing when it could not be
    // made, lastError then saying why.
    QCoro::Task<std::optional<QString>> stageForDrag(QList<SyncEntry> entries);
    QCoro::Task<void> installAPK(QString localPath);
    // The window is gone: its staged copies go too (a drag can no longer
    // need them), and nothing is staged any more.
    void discardStagedCopies();

    void setExistingQuestion(ExistingQuestion question) { existingQuestion_ = std::move(question); }
    void setRevealer(Revealer revealer) { revealer_ = std::move(revealer); }
    // For tests: the pre-staging started by the last selection change.
    QCoro::Task<void> prestaging();

    // One entry of the walk of a local folder.
    struct LocalItem {
        QString relative;
        QString path;
        bool isDir = false;
        quint64 size = 0;
        bool operator==(const LocalItem&) const = default;
    };
    // Everything below `root` depth first, each folder before its contents,
    // hidden files included; links and special files are left out. Names
    // keep their bytes (nameFromBytes). What could not be read (a folder
    // that does not open, a file that may not be read) is left out and, when
    // asked for, its relative path added to `unreadable`.
    static QList<LocalItem> walkLocal(const QString& root, const QString& namePrefix,
                                      QStringList* unreadable = nullptr);

signals:
    void currentPathChanged();
    void entriesChanged();
    void selectionChanged();
    void isLoadingChanged();
    void lastErrorChanged();
    void transferChanged();
    void installStateChanged();
    // A word for the person once something is done ("Saved “a.jpg” in ~/Downloads").
    void notice(const QString& text);
    // A batch was asked for while another runs, and did not start: why, in
    // words. True only while the running batch lasts (transferChanged).
    void refusedWhileTransferring(const QString& text);
    // The phone went away during a batch: what was and was not copied, the
    // words the status row shows. Said where it outlives the window, which
    // closes with the phone.
    void phoneLeftDuringTransfer(const QString& text);

private:
    void setCurrentPath(const QString& path);
    // The entries shown, and the folder they are of.
    void setEntries(const QString& folder, QList<SyncEntry> entries);
    void setLoading(bool loading);
    void setTransfer(std::optional<TransferState> transfer);
    void setInstallState(std::optional<InstallState> state);
    void prestageSelectedFiles();
    quint64 prestageCap() const;
    // The folder shown listed anew; the status row's word is left alone.
    QCoro::Task<void> listShown();
    // The same without the folder's snapshot, after clearing the word.
    QCoro::Task<void> invalidateAndLoad();
    // The folder's entries as the phone lists them now, unsafe names and
    // the program's known copies left out. Throws when the phone cannot be
    // asked.
    QCoro::Task<QList<SyncEntry>> phoneListing(QString path);
    // Listings are numbered as they are asked for. For each folder, one
    // asked before the newest listing shown, or before an edit of the folder
    // was answered, is no longer shown, cached or said: answers can arrive
    // in any order, and the table never goes back in time.
    quint64 askListing() { return ++listingsAsked_; }
    bool outdated(const QString& folder, quint64 listing) const;
    // The same for a failed listing's word, also against newer failures.
    bool outdatedWord(const QString& folder, quint64 listing) const;
    // An edit of the folder was answered: every listing asked until now may
    // show it as it was before.
    void folderChanged(const QString& folder);
    // The fresh listing number `listing` of `path` as the entries, while
    // the window shows the folder and nothing newer stands; false when it
    // was not shown.
    QCoro::Task<bool> show(QString path, quint64 listing, QList<SyncEntry> entries);
    // Listing number `listing` of `folder` failed: its word, unless a newer
    // one stands. The entries shown stay, unless they are of another folder.
    void listingFailed(const QString& folder, quint64 listing, const std::exception_ptr& failure);
    // The steps of a batch's transfer record.
    TransferState startBatch(TransferState::Kind kind, QStringList queue, quint64 total);
    bool stopsHere(TransferState& state);
    void beginFile(TransferState& state, int index, const QString& name, quint64 size);
    void endFile(TransferState& state, quint64 size);
    // `message` holds %1 for the error; the batch's record goes.
    void failBatch(const QString& message, const std::exception_ptr& failure);
    // The same for a failure during the copying, when the first `copied`
    // files of the batch are done: a phone that went away is told as such,
    // with what was and was not copied.
    void failTransfer(const QString& message, const std::exception_ptr& failure, const TransferState& state,
                      int copied);
    // Moves the current file's byte count in the transfer record.
    SyncSession::Progress progressReport();
    // The phone's turn for the program's own edits of its files: the next
    // edit's command goes out only once the one before has its answer, so
    // nothing of the program's comes between a guard and its move.
    QCoro::Task<PhoneQueue::Turn> editTurn();
    // Sends a command that ends with the OK/FAIL marker; nothing when the
    // last line printed was "OK", else the text to report.
    QCoro::Task<std::optional<QString>> runMarked(QString command);
    // What an edit's marked command came to. Unanswered: the call failed or
    // no marker came back, as when the link goes while the phone takes the
    // command; it may have run, and it is never sent again.
    struct Marked {
        enum class Outcome { done, refused, unanswered };
        Outcome outcome = Outcome::done;
        // Refused: the phone's words; unanswered: why, in words.
        QString why;
    };
    QCoro::Task<Marked> sendMarked(QString command);
    // mv of one phone path to another, marked, done only when the phone
    // holds nothing under the new name, in any spelling its storage takes for
    // it (`sameEntry`: but the entry itself, in a new spelling of its name).
    // Taken: outcome refused, `taken` set, nothing moved.
    struct Move {
        Marked marked;
        bool taken = false;
    };
    QCoro::Task<Move> moveOnPhone(QString from, QString to, bool sameEntry = false);
    // The command of that move, unmarked; it prints TAKEN when refused.
    static QString guardedMove(const QString& from, const QString& to, bool sameEntry = false);
    struct Listing {
        quint64 number = 0;
        QList<SyncEntry> entries;
    };
    // After an unanswered command: the folder as the phone lists it once the
    // adb server has connected the phone again (it tries every few seconds),
    // at most Options::reconnectWait later; nothing when it is not back by then or
    // cannot be listed. The folder's snapshot goes either way.
    QCoro::Task<std::optional<Listing>> listedAgain(QString folder);
    // An upload's whole copy on its way to its name: its place in the
    // batch's queue, and its name there.
    struct Placing : PhoneCopies::Placing {
        int file = 0;
        QString relative;
    };
    using Placed = PhoneCopies::Placed;
    // Copies wait at most this long for their placing.
    static constexpr std::chrono::milliseconds placingDelay{500};
    // One upload batch as it runs.
    struct UploadRun;
    // Places the run's whole copies that wait, each by a guarded move, in
    // one command and one edit turn; one placing of the run at a time.
    QCoro::Task<void> placeWaiting(std::shared_ptr<UploadRun> run);
    // After the link went: once the phone is back (at most Options::reconnectWait),
    // judges by what it holds the placings that lost their answer and the
    // copy on its way, and places every whole copy. False when the phone
    // did not come back.
    QCoro::Task<bool> recoverPlacings(std::shared_ptr<UploadRun> run);
    // The words once the batch has ended.
    void sayUploadEnd(const UploadRun& run, bool phoneGone, const std::exception_ptr& failure);
    struct Refusal {
        QString why;
        // Where the entry stays when it could not be given its old name back.
        QString strandedAs;
        // Where it may be when that cannot be known: a step sent without an
        // answer, and the folder not to be listed after it.
        QString perhapsAs;
        // The new spelling names another entry of the phone's.
        bool taken = false;
    };
    // A folder's new spelling of its own name, through a free name in the
    // same folder: on shared storage the new spelling names the folder
    // itself, and mv would move the folder into itself.
    QCoro::Task<std::optional<Refusal>> respellFolder(QString folder, QString from, QString to);
    // The selected name `from` is now `to`.
    void renameSelected(const QString& from, const QString& to);
    QCoro::Task<ExistingChoice> askAboutExisting(QStringList existing);
    // The phone's entry at the path (not following a link); nothing when
    // there is none. Throws when the phone cannot be asked.
    QCoro::Task<std::optional<SyncEntry>> phoneEntry(QString path);
    QString adbBinary() const;

    Device device_;
    Options options_;
    ADBClient adb_;
    std::shared_ptr<PhoneCopyJournal> copies_;
    // Edits of the phone's files take turns here, with every other edit of
    // the program's.
    std::shared_ptr<PhoneQueue> edits_;
    std::unique_ptr<SyncCache> cache_;
    std::shared_ptr<DragStager> stager_;
    QString currentPath_;
    QList<SyncEntry> entries_;
    // The folder whose entries are shown.
    QString entriesFolder_;
    quint64 listingsAsked_ = 0;
    struct Newest {
        // Listings numbered below `shown` are not shown, below `said` not said.
        quint64 shown = 0;
        quint64 said = 0;
    };
    QHash<QString, Newest> newest_;
    QSet<QString> selection_;
    bool isLoading_ = false;
    std::optional<QString> lastError_;
    std::optional<TransferState> transfer_;
    std::optional<InstallState> installState_;
    bool cancelFlag_ = false;
    ExistingQuestion existingQuestion_;
    Revealer revealer_;
};

} // namespace veltrane
