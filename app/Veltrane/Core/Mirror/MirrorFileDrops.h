#pragma once

#include "ADBKit/PhoneQueue.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/MirrorControlContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrane {

class ADBClient;

// Files dropped on a mirror window: packages (apk, xapk) are installed, every
// other file is pushed to the phone's Download folder and takes a name no file
// there has yet once it is whole, is announced to the media scanner and, when it came alone,
// shared into the app in front on the phone.
class MirrorFileDrops : public QObject {
    Q_OBJECT
public:
    // Nothing besides what every control needs.
    class Context : public MirrorControlContext {};

    // `edits`: the phone's turns for the program's own moves of its files,
    // shared with whatever else moves them; one of its own when none.
    MirrorFileDrops(Context& context, Clock& clock, QObject* parent = nullptr,
                    std::shared_ptr<PhoneQueue> edits = nullptr);

    void handleFileDrop(const QList<QUrl>& urls);
    QCoro::Task<void> handleFileDropAsync(QList<QUrl> urls);
    QCoro::Task<void> shareAsAttachment(QString name, QString ext, QString serial);
    static constexpr double pushTimeout = 600;
    static constexpr int maxNumberedName = 999;

    // "photo (2).jpg": the n-th free name for a file.
    static QString numberedName(const QString& name, int n);
    // A name in the phone's Download folder, or why there is none.
    struct DownloadName {
        std::optional<QString> name;
        QString failure;
        // n of "name (n)", 1 for the name itself.
        int number = 0;
    };
    // The first of `name`, "name (2)", … "name (999)" from the `first`-th on
    // that the phone says (by SYNC stat) nothing in its Download folder has.
    // None when it could not say, or when every one is taken. A name of the
    // shape of the program's copies' starts at "name (2)".
    static QCoro::Task<DownloadName> freeDownloadName(ADBClient adb, QString name, QString serial, int first = 1);
    // A hidden path in the Download folder, its own among every copy on the
    // way, for a file until it is whole.
    static QString temporaryDownloadPath();
    // Moves the whole file at `temporary` (in the Download folder) to the
    // first free of `name`, "name (2)", …, each tried by a move that the
    // phone refuses when the name is taken by then: what took a name while
    // the file went over is never replaced. The move waits for the phone's
    // turn in `edits`. A move whose answer the link took away is judged by
    // what the phone holds once it is back (at most reconnectWait later): the
    // copy gone and the name taken, it is placed; the copy still there, it is
    // moved again. The temporary copy is removed when it gets no name, and
    // stays only when the phone does not come back.
    static QCoro::Task<DownloadName> placeInDownloads(ADBClient adb, QString temporary, QString name, QString serial,
                                                      std::shared_ptr<PhoneQueue> edits);
    // Removes the program's copy at `temporary` once the phone can be
    // reached, at most reconnectWait later, in the phone's turn in `edits`;
    // a failure is left unsaid (the phone may be gone for good).
    static QCoro::Task<void> removeCopy(ADBClient adb, QString temporary, QString serial,
                                        std::shared_ptr<PhoneQueue> edits);
    // `text` (the phone's words, adb's) with the path of the copy at
    // `temporary` put as the file's `name`: a hidden copy is never named to
    // the person.
    static QString namingTheFile(QString text, const QString& temporary, const QString& name);
    // How long work whose link to the phone went waits for the adb server to
    // connect the phone again before it gives up on it.
    static constexpr std::chrono::milliseconds reconnectWait{15'000};
    static QString mimeTypeForExtension(const QString& ext);
    // The package in front from "dumpsys window | grep mCurrentFocus"; none
    // for launchers, the system interface, the shell and our own apps.
    static std::optional<QString> sharePackage(const QString& focusOutput);

private:
    Context& context_;
    Clock& clock_;
    std::shared_ptr<PhoneQueue> edits_;
};

} // namespace veltrane
