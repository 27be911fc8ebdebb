#include "TestSupport/PrivateDbus.h"

#include <QDeadlineTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace veltrane::test {

PrivateDbus::PrivateDbus() : daemon_(std::make_unique<QProcess>()) {
    daemon_->setProgram(QStringLiteral("dbus-daemon"));
    daemon_->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                           QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:tmpdir=/tmp")});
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
