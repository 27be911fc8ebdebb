#include "Veltrane/Gui/Calls/CallWindows.h"

#include "Veltrane/Gui/Calls/CallPillView.h"
#include "Veltrane/Gui/Calls/QuickDialerView.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace veltrane {

CallManager::WindowMakers callWindowMakers(UserDefaults& defaults, std::function<CallManager*()> manager) {
    CallManager::WindowMakers makers;
    makers.makePanel = [](CallModel& model) -> QWidget* { return CallPillView::makePanel(model); };
    makers.makeDialer = [&defaults, manager](std::function<void()> onDismiss) -> QWidget* {
        QuickDialerView::Environment env;
        env.defaults = &defaults;
        env.dial = [manager](const QString& number, bool speakerphone) {
            if (CallManager* calls = manager()) calls->dial(number, speakerphone);
        };
        env.playSound = [manager](const QString& name) {
            if (CallManager* calls = manager()) calls->playSystemSound(name);
        };
        return new QuickDialerView(std::move(env), std::move(onDismiss));
    };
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
