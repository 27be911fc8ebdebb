#pragma once

#include "Veltrane/Core/Common/Alert.h"

namespace veltrane {

// Shows an alert the core hands over as a message box through the alert
// presenter (on the window in front, else application-modal) and reports
// the chosen button to its completion.
void presentAlert(Alert alert);

} // namespace veltrane
