/*
 * Creates freeform activators and fusion launchers. Every launcher from one instance shares the
 * same launch queue, while each activator builds its own queue.
 */
#include "Veltrane/Core/Apps/AppWindowServices.h"

#include "Veltrane/Core/Apps/FreeformActivator.h"
#include "Veltrane/Core/Apps/FusionLauncher.h"
#include "ADBKit/PhoneQueue.h"

namespace veltrane {

// The clock is kept by reference and must outlive this object and every launcher it makes.
AppWindowServices::AppWindowServices(Clock& clock) : clock_(clock), launches_(std::make_shared<PhoneQueue>()) {}

AppWindowServices::~AppWindowServices() = default;

std::shared_ptr<FreeformActivation> AppWindowServices::makeFreeformActivator(const ADBClient& adb,
                                                                             PhoneStateLedger& ledger) const {
    // The activator keeps the ledger's address, so the ledger must outlive it.
    return std::make_shared<FreeformActivator>(adb, &ledger);
}

std::shared_ptr<FusionLaunching> AppWindowServices::makeFusionLauncher(
    const ADBClient& adb, const ScrcpyServerLauncher::Resources& resources) const {
    return std::make_shared<FusionLauncher>(adb, resources, clock_, launches_);
}

} // namespace veltrane
