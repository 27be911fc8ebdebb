// The program's one session coordinator, built where the program is wired.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Gui/Common/AlertPresenter.h"
#include "Veltrane/App/ProgramWindows.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"

#include "ADBKit/PhoneLedger.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"

namespace veltrane {

// Made on first use over the local adb server, the user's settings, the
// system clock, the shared ledger, the program's window registry and its
// services; its alerts go to the alert presenter.
SessionCoordinator& SessionCoordinator::shared() {
    static SessionCoordinator* coordinator = [] {
        auto* made = new SessionCoordinator(ADBClient(ADBClient::Config::local()), UserDefaults::standard(),
                                            Clock::system(), PhoneLedger::shared(), programWindows(),
                                            CoordinatorServices::shared());
        made->setAlertSink([](Alert alert) { AlertPresenter::present(std::move(alert)); });
        return made;
    }();
    return *coordinator;
}

} // namespace veltrane
