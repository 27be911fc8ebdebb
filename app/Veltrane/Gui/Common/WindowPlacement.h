#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>

class QRect;
class QScreen;
class QWidget;

namespace veltrane {

// Where a new top-level window goes and how large it may be: within the
// available area of its screen (without panels and docks), title bar included.
struct WindowPlacement {
    // What a window manager puts around a window (a title bar above, thin
    // borders), assumed until the window is shown and its own is known.
    static constexpr QMargins assumedFrame{4, 36, 4, 4};
    // The least available area every window is made for: a 1024×600 screen
    // with a 24-px panel.
    static constexpr QSize smallestArea{1024, 576};

    // Centres `window` on the screen of `from` (the window it was opened
    // from); without one, on the screen under the pointer, else the primary.
    // The frame stays within the available area, its title bar on it.
    static void centreOnScreenOf(QWidget& window, const QWidget* from);
    // As centreOnScreenOf, at `wanted` or less: no larger than the available
    // area less the frame, and no smaller than the window's minimum size.
    static void fitOnScreenOf(QWidget& window, QSize wanted, const QWidget* from);
    // The largest content size `window` can have on the screen it opens on
    // (see fitOnScreenOf): the available area less its frame.
    static QSize roomOnScreenOf(const QWidget& window, const QWidget* from);
    // A remembered place: the frame's top-left corner and the content's
    // size, on the screen it touches (else the primary), made smaller and
    // moved where it would reach out of that screen's available area.
    static void restore(QWidget& window, QPoint frameTopLeft, QSize size);
    // `frame` (a frame's rectangle: title bar and borders included) moved
    // the least distance into `area`; a frame larger than the area keeps its
    // top-left corner on it.
    static QRect keptWithin(const QRect& frame, const QRect& area);
    // `window` moved off `other` where their frames overlap: beside it, to
    // its right or else to its left, where the available area of `other`'s
    // screen has room for the whole frame; where neither side has, against
    // the screen's edge on the roomier side, covering as little as it can.
    static void placeBeside(QWidget& window, const QWidget& other);

    // What a title bar shows beside its title: the window's icon and the
    // minimise, maximise and close buttons.
    static constexpr int titleBarControls = 100;
    // The width of `window`'s title as its title bar writes it, bold and with
    // the program's name ("title — program", as Qt hands it on).
    static int titleTextWidth(const QWidget& window);
    // The least width at which the title bar shows that title whole.
    static int titleBarWidth(const QWidget& window) { return titleTextWidth(window) + titleBarControls; }

    // The screen `window` opens on: that of `from` when shown, else the one
    // under the pointer, else the primary.
    static QScreen* screenFor(const QWidget* from);
    // The margins of `window`'s frame: its own once shown, else assumedFrame.
    static QMargins frameMargins(const QWidget& window);
};

} // namespace veltrane
