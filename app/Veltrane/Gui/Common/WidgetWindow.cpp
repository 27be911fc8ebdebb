/*
 * Wraps a widget that it watches but does not own, and reaches it through a QPointer, so each
 * window call does nothing once the widget is gone. Both a close and a destruction end in
 * notifyClosed.
 */
#include "Veltrane/Gui/Common/WidgetWindow.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace veltrane {

WidgetWindow::WidgetWindow(QWidget* widget) : widget_(widget) {
    if (!widget) return;
    widget->installEventFilter(this);
    // A widget destroyed without a Close event is still reported closed.
    connect(widget, &QObject::destroyed, this, [this] { notifyClosed(); });
}

WidgetWindow::~WidgetWindow() {
    if (widget_) widget_->removeEventFilter(this);
}

QWidget* WidgetWindow::window() const { return widget_; }

void WidgetWindow::showWindow() { makeKeyAndOrderFront(); }

void WidgetWindow::makeKeyAndOrderFront() {
    if (!widget_) return;
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void WidgetWindow::orderOut() {
    if (widget_) widget_->hide();
}

void WidgetWindow::close() {
    if (widget_) widget_->close();
}

bool WidgetWindow::eventFilter(QObject* watched, QEvent* event) {
    // The widget may refuse the close: it counts once it has gone off screen.
    if (watched == widget_ && event->type() == QEvent::Close) {
        // Checked one event-loop turn later, when the close has been accepted or refused.
        QTimer::singleShot(0, this, [this] {
            if (!widget_ || !widget_->isVisible()) notifyClosed();
        });
    }
    return QObject::eventFilter(watched, event);
}

} // namespace veltrane
