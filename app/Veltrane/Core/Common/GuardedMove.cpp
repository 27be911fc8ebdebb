#include "Veltrane/Core/Common/GuardedMove.h"

#include "SharedModels/ShellQuote.h"

#include <QStringList>

namespace veltrane {

QString guardedMoveCommand(const QString& from, const QString& to, bool sameEntry) {
    // Whatever stands under the new name now (in any spelling the storage
    // takes for it, or a link) is never replaced, nor a folder there moved
    // into.
    const QString target = shellQuote(to);
    QString command = QStringLiteral("[ -e ") + target + QStringLiteral(" ] || [ -L ") + target + QStringLiteral(" ]");
    if (sameEntry) command += QStringLiteral(" && [ ! ") + shellQuote(from) + QStringLiteral(" -ef ") + target + QStringLiteral(" ]");
    command += QStringLiteral(" && echo TAKEN && exit 1; mv ") + shellQuote(from) + QLatin1Char(' ') + target;
    return command;
}

QString markedCommand(const QString& command) { return command + QStringLiteral(" && echo OK || echo FAIL"); }

bool markedDone(const QString& output) {
    QStringList lines = output.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    return !lines.isEmpty() && lines.last().trimmed() == QLatin1String("OK");
}

} // namespace veltrane
