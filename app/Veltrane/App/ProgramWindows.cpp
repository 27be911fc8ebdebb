/*
 * Holds the program's one window registry, built on first call and shared by every caller, and
 * tells whether any visible top-level window other than a popup or tooltip is showing.
 */
#include "Veltrane/App/ProgramWindows.h"

#include "Veltrane/Core/Common/WindowRegistry.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace veltrane {

WindowRegistry& programWindows() {
    static WindowRegistry registry;
    return registry;
}

bool hasShownWindows() {
    // One list: each call makes a new one.
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget* w) {
        return w->isVisible() && w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip;
    });
}

} // namespace veltrane
