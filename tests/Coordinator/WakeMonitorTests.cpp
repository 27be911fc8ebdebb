#include "Veltrane/Core/Coordinator/linux/WakeMonitor.h"

#include "TestSupport/PrivateDbus.h"
#include "TestSupport/RunTask.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

const QString kPath = QStringLiteral("/org/freedesktop/login1");

// A stand-in for logind on a private bus: sends the sleep notices the real
// one sends around a suspend, and a marker after them so the test knows that
// everything sent before has been delivered (one sender's signals reach a
// receiver in order).
struct FakeLogind {
    QDBusConnection bus;
    explicit FakeLogind(QDBusConnection connection) : bus(std::move(connection)) {}
    bool claimName() { return bus.registerService(QStringLiteral("org.freedesktop.login1")); }
    void prepareForSleep(bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        bus.send(signal);
    }
    void marker() {
        bus.send(QDBusMessage::createSignal(kPath, QStringLiteral("test.Marker"), QStringLiteral("Marker")));
    }
};

class MarkerSink : public QObject {
    Q_OBJECT
public:
    int markers = 0;
public slots:
    void marker() { ++markers; }
};

struct Fixture {
    test::PrivateDbus dbus;
    std::optional<FakeLogind> logind;
    MarkerSink sink;
    std::unique_ptr<WakeMonitor> monitor;
    int wakes = 0;

    bool setUp() {
        if (!dbus.isRunning())
            return false;
        logind.emplace(dbus.connect(QStringLiteral("logind")));
        EXPECT_TRUE(logind->claimName());
        QDBusConnection program = dbus.connect(QStringLiteral("program"));
        EXPECT_TRUE(program.connect(QString(), kPath, QStringLiteral("test.Marker"), QStringLiteral("Marker"), &sink,
                                    SLOT(marker())));
        monitor = WakeMonitor::makeLogind(program);
        QObject::connect(monitor.get(), &WakeMonitor::didWake, [this] { ++wakes; });
        monitor->start();
        return true;
    }
    // Waits until every signal sent so far by `sender` has arrived.
    void drain(FakeLogind& sender) {
        const int expected = sink.markers + 1;
        sender.marker();
        ASSERT_TRUE(test::processEventsUntil([&] { return sink.markers >= expected; }));
    }
};

TEST(WakeMonitor, OnlyTheEndOfASleepCountsAsAWake) {
    Fixture f;
    if (!f.setUp())
        GTEST_SKIP() << f.dbus.error().toStdString();
    f.monitor->start(); // a second start adds no second match

    f.logind->prepareForSleep(true);
    f.drain(*f.logind);
    EXPECT_EQ(f.wakes, 0);

    f.logind->prepareForSleep(false);
    f.logind->prepareForSleep(true);
    f.drain(*f.logind);
    EXPECT_EQ(f.wakes, 1);
}

TEST(WakeMonitor, NoticesFromAnotherSenderAreIgnored) {
    Fixture f;
    if (!f.setUp())
        GTEST_SKIP() << f.dbus.error().toStdString();
    // The program's connection hears the impostor's markers as well; nothing
    // else may count them, or a marker could arrive over another connection
    // before the notices sent ahead of it reach the program.
    FakeLogind impostor(f.dbus.connect(QStringLiteral("impostor")));

    impostor.prepareForSleep(false);
    f.drain(impostor);
    EXPECT_EQ(f.wakes, 0);

    f.logind->prepareForSleep(false);
    f.drain(*f.logind);
    EXPECT_EQ(f.wakes, 1);
}

} // namespace
} // namespace veltrane

#include "WakeMonitorTests.moc"
