/*
 * Defines the logging category that the header declares for this library.
 */
#include "ScrcpyClient/ScrcpyLog.h"

namespace veltrane {

Q_LOGGING_CATEGORY(scrcpyLog, "com.sarnolt.app.scrcpy")

} // namespace veltrane
