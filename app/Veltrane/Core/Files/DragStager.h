#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/SyncEntry.h"

#include <QCoroTask>
#include <QList>
#include <QString>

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

    // $XDG_RUNTIME_DIR/veltrane-stage/<serial made safe>, else the same under
    // the user's cache folder.
    static QString defaultFolder(const QString& serial);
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
    // through one SYNC session. Reports nothing.
    QCoro::Task<void> prestage(QString folderPath, QList<SyncEntry> entries, quint32 limit);

private:
    QCoro::Task<Outcome> pull(QString adbBinary, QString phonePath, QString target, std::optional<quint32> mtime);

    QString serial_;
    QString folder_;
    ADBClient::Config adb_;
    Clock* clock_;
};

} // namespace veltrane
