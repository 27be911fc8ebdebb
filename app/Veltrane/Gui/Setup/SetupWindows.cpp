/*
 * Registers two window makers with the registry: one for the setup wizard and one for the pairing
 * window. Both lambdas share one heap copy of Parts, so the adb path and the dnsSd pointer it
 * holds stay alive as long as the makers do. Each call builds a new self-deleting window wired to
 * the device monitor's devicesChanged, centres it, and wraps it in a WidgetWindow handle.
 */
#include "Veltrane/Gui/Setup/SetupWindows.h"

#include "DeviceDiscovery/DeviceMonitor.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Setup/SetupModel.h"
#include "Veltrane/Core/Setup/SetupServices.h"
#include "Veltrane/Gui/Common/WidgetWindow.h"
#include "Veltrane/Gui/Setup/PairingWindow.h"
#include "Veltrane/Gui/Setup/SetupWizardView.h"

#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QPointer>

namespace veltrane {

void SetupWindows::install(WindowRegistry& registry, Parts parts) {
    auto shared = std::make_shared<Parts>(std::move(parts));
    // A QPointer, so the wizard's open-pairing hook does nothing once the registry object is gone.
    QPointer<WindowRegistry> windows(&registry);
    registry.setMaker(WindowKind::setup, [shared, windows](const WindowRequest&) -> std::shared_ptr<WindowHandle> {
        SetupWizardView::Hooks hooks;
        DeviceMonitor* monitor = &shared->monitor;
        // The pointer is to the monitor object itself, not into Parts, so the hook does not keep
        // the shared copy alive.
        hooks.devices = [monitor] { return monitor->devices(); };
        hooks.openPairing = [windows] {
            if (windows) windows->open(WindowRequest{.kind = WindowKind::pairing});
        };
        SetupServices* services = &shared->services;
        hooks.startMirror = [services](const Device& device) { services->startMirror(device); };
        auto* view = new SetupWizardView(SetupModel::make(shared->services, shared->defaults, shared->clock),
                                         shared->clock, std::move(hooks));
        // Closing frees the window, so every opening builds a fresh window and a fresh SetupModel.
        view->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(monitor, &DeviceMonitor::devicesChanged, view, &SetupWizardView::devicesChanged);
        // Opened from the tray or by itself at the first start: the middle of
        // the screen, not wherever the window manager drops it.
        WindowPlacement::centreOnScreenOf(*view, nullptr);
        return std::make_shared<WidgetWindow>(view);
    });
    registry.setMaker(WindowKind::pairing, [shared](const WindowRequest&) -> std::shared_ptr<WindowHandle> {
        DeviceMonitor* monitor = &shared->monitor;
        // Holds the same services, clock and monitor as the wizard, plus the adb path and DNS-SD
        // browser copied from the shared Parts.
        PairingWindow::Parts parts{shared->services, shared->clock, shared->adbBinary,
                                   [monitor] { return monitor->devices(); }, shared->dnsSd};
        auto* window = new PairingWindow(std::move(parts));
        window->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(monitor, &DeviceMonitor::devicesChanged, window, &PairingWindow::devicesChanged);
        // The size is adjusted before centring so the pairing window is placed by its real size.
        // The wizard sets a fixed size in its own constructor.
        window->adjustSize();
        WindowPlacement::centreOnScreenOf(*window, nullptr);
        return std::make_shared<WidgetWindow>(window);
    });
}

} // namespace veltrane
