#pragma once

#include <QPoint>

class QWidget;

namespace veltrane::test {

// Input as the desktop's window system delivers it: through Qt's platform
// layer and the event loop, as a spontaneous event, so Qt does for it what it
// does for real input (the widget under the pointer may take the focus from
// the wheel) before any event filter or widget sees it. A plain sendEvent()
// skips all of that.

// One wheel notch (or `angleDelta`) at `at` in `widget`, its centre by
// default; returns once the event loop has delivered it.
void turnWheel(QWidget* widget, QPoint angleDelta = QPoint(0, -120), QPoint at = QPoint(-1, -1));

// A left click at `at` in `widget`, its centre by default: a press and a
// release in its window, which hands them to whatever is shown there.
void click(QWidget* widget, QPoint at = QPoint(-1, -1));

} // namespace veltrane::test
