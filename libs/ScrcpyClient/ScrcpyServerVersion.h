#pragma once

#include <QString>

namespace veltrane {

// The version of the mirror-server archive we push and start.
struct ScrcpyServerVersion {
    static inline const QString current = QStringLiteral("3.3.4");
};

} // namespace veltrane
