#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneQueue.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrane {

// The phone's Download folder, where the drops on a mirror window and the
// share hand-off put files: each takes the first name there that nothing has
// yet ("photo.jpg", "photo (2).jpg", …), by a move from the program's copy
// that the phone refuses onto a name taken meanwhile.
namespace PhoneDownloads {

inline const QString folder = QStringLiteral("/sdcard/Download/");
constexpr int maxNumberedName = 999;

// "photo (2).jpg": the n-th free name for a file.
QString numberedName(const QString& name, int n);

// A name in the folder, or why there is none.
struct Name {
    std::optional<QString> name;
    QString failure;
    // n of "name (n)", 1 for the name itself.
    int number = 0;
    // False when the phone could not say which names are free.
    bool answered = true;
};
// The first of `name`, "name (2)", … "name (999)" from the `first`-th on
// that the phone says (by SYNC stat) nothing in the folder has. None when it
// could not say, or when every one is taken. A name of the shape of the
// program's copies' starts at "name (2)".
QCoro::Task<Name> freeName(ADBClient adb, QString name, QString serial, int first = 1);
// A new copy's path in the folder.
QString copyPath();

// What came of placing a whole copy.
struct Placing {
    enum class Outcome {
        placed,
        // Every name taken: `name.failure` says so.
        allTaken,
        // The phone could not say which names are free: `name.failure`.
        unchecked,
        // The phone refused the move: its words in `said`.
        refused,
        // The move's answer was lost; it may have run. `failure` says how.
        unanswered,
    };
    Outcome outcome = Outcome::unanswered;
    // The name placed under, or tried last.
    Name name;
    QString said;
    QString failure;
};
// Moves the whole copy at `copy` (in the folder) to the first free of
// `name`, "name (2)", … from the `first`-th on, each found free and then
// moved to in the phone's edit turn that the caller holds (`turn`), so no
// move of the program's comes between; a name something else took after the
// look is skipped.
QCoro::Task<Placing> placeWithin(const PhoneQueue::Turn& turn, ADBClient adb, QString copy, QString name,
                                 QString serial, int first = 1);

} // namespace PhoneDownloads

// "file://" and `path`, with the characters that would end or change the
// path in an address ("%", "#", "?") percent-encoded.
QString fileAddress(const QString& path);
// Announces a file in the phone's Download folder to the media scanner.
QString mediaScanCommand(const QString& name);

} // namespace veltrane
