#pragma once

#include <QLoggingCategory>

namespace veltrane {

// The shared logger of the shared models ("com.sarnolt.app" / "app").
Q_DECLARE_LOGGING_CATEGORY(snLogger)

} // namespace veltrane
