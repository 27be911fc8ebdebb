#pragma once

#include <functional>

class QWidget;

namespace veltrane {

// A window the session coordinator keeps: the waiting window, a phone's
// mirror window, and its files, logcat, camera and app windows.
// Main thread only.
class WindowHandle {
public:
    virtual ~WindowHandle();

    // The top-level window; null when there is none.
    virtual QWidget* window() const = 0;
    bool hasWindow() const { return window() != nullptr; }
    // On screen, key and front.
    virtual void showWindow() = 0;
    // Brought forward with the keyboard focus.
    virtual void makeKeyAndOrderFront() = 0;
    // Taken off screen without closing.
    virtual void orderOut() = 0;
    // Closes the window for good.
    virtual void close() = 0;

    // Set by whoever keeps the window. The window calls it (through
    // notifyClosed()) once it has closed, by its user or through close(), so
    // the keeper can forget it without watching the widget.
    std::function<void()> onWindowClosed;
    // Runs onWindowClosed once; later calls do nothing.
    void notifyClosed();
};

} // namespace veltrane
