#include "Veltrane/Core/Mirror/AutoUnlockPINStore.h"

#include "SharedModels/UserDefaults.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"
#include "Veltrane/Core/Common/linux/SecretStore.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Qt's keywords clash with GLib's headers.
#undef signals
#include <gio/gio.h>

namespace veltrane {
namespace {

using test::runTask;

// The store against a real Secret Service: gnome-keyring-daemon with an empty
// login password on a private session bus and a private data folder. This
// test runs in a process of its own (ctest starts one per test), so pointing
// the process's session bus at the private one reaches QtKeychain's first use.
TEST(SecretServiceKeyring, PinRoundTripsThroughGnomeKeyring) {
    const QString daemonPath = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemonPath.isEmpty()) GTEST_SKIP() << "gnome-keyring-daemon is not installed (package gnome-keyring)";
    test::PrivateDbus dbus;
    if (!dbus.isRunning()) GTEST_SKIP() << dbus.error().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), dbus.address());
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    QProcess daemon;
    daemon.setProcessEnvironment(environment);
    daemon.start(daemonPath, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                              QStringLiteral("--components=secrets")});
    ASSERT_TRUE(daemon.waitForStarted(5000)) << daemon.errorString().toStdString();
    // The login keyring's password, read up to the end of input.
    daemon.write("veltrane-test");
    daemon.closeWriteChannel();

    QDBusConnection watcher = dbus.connect(QStringLiteral("watcher"));
    ASSERT_TRUE(test::processEventsUntil([&] {
        return watcher.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    })) << "the keyring never took its name: " << daemon.readAllStandardError().toStdString();

    qputenv("DBUS_SESSION_BUS_ADDRESS", dbus.address().toUtf8());
    QTemporaryDir settings;
    UserDefaults defaults(settings.filePath(QStringLiteral("defaults.json")));
    AutoUnlockPINStore::Backends backends{&SecretStore::system(), nullptr, &defaults};

    EXPECT_EQ(runTask(AutoUnlockPINStore::availability(backends)), AutoUnlockPINStore::Availability::NotStored);
    EXPECT_TRUE(runTask(AutoUnlockPINStore::setPin(QStringLiteral(" 12'34\n"), backends)));
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), QStringLiteral("12'34"));
    EXPECT_TRUE(runTask(AutoUnlockPINStore::setPin(QStringLiteral("9876"), backends)));
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), QStringLiteral("9876"));
    runTask(AutoUnlockPINStore::deletePin(backends));
    EXPECT_FALSE(runTask(AutoUnlockPINStore::hasPin(backends)));
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), std::nullopt);

    // libsecret talks through GLib's shared session connection, which ends
    // the process when its bus closes; the private bus closes with the test.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
    daemon.terminate();
    daemon.waitForFinished(5000);
}

} // namespace
} // namespace veltrane
