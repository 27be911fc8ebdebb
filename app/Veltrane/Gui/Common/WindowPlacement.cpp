#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace veltrane {

void WindowPlacement::centreOnScreenOf(QWidget& window, const QWidget* from) {
    QScreen* screen = from && from->isVisible() ? from->screen() : nullptr;
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame is known only once shown; the content's size stands in for it.
    const QSize size = window.frameGeometry().size().expandedTo(window.size());
    // A window taller or wider than the screen keeps its title bar on it.
    const QPoint centred = area.center() - QPoint(size.width() / 2, size.height() / 2);
    window.move(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
}

} // namespace veltrane
