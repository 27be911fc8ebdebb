#pragma once

#include "Veltrane/Gui/Common/WidgetWindow.h"

#include <QPointer>

namespace veltrane {

// The registry's handle on a phone tool's window (logcat, camera): a widget
// window that also reaches its controller for what the coordinator asks of
// that kind (`Handle`, a WindowHandle).
template <typename Handle, typename Controller>
class ToolWindowHandle : public Handle {
public:
    explicit ToolWindowHandle(Controller* controller) : controller_(controller), window_(controller) {
        window_.onWindowClosed = [this] { this->notifyClosed(); };
    }
    QWidget* window() const override { return window_.window(); }
    void showWindow() override { window_.showWindow(); }
    void makeKeyAndOrderFront() override { window_.makeKeyAndOrderFront(); }
    void orderOut() override { window_.orderOut(); }
    void close() override { window_.close(); }

protected:
    // Null once the window has gone.
    Controller* controller() const { return controller_; }

private:
    QPointer<Controller> controller_;
    WidgetWindow window_;
};

} // namespace veltrane
