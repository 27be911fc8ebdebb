#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/SyncEntry.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <coroutine>
#include <deque>
#include <optional>

namespace veltrane {

class Clock;

// Local copies of phone entries for dragging out to the file manager, in a
// private folder of the phone: each copy sits in a sub-folder named after a
// hash of its phone path and keeps the entry's name and modification time,
// so a copy is reused only for the same phone file of the same size and time.
// Copies appear under their name only once complete.
class DragStager {
public:
    // The drag pull's bound: a phone that never answers does not hold the
    // window for ever.
    static constexpr double pullTimeoutSeconds = 120.0;

    struct Outcome {
        std::optional<QString> path;
        // Why nothing could be staged.
        QString problem;
        // How many adb pulls ran.
        int pulls = 0;
    };

    // `folder` is the phone's staging folder (see privateFolder).
    DragStager(QString serial, QString folder, ADBClient::Config adb, Clock& clock);

    // Copies made ahead of a drag take at most this much per phone; the
    // least recently used give way to new ones.
    static constexpr quint64 prestageCap = 500'000'000;

    // veltrane-stage in the user's cache folder (on disk, not in memory as
    // the runtime folder often is): every phone's staging folder is in it.
    static QString stagingRoot();
    // stagingRoot()/<serial made safe>.
    static QString defaultFolder(const QString& serial);
    // Removes every phone's staged copies: at start-up no drag can still
    // use one.
    static void removeStaleCopies();
    // Makes `folder` (mode 0700) when missing and checks that it is a real
    // folder of this user, not a link; the reason when it is not fit.
    static std::optional<QString> prepare(const QString& folder);

    const QString& folder() const { return folder_; }
    // Where the staged copy of a phone path lives.
    QString copyPath(const QString& phonePath, const QString& name) const;
    // Whether a current copy of the file is staged: same size and time.
    bool isStaged(const QString& phonePath, const SyncEntry& entry) const;

    // One entry: its copy, pulled unless a current one is there. Several: a
    // fresh "Phone Export (n items)" folder with a copy of each.
    QCoro::Task<Outcome> stage(QString adbBinary, QString folderPath, QList<SyncEntry> entries);
    // Copies the files under the pre-staging limit that have no current copy,
    // through one SYNC session, within prestageCap (or the cap given).
    // Reports nothing.
    QCoro::Task<void> prestage(QString folderPath, QList<SyncEntry> entries, quint32 limit);
    QCoro::Task<void> prestage(QString folderPath, QList<SyncEntry> entries, quint32 limit, quint64 cap);
    // Removes this phone's staged copies (the window is gone); a pre-staging
    // still running stops after its current file and leaves nothing.
    void discard();
    bool discarded() const { return discarded_; }

private:
    // Pre-stagings run one at a time, in the order asked, so that each
    // counts the copies of those before it against the cap.
    struct Turn {
        DragStager* stager;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}
    };
    struct TurnEnd {
        DragStager* stager;
        ~TurnEnd();
    };

    QCoro::Task<Outcome> pull(QString adbBinary, QString phonePath, QString target, std::optional<quint32> mtime);

    QString serial_;
    QString folder_;
    ADBClient::Config adb_;
    Clock* clock_;
    bool discarded_ = false;
    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
};

} // namespace veltrane
