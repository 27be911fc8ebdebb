#pragma once

#include <QString>

namespace veltrane::coordinator {

// Values the coordinator's log lines keep private (serials, errors) are
// written as this placeholder, never in clear.
inline QString hidden(const QString&) { return QStringLiteral("<private>"); }

} // namespace veltrane::coordinator
