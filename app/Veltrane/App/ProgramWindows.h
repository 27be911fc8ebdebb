#pragma once

namespace veltrane {

class WindowRegistry;

// The program's one window registry, made on first use and kept for the
// program's life; the window makers are registered on it at start-up and it
// is handed to whoever opens windows.
WindowRegistry& programWindows();

// Whether a window of the program is on screen, menus and popups aside: a
// reopen then brings nothing else forward.
bool hasShownWindows();

} // namespace veltrane
