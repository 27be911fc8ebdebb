#include "Veltrane/Gui/Calls/CallWindows.h"

#include "Veltrane/Gui/Calls/CallPillView.h"
#include "Veltrane/Gui/Calls/QuickDialerView.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace veltrane {

CallManager::WindowMakers callWindowMakers() {
    CallManager::WindowMakers makers;
    makers.makePanel = [](CallModel& model) -> QWidget* { return CallPillView::makePanel(model); };
    makers.makeDialer = [](std::function<void()> onDismiss) -> QWidget* { return new QuickDialerView(std::move(onDismiss)); };
    makers.placementArea = []() -> QRect {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->inherits("veltrane::MirrorWindowController") && window->screen())
                return window->screen()->availableGeometry();
        }
        if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
        return QRect();
    };
    return makers;
}

} // namespace veltrane
