#pragma once

#include <QString>

namespace veltrane {

// Quotes one value for the phone's shell: wrapped in single quotes, each
// embedded single quote written as '\''. Nothing inside is then special to
// the shell: not $(), spaces, backquotes or new lines.
QString shellQuote(const QString& value);

} // namespace veltrane
