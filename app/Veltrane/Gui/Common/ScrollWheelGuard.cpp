#include "Veltrane/Gui/Common/ScrollWheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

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
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->hasFocus() || !isValueBox(widget)) return false;
        QAbstractScrollArea* area = guardedArea(widget);
        if (!area) return false;
        // The pane's own scroll bar turns instead.
        QCoreApplication::sendEvent(area->verticalScrollBar(), event);
        return true;
    }

private:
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
