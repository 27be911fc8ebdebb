#pragma once

#include "Veltrane/Core/Common/WindowKind.h"

#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QString>

namespace veltrane {

class ADBClient;
struct Device;

// What a window maker is asked for: the kind, the phone key it is kept under
// (a serial, "serial|package" for an app window, empty for the single
// windows) and what the kind's window is made from. The pointers are only
// read during the making.
struct WindowRequest {
    WindowKind kind = WindowKind::setup;
    QString phone{};
    // The mirror window's and the app launcher's phone name; an app window's
    // app label.
    QString title{};
    // An app window's phone serial, zoom key ("desktop" for the phone's
    // desktop) and density.
    QString serial{};
    QString zoomKey{};
    int dpi = 0;
    // The phone of a files or logcat window.
    const Device* device = nullptr;
    // The camera window's adb and mirror-server files.
    const ADBClient* adb = nullptr;
    const ScrcpyServerLauncher::Resources* resources = nullptr;
};

} // namespace veltrane
