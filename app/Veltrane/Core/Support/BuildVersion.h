#pragma once

#include <QString>

namespace veltrane {

// The version this build was made as: the one the About box, the update check
// and the support report all name.
QString buildVersion();

} // namespace veltrane
