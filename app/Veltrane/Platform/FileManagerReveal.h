#pragma once

#include <QString>

namespace veltrane {

// Shows a file in the desktop's file manager, selected: through the
// freedesktop FileManager1 service on the session bus, or, without one (or
// when it fails), by opening the file's folder.
struct FileManagerReveal {
    static void reveal(const QString& path);
    // How the last reveal went: "service" or "folder" (for tests).
    static QString lastRoute();
};

} // namespace veltrane
