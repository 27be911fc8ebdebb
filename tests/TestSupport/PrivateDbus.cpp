#include "TestSupport/PrivateDbus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace veltrane::test {

PrivateDbus::PrivateDbus() : daemon_(std::make_unique<QProcess>()) {
    // A session bus without the system's service folders: a test's fake
    // services are the only ones on it, and a desktop daemon installed on the
    // machine (a notification server, say) is never started by activation.
    // Only the test's own folder is searched for services to start. The
    // bus's socket lives there too, so it goes with the folder: the daemon
    // is killed and never removes it itself.
    const QString config = folder_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!folder_.isValid() || !QDir().mkpath(servicesFolder()) || !file.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("no folder for the bus configuration");
        return;
    }
    file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=)" + folder_.path().toHtmlEscaped().toUtf8() + R"(</listen>
  <servicedir>)" + servicesFolder().toHtmlEscaped().toUtf8() + R"(</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    file.close();
    daemon_->setProgram(QStringLiteral("dbus-daemon"));
    daemon_->setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    daemon_->start();
    if (!daemon_->waitForStarted(5000)) {
        error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_->errorString();
        return;
    }
    // The daemon prints its address once it listens.
    QByteArray line;
    QDeadlineTimer deadline(10000);
    while (!line.contains('\n') && !deadline.hasExpired()) {
        if (daemon_->waitForReadyRead(int(deadline.remainingTime())))
            line += daemon_->readAllStandardOutput();
        else if (daemon_->state() != QProcess::Running)
            break;
    }
    address_ = QString::fromUtf8(line).trimmed();
    if (address_.isEmpty())
        error_ = QStringLiteral("dbus-daemon printed no address: ") +
                 QString::fromUtf8(daemon_->readAllStandardError());
}

PrivateDbus::~PrivateDbus() {
    for (const QString& name : connectionNames_)
        QDBusConnection::disconnectFromBus(name);
    if (daemon_->state() != QProcess::NotRunning) {
        daemon_->kill();
        daemon_->waitForFinished(5000);
    }
}

QDBusConnection PrivateDbus::connect(const QString& name) {
    connectionNames_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

PrivateDbus& PrivateDbus::system() {
    static const std::unique_ptr<PrivateDbus> bus = [] {
        auto made = std::make_unique<PrivateDbus>();
        if (made->isRunning()) qputenv("DBUS_SYSTEM_BUS_ADDRESS", made->address().toUtf8());
        return made;
    }();
    return *bus;
}

namespace {

class PrivateSystemBusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { PrivateDbus::system(); }
};

} // namespace

bool takePrivateSystemBus() {
    static const bool taken = [] {
        ::testing::AddGlobalTestEnvironment(new PrivateSystemBusEnvironment);
        return true;
    }();
    return taken;
}

} // namespace veltrane::test
