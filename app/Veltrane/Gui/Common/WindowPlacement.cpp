/*
 * Places top-level windows within a screen's available area, counting their frames: move() and
 * pos() take the frame's top-left corner, while resize() and size() take the content. Each call
 * therefore grows the content size by frameMargins before it places anything. fittedSize bounds
 * the size and keptWithin slides the frame into the area, and the public calls combine these with
 * screenFor.
 */
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace veltrane {

namespace {

// `wanted`, no larger than `area` less the frame, within the window's own limits.
QSize fittedSize(const QWidget& window, QSize wanted, const QRect& area, const QMargins& frame) {
    // The minimum is applied after the screen bound, so a window whose minimum is larger than the
    // area keeps its minimum, and the maximum, applied last, wins over both. Example: a wanted
    // 1200×900 on a 1024×576 area with the assumed frame becomes at most 1016×536.
    return wanted.boundedTo(area.size().shrunkBy(frame))
        .expandedTo(window.minimumSize().expandedTo(window.minimumSizeHint()))
        .boundedTo(window.maximumSize());
}

} // namespace

int WindowPlacement::titleTextWidth(const QWidget& window) {
    QString shown = window.windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    // A title "Setup" and a program "App" measure "Setup — App"; an empty title measures the
    // program's name alone.
    if (!program.isEmpty()) shown = shown.isEmpty() ? program : shown + QStringLiteral(" \u2014 ") + program;
    QFont bold = window.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(shown);
}

QScreen* WindowPlacement::screenFor(const QWidget* from) {
    QScreen* screen = from && from->isVisible() ? from->screen() : nullptr;
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen;
}

QMargins WindowPlacement::frameMargins(const QWidget& window) {
    if (!window.isVisible()) return assumedFrame;
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    // Each margin is the gap between the frame and the content rectangle; on the right and bottom
    // both sides use right() and bottom(), so the off-by-one cancels out.
    const QMargins own(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                       frame.bottom() - inner.bottom());
    // A window manager that has not framed the window yet reports none.
    return own.top() > 0 ? own : assumedFrame;
}

QRect WindowPlacement::keptWithin(const QRect& frame, const QRect& area) {
    // min pulls the frame left until its right edge fits (right() + 1 is the first column past the
    // area), and max then pushes it back to the left edge, so a frame wider than the area keeps
    // its left edge on it. Example: in an area spanning 0..1023, a frame at x 900 that is 300 wide
    // moves to x 724.
    const int x = std::max(std::min(frame.left(), area.right() + 1 - frame.width()), area.left());
    const int y = std::max(std::min(frame.top(), area.bottom() + 1 - frame.height()), area.top());
    return QRect(QPoint(x, y), frame.size());
}

void WindowPlacement::centreOnScreenOf(QWidget& window, const QWidget* from) {
    fitOnScreenOf(window, window.size(), from);
}

QSize WindowPlacement::roomOnScreenOf(const QWidget& window, const QWidget* from) {
    const QScreen* screen = screenFor(from);
    return screen ? screen->availableGeometry().size().shrunkBy(frameMargins(window)) : QSize();
}

void WindowPlacement::restore(QWidget& window, QPoint frameTopLeft, QSize size) {
    QScreen* screen = QGuiApplication::screenAt(frameTopLeft);
    // A place whose corner is off every screen may still have its far corner on one.
    if (!screen) screen = QGuiApplication::screenAt(frameTopLeft + QPoint(size.width(), size.height()));
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without any screen, the remembered place is applied as it stands.
    if (!screen) {
        window.resize(size);
        window.move(frameTopLeft);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameMargins(window);
    const QSize fitted = fittedSize(window, size, area, frame);
    if (fitted != window.size()) window.resize(fitted);
    // The frame is kept within the area, not just the content, so the title bar stays on the
    // screen.
    window.move(keptWithin(QRect(frameTopLeft, fitted.grownBy(frame)), area).topLeft());
}

void WindowPlacement::placeBeside(QWidget& window, const QWidget& other) {
    const QScreen* screen = other.screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // move() and pos() are the frame's top-left corner.
    const QMargins frame = window.windowFlags() & Qt::FramelessWindowHint ? QMargins() : frameMargins(window);
    const QRect outer(window.pos(), window.size().grownBy(frame));
    const QRect taken = other.geometry().marginsAdded(frameMargins(other));
    // Windows that do not overlap stay where they are.
    if (!outer.intersects(taken)) return;
    // A 12-px gap is tried first, on the right and then on the left, and after that the two sides
    // touching. The first x whose whole frame fits wins. Example: with `other`'s frame ending at
    // column 999, the right side with the gap is x 1012.
    for (const int gap : {12, 0}) {
        const int right = taken.right() + 1 + gap;
        const int left = taken.left() - gap - outer.width();
        for (const int x : {right, left}) {
            if (x < area.left() || x + outer.width() > area.right() + 1) continue;
            window.move(keptWithin(QRect(QPoint(x, outer.y()), outer.size()), area).topLeft());
            return;
        }
    }
    // Room on neither side: against the screen's edge on the roomier side,
    // where it covers as little of the other window as it can.
    const int roomRight = area.right() - taken.right();
    // Example: in an area spanning 0..1919 with `other` at 400..1399, the room is 520 on the right
    // and 400 on the left, so the window goes against the right edge.
    const int roomLeft = taken.left() - area.left();
    const int x = roomRight >= roomLeft ? area.right() + 1 - outer.width() : area.left();
    window.move(keptWithin(QRect(QPoint(x, outer.y()), outer.size()), area).topLeft());
}

void WindowPlacement::fitOnScreenOf(QWidget& window, QSize wanted, const QWidget* from) {
    QScreen* screen = screenFor(from);
    // Without a screen, only the size is applied.
    if (!screen) {
        window.resize(wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameMargins(window);
    const QSize size = fittedSize(window, wanted, area, frame);
    if (size != window.size()) window.resize(size);
    // move() places the frame: its title bar's top-left corner.
    const QSize outer = size.grownBy(frame);
    // Example: an area of 1920×1050 at 0,30 and an outer size of 808×640 give the corner 556,235.
    const QRect centred(QPoint(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2),
                        outer);
    // keptWithin still matters here: a window whose minimum size is larger than the area comes out
    // larger than it, and its corner is then kept on the area.
    window.move(keptWithin(centred, area).topLeft());
}

} // namespace veltrane
