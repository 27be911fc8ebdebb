#pragma once

#include "Veltrane/Core/Calls/CallManager.h"

namespace veltrane {

class UserDefaults;

// The call manager's windows: the call panel, the quick dialer (dialling
// through `manager`, which may be made after the makers, and keeping its
// speakerphone choice in `defaults`), and the screen of the first mirror
// window (else the primary one) for the panel.
CallManager::WindowMakers callWindowMakers(UserDefaults& defaults, std::function<CallManager*()> manager);

} // namespace veltrane
