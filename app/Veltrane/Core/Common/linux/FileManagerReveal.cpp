#include "Veltrane/Core/Common/linux/FileManagerReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace veltrane {

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

FileManagerReveal::FolderOpener& folderOpener() {
    static FileManagerReveal::FolderOpener opener = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
    return opener;
}

void openFolder(const QString& path) { folderOpener()(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); }

} // namespace

void FileManagerReveal::setFolderOpener(FolderOpener opener) { folderOpener() = std::move(opener); }

void FileManagerReveal::reveal(const QString& path) { reveal(path, QDBusConnection::sessionBus()); }

void FileManagerReveal::reveal(const QString& path, QDBusConnection bus) {
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // No file manager on the bus answers with an error: the folder opens.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher* w) {
        if (w->isError()) openFolder(path);
        w->deleteLater();
    });
}

} // namespace veltrane
