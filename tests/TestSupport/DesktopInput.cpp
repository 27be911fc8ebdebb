#include "TestSupport/DesktopInput.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace veltrane::test {

void turnWheel(QWidget* widget, QPoint angleDelta, QPoint at) {
    if (at == QPoint(-1, -1)) at = widget->rect().center();
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    if (!window) return;
    const QPointF local = widget->mapTo(top, at);
    QWindowSystemInterface::handleWheelEvent(window, local, widget->mapToGlobal(QPointF(at)), QPoint(), angleDelta);
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

} // namespace veltrane::test
