#pragma once

#include <QLoggingCategory>

namespace veltrane {

// The mirror-server launch and its sockets ("com.sarnolt.app" / "scrcpy").
Q_DECLARE_LOGGING_CATEGORY(scrcpyLog)

} // namespace veltrane
