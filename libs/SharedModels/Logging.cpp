/*
 * Defines the shared logging category that the header declares.
 */
#include "SharedModels/Logging.h"

namespace veltrane {

Q_LOGGING_CATEGORY(snLogger, "com.sarnolt.app.app")

} // namespace veltrane
