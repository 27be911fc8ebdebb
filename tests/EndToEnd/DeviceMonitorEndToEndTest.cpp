// The device monitor against the real adb server: emulated phones come and
// go, and the server itself goes away and comes back.
#include "phone/AdbTestServer.h"
#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include "DeviceDiscovery/DeviceMonitor.h"
#include "SharedModels/Clock.h"

#include "TestSupport/TestEnvironment.h"
#include "TestSupport/AdbDaemons.h"
#include "TestSupport/KeptAlive.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;
using Health = DeviceMonitor::ServerHealth;

std::optional<Device> listed(const DeviceMonitor& monitor, const QString& serial) {
    for (const Device& d : monitor.devices())
        if (d.id == serial) return d;
    return std::nullopt;
}

bool enrichedOnline(const DeviceMonitor& monitor, const QString& serial) {
    const auto d = listed(monitor, serial);
    return d && d->state == Device::State::online && d->androidSDK == 34 && d->manufacturer == QLatin1String("samsung");
}

qsizetype propsQuestions(const TestPhone& phone) {
    return phone.shellCommands().count(QString::fromLatin1(DeviceMonitor::propsCommand));
}

QString realAdb() {
    const QString chosen = qEnvironmentVariable("VELTRANE_TEST_ADB");
    return chosen.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("adb")) : chosen;
}

TEST(DeviceMonitorEndToEnd, FollowsAPhoneThatAttachesLeavesAndComesBack) {
    AdbTestServer server;
    DeviceMonitor monitor(ADBClient(ADBClient::Config{server.host(), server.port()}), std::nullopt);
    monitor.start();
    ASSERT_TRUE(processEventsUntil([&] { return monitor.serverHealth() == Health::ok(); }));

    TestPhone& phone = server.addPhone();
    const QString serial = phone.endpoint();
    ASSERT_TRUE(processEventsUntil([&] { return enrichedOnline(monitor, serial); })) << monitor.devices().size();
    const Device seen = *listed(monitor, serial);
    EXPECT_EQ(seen.model, QStringLiteral("SM F946B"));
    EXPECT_EQ(seen.transport, Device::Transport::wifi);
    EXPECT_EQ(propsQuestions(phone), 1);

    server.detach(serial);
    ASSERT_TRUE(processEventsUntil([&] { return !listed(monitor, serial); }));

    server.attach(phone);
    ASSERT_TRUE(processEventsUntil([&] { return enrichedOnline(monitor, serial); }));
    // Asked again: whatever answers at a returning address may be another phone.
    EXPECT_EQ(propsQuestions(phone), 2);
    EXPECT_EQ(monitor.lastError(), std::nullopt);
}

TEST(DeviceMonitorEndToEnd, APhoneWhoseShellNeverAnswersDoesNotFreezeTracking) {
    AdbTestServer server;
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone silent(options);
    silent.addShellHook([](ShellSession& session) {
        // Takes the props question and never finishes it.
        return session.command() == QLatin1String(DeviceMonitor::propsCommand);
    });
    silent.start();
    server.attach(silent);

    DeviceMonitor monitor(ADBClient(ADBClient::Config{server.host(), server.port()}), std::nullopt);
    monitor.start();
    ASSERT_TRUE(processEventsUntil([&] { return listed(monitor, silent.endpoint()).has_value(); }, 20s));
    EXPECT_EQ(listed(monitor, silent.endpoint())->androidSDK, 0);
    // The phone is listed before its question reaches it.
    ASSERT_TRUE(processEventsUntil([&] { return propsQuestions(silent) >= 1; }, 20s));

    // A second phone still shows up, enriched, although the first holds its
    // question; the first is not asked again with the new list.
    TestPhone& other = server.addPhone();
    ASSERT_TRUE(processEventsUntil([&] { return enrichedOnline(monitor, other.endpoint()); }, 20s));
    EXPECT_TRUE(listed(monitor, silent.endpoint()).has_value());
    EXPECT_EQ(propsQuestions(silent), 1);
    silent.stop();
}

// A client set up for another adb server than the one the environment names
// (or than the default one, with no variable at all): tracking and the
// questions to the phones both go to the client's server.
TEST(DeviceMonitorEndToEnd, TracksAndAsksOnlyTheClientsAdbServer) {
    AdbTestServer first;
    TestPhone& firstPhone = first.addPhone();
    AdbTestServer second;
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone& secondPhone = second.addPhone(options);
    ASSERT_FALSE(first.devicesText().contains(secondPhone.endpoint())) << "the first server must not know the phone";

    const QByteArray saved = qgetenv("ANDROID_ADB_SERVER_PORT");
    auto restore = qScopeGuard([&] {
        if (saved.isNull()) qunsetenv("ANDROID_ADB_SERVER_PORT");
        else qputenv("ANDROID_ADB_SERVER_PORT", saved);
    });
    for (const bool withVariable : {true, false}) {
        SCOPED_TRACE(withVariable ? "the environment names the first server" : "no environment variable");
        if (withVariable) qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(first.port()));
        else qunsetenv("ANDROID_ADB_SERVER_PORT");
        const qsizetype asked = propsQuestions(secondPhone);
        DeviceMonitor monitor(ADBClient(ADBClient::Config{second.host(), second.port()}), std::nullopt);
        monitor.start();
        ASSERT_TRUE(processEventsUntil([&] { return enrichedOnline(monitor, secondPhone.endpoint()); }, 20s));
        EXPECT_EQ(monitor.devices().size(), 1);
        EXPECT_FALSE(listed(monitor, firstPhone.endpoint()).has_value());
        EXPECT_EQ(propsQuestions(secondPhone), asked + 1);
        EXPECT_EQ(propsQuestions(firstPhone), 0);
        EXPECT_EQ(monitor.serverHealth(), Health::ok());
        monitor.stop();
    }
}

// The adb server marks a phone attached over TCP offline when it goes away,
// but sends no new list on the tracking connection (Debian's adb 29): the
// monitor finds out by reading the list again, on its own clock.
TEST(DeviceMonitorEndToEnd, AWifiPhoneThatGoesAwayIsPublishedOfflineAtTheNextReading) {
    AdbTestServer server;
    TestPhone& phone = server.addPhone();
    const QString serial = phone.endpoint();
    ManualClock& clock = veltrane::test::keptAlive<ManualClock>(); // outlives whatever the monitor left running
    DeviceMonitor monitor(ADBClient(ADBClient::Config{server.host(), server.port()}), std::nullopt,
                          DeviceMonitor::ServerOwnership::shared, clock);
    monitor.start();
    ASSERT_TRUE(processEventsUntil([&] { return enrichedOnline(monitor, serial); }, 20s));
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }));

    phone.stop();
    ASSERT_TRUE(server.waitForState(serial, QStringLiteral("offline")));
    // Nothing came on the tracking connection (the clock has not moved).
    QCoreApplication::processEvents();
    EXPECT_EQ(listed(monitor, serial)->state, Device::State::online);

    clock.advance(DeviceMonitor::wirelessRecheckInterval);
    ASSERT_TRUE(processEventsUntil([&] { return listed(monitor, serial)->state == Device::State::offline; }));
    EXPECT_EQ(listed(monitor, serial)->model, QStringLiteral("SM F946B"));
    monitor.stop();
}

TEST(DeviceMonitorEndToEnd, AKilledServerTurnsHealthToRestartingAndAStartedOneBackToOk) {
    LetAdbStartServers letAdbStart; // the monitor starts the server again through adb
    const QString adb = realAdb();
    ASSERT_FALSE(adb.isEmpty());
    AdbTestServer server;
    const quint16 port = server.port();
    // The monitor starts a server of its own (a daemon) once ours is gone;
    // it must not outlive the test.
    AdbDaemonsStopper stopDaemon;
    DeviceMonitor monitor(ADBClient(ADBClient::Config{server.host(), port}), adb, DeviceMonitor::ServerOwnership::shared);
    std::vector<Health> changes;
    QObject::connect(&monitor, &DeviceMonitor::serverHealthChanged, [&](const Health& h) { changes.push_back(h); });
    monitor.start();
    TestPhone& phone = server.addPhone();
    ASSERT_TRUE(processEventsUntil([&] { return enrichedOnline(monitor, phone.endpoint()); }));
    EXPECT_TRUE(changes.empty()); // healthy all along

    server.adb({QStringLiteral("kill-server")});
    ASSERT_TRUE(processEventsUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes.front(), Health::restarting());
    ASSERT_TRUE(processEventsUntil([&] { return monitor.serverHealth() == Health::ok(); }, 30s));
    EXPECT_EQ(changes.back(), Health::ok());
    // The new server knows no phones yet.
    EXPECT_TRUE(processEventsUntil([&] { return monitor.devices().isEmpty(); }));
}

} // namespace
} // namespace veltrane::test
