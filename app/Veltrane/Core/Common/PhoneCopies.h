#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneQueue.h"
#include "ADBKit/SyncEntry.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrane {

// The program's own copies on the phone: a file on its way goes over under a
// hidden name and takes its own only once it is whole. The hidden name is
// ".veltrane-upload-" and 32 random hexadecimal digits, so no file of the
// person's has it or is given it, and nothing but the copy is ever mistaken
// for one: windows never list such a name, and the program removes only the
// copies it made itself, by their paths.
namespace PhoneCopies {

// How long work whose link to the phone went waits for the adb server to
// connect the phone again (it tries every few seconds) before it gives up
// on it for now.
constexpr std::chrono::milliseconds reconnectWait{15'000};

// A name no copy had before.
QString newName();
// Whether `name` has the copies' shape.
bool isCopyName(const QString& name);

// Removes the copies at `paths`, a folder's with all it holds (a removal
// takes the phone's edit turn in `edits`, as every edit of the program's
// does). A phone that cannot be reached is waited for, as edits wait after a
// lost answer, at most `wait`; what cannot be removed by then stays. The
// paths that were removed.
QCoro::Task<QStringList> remove(ADBClient adb, QString serial, QStringList paths, std::shared_ptr<PhoneQueue> edits,
                                std::chrono::milliseconds wait);

// A whole copy on its way to its name.
struct Placing {
    QString copy;
    QString target;
    // The person chose to replace what holds the name: what it held when
    // they were asked (mode, size and time as the phone listed them; the
    // name is not compared). Only that is replaced, or nothing; anything
    // else standing there since counts as the name taken. Replacing without
    // it replaces nothing.
    bool replacing = false;
    std::optional<SyncEntry> replaces = std::nullopt;
};
// Whether the phone's entry is what the person was asked to replace: the
// same kind, mode, size and time.
bool stillAsAsked(const SyncEntry& now, const SyncEntry& asked);
// The phone's file channel gives a file's size in 32 bits: modulo this.
constexpr quint64 statSizeLimit = quint64(1) << 32;
// Whether a copy the phone shows as `entry` holds every byte of a file of
// `size`: never for 4 GiB or more, since the phone's file channel gives
// sizes modulo 4 GiB and a part could pass for the whole.
bool holdsWhole(const SyncEntry& entry, quint64 size);
struct Placed {
    enum class Outcome { done, taken, gone, failed, unanswered };
    Outcome outcome = Outcome::unanswered;
    // Failed: the phone's words.
    QString why;
};
// A placing command holds no more than this many bytes: with "shell:" it
// stays within the 4096 bytes of a request that every phone's adb takes; a
// phone whose adb speaks "shell_v2" (Android 7 and later) takes requests of
// 256 KiB, and the server's own length field ends at 64 KiB.
constexpr qsizetype placingCommandLimit = 4000;
constexpr qsizetype largePlacingCommandLimit = 60'000;
// The longest command the phone takes for placings (largePlacingCommandLimit
// where its adb speaks "shell_v2"; placingCommandLimit when it does not, or
// cannot say).
QCoro::Task<qsizetype> commandLimit(ADBClient adb, QString serial);
// The bytes the placing takes in a command as its `index`-th step.
qsizetype stepLength(const Placing& placing, qsizetype index);
// The placings, in order, in runs whose command stays within `limit` bytes;
// one alone that is longer is a run of its own.
QList<QList<Placing>> inCommands(const QList<Placing>& placings, qsizetype limit);
// The shell steps of one placing, marked with its number and `token`.
QString placingSteps(const Placing& placing, qsizetype index, const QString& token);
// What the phone's output says of each placing.
QList<Placed> placingResults(const QString& output, qsizetype count, const QString& token);
// Places the copies, each by a guarded move, in one shell command; the
// caller holds the phone's edit turn. A name to be replaced is looked at
// first, in the same turn, and replaced only while it holds what the person
// was asked about. Unanswered, every one of them, when the phone could not
// be asked.
QCoro::Task<QList<Placed>> place(ADBClient adb, QString serial, QList<Placing> placings);

// A placing whose answer the link took away, as the phone holds it now: the
// copy's name is the program's alone and only its move takes it away, so a
// copy still there was not moved.
struct Look {
    SyncEntry copy;
    SyncEntry target;
};
// Looks at each placing's copy and target in one SYNC session (an empty
// target is not looked at); the caller holds the phone's edit turn, so that
// no move of the program's comes between the looks and what follows from
// them. Throws when the phone cannot be asked.
QCoro::Task<QList<Look>> look(ADBClient adb, QString serial, QList<Placing> placings);

} // namespace PhoneCopies

} // namespace veltrane
