// The window's desktop services on a private bus: revealing a capture through
// the file manager's service (or its folder), and logind's idle inhibitor.
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/StandInExecutable.h"
#include "TestSupport/TestEnvironment.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/LogCapture.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Common/linux/LogindActivityInhibitor.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTemporaryDir>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

// The file manager's side of org.freedesktop.FileManager1.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Each ShowItems call appends its whole URI list as one entry, so shown.first() holds the URIs
    // of the first reveal that reached the service.
    QList<QStringList> shown;
public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        // The startup id is accepted so the slot matches the method's signature, but nothing in
        // the test looks at it.
        Q_UNUSED(startupId);
        shown << uris;
    }
};

TEST(FileManagerReveal, ShowsTheFileThroughTheServiceElseOpensItsFolder) {
    PrivateDbus bus;
    // Where no dbus-daemon can be started, the test is skipped rather than failed, and error()
    // supplies the reason in the skip message.
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon: " << bus.error().toStdString();
    QList<QUrl> opened;
    // The opener records folders instead of opening them; it captures opened by reference, which
    // is why the test ends by swapping in a no-op before opened goes out of scope.
    FileManagerReveal::setFolderOpener([&](const QUrl& folder) { opened << folder; });

    // No file manager on the bus: the folder opens.
    QDBusConnection app = bus.connect(QStringLiteral("app"));
    // No connection owns org.freedesktop.FileManager1 yet, so reveal falls back to the opener with
    // the parent folder: /tmp/Sarnolt/Pixel/Screenshot-1.png yields /tmp/Sarnolt/Pixel.
    FileManagerReveal::reveal(QStringLiteral("/tmp/Sarnolt/Pixel/Screenshot-1.png"), app);
    // The fallback arrives through the event loop, so events are pumped until the opener has run.
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/Sarnolt/Pixel"))});

    // The service lives on its own connection, so to the app connection it is a separate peer on
    // the bus.
    QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
    FakeFileManager manager;
    // Both the name and the object are registered before the second reveal, so that call finds an
    // owner on the bus.
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    FileManagerReveal::reveal(QStringLiteral("/tmp/Sarnolt/Pixel/Screenshot-2.png"), app);
    ASSERT_TRUE(processEventsUntil([&] { return !manager.shown.isEmpty(); }));
    // The service gets the file's own URI, not its folder.
    EXPECT_EQ(manager.shown.first(), QStringList{QStringLiteral("file:///tmp/Sarnolt/Pixel/Screenshot-2.png")});
    // opened still holds only the folder from the first reveal.
    EXPECT_EQ(opened.size(), 1) << "the service showed it: no folder opens";
    FileManagerReveal::setFolderOpener([](const QUrl&) {});
}

TEST(FileManagerReveal, WithoutAFileManagerXdgOpenOpensTheFolder) {
    PrivateDbus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon: " << bus.error().toStdString();
    StandInExecutable xdgOpen(QStringLiteral("exit 0"), QStringLiteral("xdg-open"));
    ScopedEnvironmentVariable path("PATH", QFile::encodeName(xdgOpen.folder()) + ':' + qgetenv("PATH"));
    // An empty opener makes reveal and openFolder take the default road, which this test expects
    // to run xdg-open.
    FileManagerReveal::setFolderOpener({});
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Download 1.png"));

    // This fresh bus has no file manager, so the reveal falls back to xdg-open on the file's
    // folder, the temporary directory itself.
    FileManagerReveal::reveal(file, bus.connect(QStringLiteral("app")));
    ASSERT_TRUE(processEventsUntil([&] { return !xdgOpen.calls().isEmpty(); }));
    // The folder need not exist, and the space in its name stays inside one argument, as the
    // expected list shows.
    FileManagerReveal::openFolder(folder.filePath(QStringLiteral("Photo Stream")));
    ASSERT_TRUE(processEventsUntil([&] { return xdgOpen.calls().size() == 2; }));
    EXPECT_EQ(xdgOpen.calls(), (QList<QStringList>{{folder.path()}, {folder.filePath(QStringLiteral("Photo Stream"))}}));
    FileManagerReveal::setFolderOpener([](const QUrl&) {});
}

// A test that reveals a file or opens a link the way the program does, with
// no opener of its own, reaches the tests' stand-in: never the file manager
// or browser of the desktop the tests run on.
TEST(FileManagerReveal, ATestReachesOnlyTheStandInOfTheDesktop) {
    // This test uses the default connection rather than a private bus, so the call reaches
    // whatever opener the test environment provides.
    FileManagerReveal::setFolderOpener({});
    QTemporaryDir folder;
    // desktopOpenerCalls may already hold calls from earlier tests; only growth past before counts
    // as this test's call.
    const qsizetype before = desktopOpenerCalls().size();
    FileManagerReveal::reveal(folder.filePath(QStringLiteral("Download 1.png")));
    ASSERT_TRUE(processEventsUntil([&] { return desktopOpenerCalls().size() > before; }));
    EXPECT_EQ(desktopOpenerCalls().last(), QStringList{folder.path()});
    FileManagerReveal::setFolderOpener([](const QUrl&) {});
}

// logind's side of Inhibit: hands out the write end of a pipe whose read end
// the test keeps, so the test sees when the inhibitor is let go.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    FakeLogind() {
        int fds[2];
        // If pipe fails, readEnd stays -1 and writeEnd stays invalid, so Inhibit hands out an
        // invalid descriptor.
        if (::pipe(fds) == 0) {
            readEnd = fds[0];
            // QDBusUnixFileDescriptor keeps its own duplicate, so the raw write end can be closed
            // at once; from then on only held copies keep the pipe's writer open.
            writeEnd = QDBusUnixFileDescriptor(fds[1]);
            ::close(fds[1]);
        }
    }
    ~FakeLogind() override {
        if (readEnd >= 0) ::close(readEnd);
    }
    // The inhibitor is let go once no copy of the write end is open.
    bool released() const {
        pollfd p{readEnd, POLLIN, 0};
        // A zero timeout keeps poll from blocking: nothing readable means a write end is still
        // open.
        if (::poll(&p, 1, 0) <= 0) return false;
        char byte;
        // A read returning 0 is end of file, which a pipe reports only once every copy of its
        // write end is closed.
        return ::read(readEnd, &byte, 1) == 0;
    }
    // One entry per Inhibit call, its four arguments joined with '|'.
    QStringList calls;
    int readEnd = -1;
    QDBusUnixFileDescriptor writeEnd;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        calls << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        QDBusUnixFileDescriptor handed = writeEnd;
        // With its own copy dropped, the copy sent in the reply is the only open write end, so
        // released() follows the inhibitor alone.
        writeEnd = QDBusUnixFileDescriptor(); // logind keeps no copy
        return handed;
    }
};

TEST(LogindActivityInhibitor, HoldsAnIdleInhibitorWhileTheTokenLives) {
    PrivateDbus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon: " << bus.error().toStdString();
    QDBusConnection service = bus.connect(QStringLiteral("logind"));
    FakeLogind logind;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
    QDBusConnection app = bus.connect(QStringLiteral("app"));
    // The inhibitor obtains its connection through this function; returning the app connection
    // keeps its calls on the private bus.
    LogindActivityInhibitor inhibitor([app] { return app; });

    auto token = inhibitor.beginActivity(QStringLiteral("Active phone mirroring session"));
    ASSERT_TRUE(processEventsUntil([&] { return !logind.calls.isEmpty(); }));
    EXPECT_EQ(logind.calls, QStringList{QStringLiteral("idle|Veltrane|Active phone mirroring session|block")});
    // A predicate that never holds just pumps events for 200 ms, giving an early release time to
    // show.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(logind.released()) << "held while the window mirrors";
    // Destroying the token should close the inhibitor's copy of the descriptor, so the read end
    // then sees end of file.
    token.reset();
    EXPECT_TRUE(processEventsUntil([&] { return logind.released(); })) << "let go with the token";
}

TEST(LogindActivityInhibitor, WithoutLogindItOnlySaysSo) {
    PrivateDbus bus;
    if (!bus.isRunning()) GTEST_SKIP() << "no dbus-daemon: " << bus.error().toStdString();
    // Captures the lines of this logging category so the test can wait for the inhibitor's report.
    LogCapture log("com.sarnolt.app.activity");
    QDBusConnection app = bus.connect(QStringLiteral("app"));
    LogindActivityInhibitor inhibitor([app] { return app; });
    // Nobody owns org.freedesktop.login1 on this bus, so the call fails, and the test expects only
    // a log line carrying the reason passed in.
    auto token = inhibitor.beginActivity(QStringLiteral("Active phone mirroring session"));
    ASSERT_TRUE(processEventsUntil([&] { return !log.lines().isEmpty(); }));
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("Active phone mirroring session")));
}

} // namespace
} // namespace veltrane::test

#include "DesktopServicesTests.moc"
