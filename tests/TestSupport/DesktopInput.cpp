/*
 * Injects wheel, key and mouse events into a widget's top-level window through
 * QWindowSystemInterface, then flushes the queue and processes events, so each call returns after
 * delivery. Positions are given in the widget's own coordinates and mapped to the top-level window
 * for the local point and to the screen for the global one. Every input function does nothing
 * while the window has no native handle. ScreenSize swaps the primary screen's geometry for its
 * lifetime and restores the saved geometry in its destructor.
 */
#include "TestSupport/DesktopInput.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace veltrane::test {

void turnWheel(QWidget* widget, QPoint angleDelta, QPoint at) {
    // (-1, -1) stands for the centre. For example, a 200x100 widget has the rect (0, 0, 200, 100),
    // whose center() is (99, 49).
    if (at == QPoint(-1, -1)) at = widget->rect().center();
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    if (!window) return;
    const QPointF local = widget->mapTo(top, at);
    QWindowSystemInterface::handleWheelEvent(window, local, widget->mapToGlobal(QPointF(at)), QPoint(), angleDelta);
    // The flush hands the queued window-system event to QGuiApplication. processEvents then
    // delivers anything posted as a result.
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

void pressKey(QWidget* widget, Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers) {
    QWindow* window = widget->window()->windowHandle();
    if (!window) return;
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

void click(QWidget* widget, QPoint at) {
    if (at == QPoint(-1, -1)) at = widget->rect().center();
    QWidget* top = widget->window();
    QWindow* window = top->windowHandle();
    if (!window) return;
    const QPointF local = widget->mapTo(top, at);
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    // In the release, no buttons are held any more, and LeftButton is given as the button that
    // changed.
    QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                                             QEvent::MouseButtonRelease);
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        const QChar upper = c.toUpper();
        // Qt's letter keys use the upper-case code, so 'a' becomes Key_A with no modifier and 'A'
        // becomes Key_A with Shift. Characters outside ASCII are sent as Key_unknown, with the
        // character as the text.
        const auto key = upper.unicode() < 0x80 ? Qt::Key(upper.unicode()) : Qt::Key_unknown;
        pressKey(widget, key, QString(c), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
    }
}

ScreenSize::ScreenSize(QRect geometry, QRect available) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // The current geometry is saved before the change so the destructor can put it back.
    geometry_ = screen->geometry();
    available_ = screen->availableGeometry();
    QWindowSystemInterface::handleScreenGeometryChange(screen, geometry, available);
    QCoreApplication::processEvents();
}

ScreenSize::~ScreenSize() {
    QWindowSystemInterface::handleScreenGeometryChange(QGuiApplication::primaryScreen(), geometry_, available_);
    QCoreApplication::processEvents();
}

} // namespace veltrane::test
