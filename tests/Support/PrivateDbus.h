#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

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

    // A new named connection to the private bus (one per role: the service
    // under test and the fake peer each take their own).
    QDBusConnection connect(const QString& name);

private:
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QString error_;
    QStringList connectionNames_;
};

} // namespace veltrane::test
