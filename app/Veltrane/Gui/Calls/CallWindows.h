#pragma once

#include "Veltrane/Core/Calls/CallManager.h"

namespace veltrane {

// The call manager's windows: the call panel, the quick dialer, and the
// screen of the first mirror window (else the primary one) for the panel.
CallManager::WindowMakers callWindowMakers();

} // namespace veltrane
