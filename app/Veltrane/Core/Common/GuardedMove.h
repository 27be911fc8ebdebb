#pragma once

#include <QString>

namespace veltrane {

// Moves on the phone that never replace what stands under the new name: the
// phone tests the name in the same command as the move, so a name taken a
// moment ago (by another piece of work, another program) is refused.

// Prints TAKEN and fails when anything (a link too) stands at `to`; with
// `sameEntry`, a `to` that is `from` in another spelling is no obstacle.
QString guardedMoveCommand(const QString& from, const QString& to, bool sameEntry = false);
// `command` followed by the OK/FAIL marker markedDone() reads.
QString markedCommand(const QString& command);
// Whether the last line printed is the OK marker: a name or message holding
// "OK" elsewhere is no success.
bool markedDone(const QString& output);

} // namespace veltrane
