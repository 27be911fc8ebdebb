/*
 * Draws one round title button at a fixed diameter, with a fill chosen by its kind and darkened
 * while pressed; the kind's sign is drawn on top only while the pointer is over it. Enter and
 * leave events flip the hover flag and ask for a repaint, and paintEvent reads that flag.
 */
#include "Veltrane/Gui/Mirror/WindowButton.h"

#include <QPainter>

namespace veltrane {

// The size is fixed at diameter by diameter, and the button never takes focus, so a click leaves
// keyboard focus where it was.
WindowButton::WindowButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setFixedSize(diameter, diameter);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void WindowButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill;
    switch (kind_) {
    case Kind::close: fill = QColor(0xFF, 0x5F, 0x57); break;
    case Kind::minimize: fill = QColor(0xFE, 0xBC, 0x2E); break;
    case Kind::zoom: fill = QColor(0x28, 0xC8, 0x40); break;
    }
    // darker(120) divides the colour's brightness by 1.2 while the button is held down.
    if (isDown()) fill = fill.darker(120);
    // Moving half a pixel in on each side keeps the outline inside the widget rather than clipped
    // at its edge.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(fill.darker(130), 0.8));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    // The sign shows while the pointer is over the button, as people expect.
    if (!hovered_) return;
    painter.setPen(QPen(QColor(0, 0, 0, 150), 1.3, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = circle.center();
    // With a diameter of 14 this is 3.08 px, so each stroke spans about 6.2 px through the centre.
    const double r = diameter * 0.22;
    switch (kind_) {
    case Kind::close:
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        break;
    case Kind::minimize: painter.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0)); break;
    case Kind::zoom:
        painter.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0));
        painter.drawLine(c + QPointF(0, -r), c + QPointF(0, r));
        break;
    }
}

} // namespace veltrane
