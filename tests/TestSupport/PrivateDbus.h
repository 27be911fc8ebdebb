#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace veltrane::test {

// A dbus-daemon of the test's own, so that tests of desktop services (logind,
// notifications, media keys, hands-free) never touch the machine's buses.
// The daemon ends with the object.
class PrivateDbus {
public:
    PrivateDbus();
    ~PrivateDbus();
    PrivateDbus(const PrivateDbus&) = delete;
    PrivateDbus& operator=(const PrivateDbus&) = delete;

    // False when dbus-daemon could not be started; error() says why.
    bool isRunning() const { return !address_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& address() const { return address_; }
    // The one folder whose service files the bus starts on demand: a test's
    // own, empty until the test writes one there.
    QString servicesFolder() const { return folder_.filePath(QStringLiteral("services")); }

    // A new named connection to the private bus (one per role: the service
    // under test and the fake peer each take their own).
    QDBusConnection connect(const QString& name);

    // One bus for the whole process, taken as its system bus, so that
    // libraries that reach for the system bus themselves (Avahi's) never reach
    // the machine's own. libdbus reads the system bus's address once per
    // process and keeps it, so a process that needs this bus makes it before
    // its first test: see takePrivateSystemBus. Ends with the process.
    static PrivateDbus& system();

private:
    // Holds the bus configuration.
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString error_;
    QStringList connectionNames_;
};

// Has PrivateDbus::system() made before the first test of this process runs.
// A test file whose process needs that bus calls it once at start-up:
//   [[maybe_unused]] const bool systemBusTaken = takePrivateSystemBus();
// Calls after the first add nothing.
bool takePrivateSystemBus();

} // namespace veltrane::test
