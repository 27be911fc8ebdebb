#pragma once

namespace veltrane {

class WindowRegistry;

// The program's one window registry, made on first use and kept for the
// program's life; the window makers are registered on it at start-up and it
// is handed to whoever opens windows.
WindowRegistry& programWindows();

} // namespace veltrane
