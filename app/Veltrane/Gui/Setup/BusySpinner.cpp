/*
 * Draws an indeterminate busy spinner: a faint full ring with a brighter 100° arc. A 60 ms timer
 * turns the arc 30° per tick, a full turn every 720 ms, and runs only while the spinner is shown.
 */
#include "Veltrane/Gui/Setup/BusySpinner.h"

#include <QPainter>
#include <QTimer>

namespace veltrane {

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(size, size);
    timer_->setInterval(60);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, width() / 8.0);
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.2);
    painter.setPen(QPen(colour, pen));
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.drawEllipse(ring);
    colour.setAlphaF(0.75);
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree and run counter-clockwise, so the negated angle_
    // turns the arc clockwise.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

} // namespace veltrane
