#pragma once

#include "ADBKit/ADBClient.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Common/PhoneDownloads.h"
#include "Veltrane/Core/Mirror/MirrorControlContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>

namespace veltrane {

// Files dropped on a mirror window: packages (apk, xapk) are installed, every
// other file is pushed to the phone's Download folder and takes a name no file
// there has yet once it is whole, is announced to the media scanner and, when it came alone,
// shared into the app in front on the phone.
class MirrorFileDrops : public QObject {
    Q_OBJECT
public:
    // Nothing besides what every control needs.
    class Context : public MirrorControlContext {};

    // `copies`: the program's journal of its copies on phones, whose edit
    // turns the drops' moves take; PhoneCopyJournal::shared() when none. It
    // must outlive the drops' work.
    MirrorFileDrops(Context& context, Clock& clock, QObject* parent = nullptr, PhoneCopyJournal* copies = nullptr);

    void handleFileDrop(const QList<QUrl>& urls);
    QCoro::Task<void> handleFileDropAsync(QList<QUrl> urls);
    QCoro::Task<void> shareAsAttachment(QString name, QString ext, QString serial);
    static constexpr double pushTimeout = 600;
    static constexpr int maxNumberedName = PhoneDownloads::maxNumberedName;

    static QString numberedName(const QString& name, int n) { return PhoneDownloads::numberedName(name, n); }
    using DownloadName = PhoneDownloads::Name;
    static QCoro::Task<DownloadName> freeDownloadName(ADBClient adb, QString name, QString serial, int first = 1) {
        return PhoneDownloads::freeName(std::move(adb), std::move(name), std::move(serial), first);
    }
    // What became of a whole copy on its way to its name.
    struct Placed {
        // The name it took; none when it took none (yet).
        std::optional<QString> name;
        // Why it took none and never will, in the person's words.
        QString failure;
        // The phone went away, or its link kept going, before it could say:
        // the copy was let go to the journal, whose settling places it once
        // the phone is seen again (the move may also have run already).
        bool mayArrive = false;
    };
    // Moves the whole copy at `temporary` (in the Download folder, recorded
    // in `copies` and held) to the first free of `name`, "name (2)", …, each
    // tried by a move that the phone refuses when the name is taken by then:
    // what took a name while the file went over is never replaced. The move
    // takes the phone's edit turn. When the link goes, the placing waits for
    // the phone (at most PhoneCopies::reconnectWait) and tries again, as an
    // upload does, up to three times in a row: a move whose answer was lost
    // is judged by what the phone holds once it is back (the copy gone and
    // the name taken, it is placed; the copy still there, it is moved
    // again). A copy that gets no name is removed; when the phone does not
    // come back, or the link goes every time, it is let go to the journal
    // (mayArrive). The copy is forgotten once placed or removed.
    static QCoro::Task<Placed> placeInDownloads(ADBClient adb, QString temporary, QString name, QString serial,
                                                PhoneCopyJournal& copies);
    // Removes the program's copy at `temporary` (recorded in `copies` and
    // held) once the phone can be reached, at most PhoneCopies::reconnectWait
    // later, in the phone's edit turn; a failure is left unsaid (the phone
    // may be gone for good), and the copy is let go to the journal's
    // settling.
    static QCoro::Task<void> removeCopy(ADBClient adb, QString temporary, QString serial, PhoneCopyJournal& copies);
    // `text` (the phone's words, adb's) with the path of the copy at
    // `temporary` put as the file's `name`: a hidden copy is never named to
    // the person.
    static QString namingTheFile(QString text, const QString& temporary, const QString& name);
    static QString mimeTypeForExtension(const QString& ext);
    // The package in front from "dumpsys window | grep mCurrentFocus"; none
    // for launchers, the system interface, the shell and our own apps.
    static std::optional<QString> sharePackage(const QString& focusOutput);

private:
    Context& context_;
    Clock& clock_;
    PhoneCopyJournal& copies_;
};

} // namespace veltrane
