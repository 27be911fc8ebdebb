#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneQueue.h"
#include "ADBKit/SyncEntry.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrane {

// The program's copies on each phone (PhoneCopies), remembered from before
// their first byte goes until they are placed or removed, in a JSON file, so
// that none outlives its upload: a copy the link, a quit or a crash left is
// settled the next time the phone is seen. A whole copy then takes its name
// (it is the person's file, complete), a part of one is removed; nothing but
// the program's own copies, by their paths, is ever touched.
//
// It also holds the phone's one edit turn (edits()): the files window, the
// drops and the share hand-off move the phone's files in it, and the settling
// reads the phone and acts within it, so no move of the program's comes
// between a look and what follows from it.
//
// Main thread only.
class PhoneCopyJournal {
public:
    struct State;

    struct Copy {
        // Where the copy goes once whole.
        enum class Kind {
            // To `target` (a full phone path) by the guarded move
            // (PhoneCopies::place); `replacing` as the person chose.
            upload,
            // Into the phone's Download folder as `target` (a file name), or
            // the first free "name (n)", then announced to the media scanner.
            download,
        };
        QString serial;
        // The copy's phone path.
        QString path;
        Kind kind = Kind::upload;
        QString target;
        bool replacing = false;
        // A file's size: a copy that holds that many bytes is whole, also
        // when no one said so before the program ended.
        std::optional<quint64> size;
        bool whole = false;
        QDateTime recordedAt;
        // The phone's own serial ("ro.serialno") where the journal learned
        // it: a phone back under another adb serial (by USB after Wi-Fi) is
        // still known by it.
        std::optional<QString> hardwareID = std::nullopt;
        // With `replacing`: what held the target when the person chose to
        // replace it (PhoneCopies::Placing::replaces).
        std::optional<SyncEntry> replaces = std::nullopt;
        // The copy is to be removed, whole or not: its work gave up on it
        // (the phone refused its name, the name was taken) and told why.
        bool discard = false;
        bool operator==(const Copy&) const = default;
    };

    // What a settling came to: the copies placed (their targets as placed),
    // removed, found gone already (placed or removed before), and left for
    // the next time (their paths).
    struct Settled {
        QStringList placed;
        QStringList removed;
        QStringList gone;
        QStringList left;
    };

    // The journal at `url` (a missing or unreadable file: none remembered;
    // an unreadable one is moved aside as ".damaged"); an empty url keeps
    // it in memory only. The file's folder is made for the user alone, the
    // file readable by the user alone. Work that uses the journal must not
    // outlive it; settlings it started may (they end on their own, and what
    // they change still reaches the file).
    explicit PhoneCopyJournal(QString url);
    ~PhoneCopyJournal();
    PhoneCopyJournal(const PhoneCopyJournal&) = delete;
    PhoneCopyJournal& operator=(const PhoneCopyJournal&) = delete;

    // <application data>/Veltrane/phone-copies.json, beside the phone-state
    // ledger; empty (memory only) when the user has no data folder.
    static QString defaultURL();
    // The program's one journal, at defaultURL().
    static PhoneCopyJournal& shared();

    // The phones' edit turns, one line per phone for the whole program.
    std::shared_ptr<PhoneQueue> edits() const;

    // Remembers the copies (written before this returns; a journal that
    // cannot be written is logged and kept in memory) and holds them for the
    // caller's work: a settling leaves held copies alone. A copy without a
    // recording time gets now.
    void record(const QList<Copy>& copies);
    // The copy is whole on the phone. Written at once for a copy without a
    // size (nothing else tells it is whole after a crash); else it goes with
    // the next write, its size telling it meanwhile.
    void markWhole(const QString& serial, const QString& path);
    // The copies are to be removed, never placed (written at once): what
    // their work told the person stays true whenever they are settled.
    void discard(const QString& serial, const QStringList& paths);
    // The copy is placed or removed (or was never made). Written lazily: a
    // copy the file still holds after a crash is found gone by the settling.
    void forget(const QString& serial, const QStringList& paths);
    // The work that held the copies has ended without placing or removing
    // them: they are the next settling's. A phone online in the last
    // phonesSeen() gets its settling now.
    void release(const QString& serial, const QStringList& paths);
    // Whether `name` is the name of a copy the program knows as its own, on
    // any phone: only such names are hidden from listings.
    bool knowsName(const QString& name) const;
    // The copies remembered under the adb serial, in the order recorded.
    QList<Copy> copies(const QString& serial) const;

    // Settles the phone's copies that no work holds, in the phone's edit
    // turn: whole ones placed, the rest (and those to discard) removed; a
    // copy whose name is taken or that the phone refuses to place is
    // removed. The phone's copies are those recorded under `serial`, and
    // those of the same phone (by its hardware serial) recorded under
    // another adb serial that is not online. What cannot be done now (the
    // phone away, an answer lost, its storage not there yet) stays for the
    // next time: a copy is taken for gone only when the folders it stood in
    // are there. Every folder touched is announced (PhoneFolderNotice). A
    // copy of 4 GiB or more is whole only when said so: the phone's file
    // channel gives sizes modulo 4 GiB.
    QCoro::Task<Settled> settle(ADBClient adb, QString serial);
    // The phones the program sees online now: each with copies to settle
    // gets one settling, unless one runs for it already.
    void phonesSeen(const ADBClient::Config& adb, const QStringList& serials);
    // Waits for the settlings phonesSeen() started to end (tests, quitting).
    QCoro::Task<void> settled();

private:
    // Settlings work on the shared state, so the journal may go while one
    // of them waits for the phone.
    std::shared_ptr<State> state_;
};

} // namespace veltrane
