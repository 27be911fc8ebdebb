/*
 * Shows a file selected in the desktop's file manager. reveal sends an asynchronous ShowItems call
 * to the FileManager1 service on the given bus. When the bus is not connected, or the call comes
 * back as an error, it opens the file's parent folder instead. Every folder is opened through one
 * process-wide opener, which is xdg-open by default; setFolderOpener swaps that opener, and
 * openFolder calls it directly.
 */
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"

#include <QDBusMessage>
#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

namespace veltrane {

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

void openWithXdgOpen(const QUrl& folder) {
    // startDetached only reports whether xdg-open could start. An xdg-open that starts and then
    // fails does not fall back to QDesktopServices.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {folder.toLocalFile()})) QDesktopServices::openUrl(folder);
}

FileManagerReveal::FolderOpener& folderOpener() {
    // A function-local static, so the default opener exists on first use, even before any
    // setFolderOpener call.
    static FileManagerReveal::FolderOpener opener = &openWithXdgOpen;
    return opener;
}

// absolutePath gives the folder that holds the file, e.g. "/tmp/a/b.txt" opens "/tmp/a".
void openParentFolder(const QString& path) { folderOpener()(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); }

} // namespace

void FileManagerReveal::setFolderOpener(FolderOpener opener) {
    // An empty std::function restores the xdg-open opener, so calling folderOpener() never hits an
    // empty function.
    folderOpener() = opener ? std::move(opener) : FolderOpener(&openWithXdgOpen);
}

void FileManagerReveal::openFolder(const QString& folder) { folderOpener()(QUrl::fromLocalFile(folder)); }

void FileManagerReveal::reveal(const QString& path) { reveal(path, QDBusConnection::sessionBus()); }

void FileManagerReveal::reveal(const QString& path, QDBusConnection bus) {
    if (!bus.isConnected()) {
        openParentFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the list holds just this one URI and
    // the id is left empty.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // No file manager on the bus answers with an error: the folder opens.
    // The application keeps the watcher, so one still waiting when the
    // program ends goes with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher* w) {
        if (w->isError()) openParentFolder(path);
        w->deleteLater();
    });
}

} // namespace veltrane
