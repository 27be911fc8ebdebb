#pragma once

#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include <functional>
#include <memory>
#include <vector>

namespace veltrane::test {

// A waiting window that shows nothing.
class NoWaitingWindow : public WindowHandle {
public:
    QWidget* window() const override { return nullptr; }
    void showWindow() override {}
    void makeKeyAndOrderFront() override {}
    void orderOut() override {}
    void close() override {}
};

// The program's own mirror windows, each with its controls (through the maker
// the controls install), kept until the test has awaited their closing.
class RealWindows : public WindowRegistry {
public:
    RealWindows() {
        MirrorWindowControls::installMaker(programs_, privacy, keymaps);
        setMaker(WindowKind::mirror, [this](const WindowRequest& request) {
            auto window = std::dynamic_pointer_cast<MirrorWindowController>(programs_.make(request));
            made.push_back(window);
            if (onMade && window) onMade(*window);
            return window;
        });
        setMaker(WindowKind::waiting, [](const WindowRequest&) { return std::make_shared<NoWaitingWindow>(); });
    }
    // The lock the windows' curtains follow and the keymaps they play.
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    std::vector<std::shared_ptr<MirrorWindowController>> made;
    // Told of each mirror window as it is made, before it is shown.
    std::function<void(MirrorWindowController&)> onMade;

private:
    // The makers the program registers.
    WindowRegistry programs_;
};

} // namespace veltrane::test
