#pragma once

class QWidget;

namespace veltrane {

// A window the session coordinator keeps but does not stream into: the
// waiting window, and the files, logcat and camera windows of a phone.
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
};

} // namespace veltrane
