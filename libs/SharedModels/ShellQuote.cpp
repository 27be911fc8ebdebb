/*
 * Single-quotes a value, closing and reopening the quotes around each embedded quote.
 */
#include "SharedModels/ShellQuote.h"

namespace veltrane {

QString shellQuote(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace veltrane
