#include "Veltrane/Gui/Common/ScrollWheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

namespace veltrane {

namespace {

const char* const guardedProperty = "scrollWheelGuarded";

// One filter for the whole program: boxes come and go as panes rebuild, and
// the filter finds their scroll area when the wheel turns.
class Filter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        // The desktop's wheel reaches the window first. Qt then hands it to
        // the widget under the pointer and, when that widget takes the focus
        // from the wheel (value boxes do), gives it the focus before any
        // filter sees the event there: a box only passed over must be caught
        // here, while its focus is still what a click or Tab made it.
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            QWidget* box = valueBoxAt(window, wheel->position().toPoint());
            return box && scrollPaneInstead(box, *wheel);
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && isValueBox(widget) && scrollPaneInstead(widget, *wheel);
    }

private:
    // The pane's own scroll bar turns instead, unless the box has the focus.
    static bool scrollPaneInstead(QWidget* box, const QWheelEvent& wheel) {
        if (box->hasFocus()) return false;
        QAbstractScrollArea* area = guardedArea(box);
        if (!area) return false;
        QWheelEvent turned(wheel.position(), wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(),
                           wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted());
        QCoreApplication::sendEvent(area->verticalScrollBar(), &turned);
        return true;
    }
    // The value box, if any, that the widget window would hand the wheel to.
    static QWidget* valueBoxAt(QWindow* window, QPoint at) {
        QWidget* root = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window) root = top;
        // A popup (an open combo box list) keeps its wheel.
        if (!root || QApplication::activePopupWidget()) return nullptr;
        for (QWidget* under = root->childAt(at); under && under != root; under = under->parentWidget())
            if (isValueBox(under)) return under;
        return nullptr;
    }
    static bool isValueBox(const QWidget* widget) {
        // A scroll bar is a slider too: it keeps its wheel.
        if (qobject_cast<const QScrollBar*>(widget)) return false;
        return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
               || qobject_cast<const QAbstractSlider*>(widget);
    }
    static QAbstractScrollArea* guardedArea(QWidget* widget) {
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(up);
            if (area && area->property(guardedProperty).toBool()) return area;
            if (up->isWindow()) break;
        }
        return nullptr;
    }
};

} // namespace

void ScrollWheelGuard::guard(QAbstractScrollArea& area) {
    area.setProperty(guardedProperty, true);
    static QPointer<Filter> filter;
    if (!filter && qApp) {
        filter = new Filter(qApp);
        qApp->installEventFilter(filter);
    }
}

} // namespace veltrane
