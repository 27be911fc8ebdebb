#pragma once

class QWidget;

namespace veltrane {

// Where a new top-level window goes when the desktop would otherwise put it
// in a corner.
struct WindowPlacement {
    // Centres `window` on the screen of `from` (the window it was opened
    // from); without one, on the screen under the pointer, else the primary.
    static void centreOnScreenOf(QWidget& window, const QWidget* from);
};

} // namespace veltrane
