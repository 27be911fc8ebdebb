// Revealing a capture: through the file manager's D-Bus service on a private
// session bus, or the folder when there is none.
#include "Support/PrivateDbus.h"
#include "Support/RunTask.h"
#include "Veltrane/Platform/FileManagerReveal.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

// The file manager's side of org.freedesktop.FileManager1.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // The URI list of each `ShowItems` call, in the order the calls arrived.
    QList<QStringList> shown;
public slots:
    // The name and arguments match the interface method, so `ExportAllSlots` exposes this slot as
    // `ShowItems`. The startup id is ignored.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

TEST(FileManagerReveal, ShowsTheFileThroughTheServiceElseOpensItsFolder) {
    PrivateDbus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon: " << bus.error().toStdString();
    QList<QUrl> opened;
    // Replaces the folder opener so that no real folder opens; each folder asked for is recorded
    // instead.
    FileManagerReveal::setFolderOpener([&](const QUrl& folder) { opened << folder; });

    // No file manager on the bus: the folder opens.
    QDBusConnection app = bus.connect(QStringLiteral("app"));
    // Nothing owns `org.freedesktop.FileManager1` on this bus yet, so `reveal` falls back to
    // opening the file's parent folder.
    FileManagerReveal::reveal(QStringLiteral("/tmp/Sarnolt/Pixel/Screenshot-1.png"), app);
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/Sarnolt/Pixel"))});

    // A second connection on the same private bus plays the file manager, separate from the app's
    // connection.
    QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
    FakeFileManager manager;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    FileManagerReveal::reveal(QStringLiteral("/tmp/Sarnolt/Pixel/Screenshot-2.png"), app);
    ASSERT_TRUE(processEventsUntil([&] { return !manager.shown.isEmpty(); }));
    // The service receives the path as a single file URL.
    EXPECT_EQ(manager.shown.first(), QStringList{QStringLiteral("file:///tmp/Sarnolt/Pixel/Screenshot-2.png")});
    EXPECT_EQ(opened.size(), 1) << "the service showed it: no folder opens";
    // Resets the opener to a no-op, so the lambda that captures the local `opened` is not called
    // once the test has returned.
    FileManagerReveal::setFolderOpener([](const QUrl&) {});
}

} // namespace
} // namespace veltrane::test

#include "RevealTests.moc"
