#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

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

// One key pressed and let go in `widget`'s window, which must be shown; the
// key goes where the window sends it (its focus widget). `text` is what the
// key types. Returns once the event loop has delivered it.
void pressKey(QWidget* widget, Qt::Key key, const QString& text = QString(),
              Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Each character of `text` typed as a key of its own.
void typeText(QWidget* widget, const QString& text);

// The primary screen at another size for as long as this lives, as when the
// desktop's resolution changes; the size it had comes back after.
class ScreenSize {
public:
    ScreenSize(QRect geometry, QRect available);
    ~ScreenSize();
    ScreenSize(const ScreenSize&) = delete;
    ScreenSize& operator=(const ScreenSize&) = delete;

private:
    QRect geometry_;
    QRect available_;
};

// A left click at `at` in `widget`, its centre by default: a press and a
// release in its window, which hands them to whatever is shown there.
void click(QWidget* widget, QPoint at = QPoint(-1, -1));

} // namespace veltrane::test
