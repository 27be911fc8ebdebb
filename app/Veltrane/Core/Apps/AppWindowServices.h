#pragma once

#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <memory>

namespace veltrane {

class ADBClient;
class Clock;
class FreeformActivation;
class FusionLaunching;
class PhoneQueue;
class PhoneStateLedger;

// Makes the helpers that put phone apps on their own displays for the
// session coordinator. Every launcher it makes waits its turn on the same
// phone, so two pop-outs never mistake each other's display. Main thread only.
class AppWindowServices {
public:
    explicit AppWindowServices(Clock& clock);
    ~AppWindowServices();

    std::shared_ptr<FreeformActivation> makeFreeformActivator(const ADBClient& adb, PhoneStateLedger& ledger) const;
    std::shared_ptr<FusionLaunching> makeFusionLauncher(const ADBClient& adb,
                                                        const ScrcpyServerLauncher::Resources& resources) const;

private:
    Clock& clock_;
    std::shared_ptr<PhoneQueue> launches_;
};

} // namespace veltrane
