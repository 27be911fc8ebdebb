#pragma once

class QWidget;

namespace veltrane {

// Keeps a top-level window on every virtual desktop. On X11 a window not yet
// mapped gets _NET_WM_STATE_STICKY in its _NET_WM_STATE property and
// _NET_WM_DESKTOP 0xFFFFFFFF ("all desktops"), which the window manager reads
// when it maps the window; a mapped window asks the window manager with the
// matching client messages to the root window. Elsewhere (Wayland, offscreen)
// nothing happens: returns false, as it does for a null or child widget.
struct AllDesktops {
    static bool keep(QWidget* window);
};

} // namespace veltrane
