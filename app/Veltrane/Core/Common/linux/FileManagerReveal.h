#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace veltrane {

// Shows a file in the desktop's file manager, selected: through the
// freedesktop FileManager1 service on the session bus, or, without one (or
// when it fails), by opening the file's folder.
struct FileManagerReveal {
    static void reveal(const QString& path);
    static void reveal(const QString& path, QDBusConnection bus);
    // Opens a folder as a reveal without the service does.
    static void openFolder(const QString& folder);

    // How folders are opened: `xdg-open <folder>` (the desktop's default
    // handler through Qt when xdg-open cannot start) unless replaced; an
    // empty opener puts that back.
    using FolderOpener = std::function<void(const QUrl& folder)>;
    static void setFolderOpener(FolderOpener opener);
};

} // namespace veltrane
