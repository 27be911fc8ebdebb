#pragma once

#include <QString>

namespace veltrane {

// The kinds of window the program opens through its window registry: the
// single windows (setup, pairing, waiting) and the windows each phone may
// have one of (mirror, files, logcat, camera, an app or its desktop, the app
// launcher).
enum class WindowKind { setup, pairing, waiting, mirror, files, logcat, camera, appWindow, appLauncher };

// The kind's stable id; the single windows keep the ids they always had
// ("sarnolt.setup", "sarnolt.pairing").
QString windowKindId(WindowKind kind);

} // namespace veltrane
