/*
 * Reveals a file by sending an asynchronous ShowItems call to the file manager service on the
 * session bus. Without a bus connection, or when the call returns an error, it opens the file's
 * folder instead. A file-level string records which way the last reveal took.
 */
#include "Veltrane/Platform/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace veltrane {

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
// Empty until the first reveal; shared by every reveal.
QString route;

void openFolder(const QString& path) {
    route = QStringLiteral("folder");
    // absolutePath gives the folder holding the file: "/home/u/a.txt" opens "/home/u".
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

QString FileManagerReveal::lastRoute() { return route; }

void FileManagerReveal::reveal(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       fileManagerService, QStringLiteral("ShowItems"));
    // The call takes a list of file URLs and a startup id, sent here as an empty string.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Set before any reply arrives, so it reads "service" until a failed call switches it to
    // "folder".
    route = QStringLiteral("service");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The path is captured by value because the reply comes after reveal has returned; the
    // parentless watcher deletes itself once finished.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher* w) {
        if (w->isError()) openFolder(path);
        w->deleteLater();
    });
}

} // namespace veltrane
