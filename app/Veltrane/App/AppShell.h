#pragma once

namespace veltrane {

// The tray program: the application, its delegate, the single-instance
// hand-off, the tray icon and panel, the Settings window, the URL scheme and
// the one quit path. Returns the process's exit status.
int runProgram(int argc, char** argv);

} // namespace veltrane
