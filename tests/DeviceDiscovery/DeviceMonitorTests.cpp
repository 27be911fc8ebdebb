/*
 * Tests DeviceMonitor against FakeAdbServer, whose scripts answer the monitor's connections. In
 * these tests connection 0 tracks the device lists, and later ones carry a phone's props question,
 * a server probe, a reread of the list or a sweep. A ManualClock records every delay the monitor
 * asks for, so a test waits until a delay is requested and then advances exactly past it.
 * Published keeps every signal in order.
 */
#include "DeviceDiscovery/DeviceMonitor.h"

#include "ADBKit/ADBConnection.h"
#include "SharedModels/Clock.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"
#include "TestSupport/KeptAlive.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeAdbServer;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;
using veltrane::test::StandInExecutable;
using Script = FakeAdbServer::Script;
using Health = DeviceMonitor::ServerHealth;

namespace veltrane {
// gtest finds these printers by argument-dependent lookup, so they sit in the types' namespace.
// Failing comparisons then show each field.
void PrintTo(const Device& d, std::ostream* os) {
    *os << d.id.toStdString() << " " << Device::rawValue(d.state).toStdString() << " sdk=" << d.androidSDK << " maker=\""
        << d.manufacturer.toStdString() << "\" model=\"" << d.model.toStdString() << "\" "
        << Device::rawValue(d.transport).toStdString();
}
void PrintTo(const DeviceMonitor::ServerHealth& h, std::ostream* os) {
    // Indexed by the kind's integer value, so the names must follow the order in which
    // ServerHealth declares its kinds.
    const char* names[] = {"failed", "ok", "restarting"};
    *os << names[static_cast<int>(h.kind)] << (h.message.isEmpty() ? "" : "(" + h.message.toStdString() + ")");
}
} // namespace veltrane

namespace {

const QString trackRequest = QStringLiteral("host:track-devices-l");
// Taken from the monitor itself, so the scripts expect whatever command it sends.
const QString props = QString::fromLatin1(DeviceMonitor::propsCommand);

// Accepts the tracking request. The caller adds the lists to push and decides whether the
// connection is held open or closed.
Script tracking() { return Script().expectRequest(trackRequest).okay(); }

// One props question: switch to the phone's transport, run the props command, answer with raw
// shell output that has no length prefix, then close, which ends the output.
Script enrichment(const QString& serial, const QByteArray& answer) {
    return Script().expectRequest("host:transport:" + serial).okay().expectRequest("shell:" + props).okay().send(answer).close();
}

// Answers a host:version probe and closes, so the monitor finds a live server between attempts.
Script answeringVersion() { return Script().expectRequest(QStringLiteral("host:version")).okay().sendLengthPrefixed("0029").close(); }

// The defaults describe a phone as listed before enrichment: SDK 0, no maker or model, on USB.
Device device(const char* serial, Device::State state, std::int64_t sdk = 0, const char* maker = "",
              const char* model = "", Device::Transport transport = Device::Transport::usb) {
    // Device takes the model before the maker, the reverse of this helper's parameters.
    return Device{QString::fromLatin1(serial), QString::fromLatin1(model), QString::fromLatin1(maker), sdk, transport, state};
}

// Everything a monitor published, in order.
struct Published {
    std::vector<QList<Device>> devices;
    std::vector<Health> health;
    std::vector<std::optional<QString>> errors;

    // Connected before start, so the first emissions are not missed. Each vector grows by one per
    // emission, so its size counts emissions.
    explicit Published(DeviceMonitor& monitor) {
        QObject::connect(&monitor, &DeviceMonitor::devicesChanged, [this](const QList<Device>& d) { devices.push_back(d); });
        QObject::connect(&monitor, &DeviceMonitor::serverHealthChanged, [this](const Health& h) { health.push_back(h); });
        QObject::connect(&monitor, &DeviceMonitor::lastErrorChanged,
                         [this](const std::optional<QString>& e) { errors.push_back(e); });
    }
};

struct Fixture {
    FakeAdbServer server;
    // Never freed: a stopped monitor's task may still be inside a probe that
    // holds the clock, and finishes after the test.
    ManualClock& clock = veltrane::test::keptAlive<ManualClock>();
    std::unique_ptr<DeviceMonitor> monitor;

    // Without a binary the monitor has no adb to start or reset. A port of 0 means the fake
    // server's own port; a test passes an unused port to point the monitor at nothing.
    void make(std::optional<QString> binary = std::nullopt,
              DeviceMonitor::ServerOwnership ownership = DeviceMonitor::ServerOwnership::shared, int port = 0) {
        const int serverPort = port ? port : server.port();
        monitor = std::make_unique<DeviceMonitor>(ADBClient(ADBClient::Config{server.host(), serverPort}, clock),
                                                  std::move(binary), ownership, clock);
    }

    // Waits until the clock was asked for `delay` at least `times` times.
    bool waitForDelay(Clock::Duration delay, int times = 1) {
        return processEventsUntil([&] {
            const auto& asked = clock.requestedDelays();
            // A count, not a presence test, since the same delay is asked for again with every
            // retry or recheck.
            return std::count(asked.begin(), asked.end(), delay) >= times;
        });
    }

    void expectScriptsMet() const {
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
    }
};

} // namespace

// From the pushed block, the line without a state, the empty line and the service-name entry are
// not listed. A serial with host and port counts as wifi, and underscores in the model become
// spaces. Only the online phone is asked for its props: two connections in all.
TEST(DeviceMonitor, PublishesEachPushedListWithTheOnlinePhonesEnriched) {
    Fixture f;
    f.server.addScript(tracking()
                           .sendLengthPrefixed("R5CT1\tdevice usb:1-1 product:dm3q model:SM_S918B device:dm3q transport_id:1\n"
                                               "emulator-5554 offline\n"
                                               "adb-R5CT1-x._adb-tls-connect._tcp device\n"
                                               "lonely\n"
                                               "\n"
                                               "192.168.1.20:5555 unauthorized transport_id:3\n")
                           .hold());
    f.server.addScript(enrichment(QStringLiteral("R5CT1"), "34\r\nsamsung\n"));
    f.make();
    Published published(*f.monitor);
    f.monitor->start();
    const QList<Device> expected{
        device("R5CT1", Device::State::online, 34, "samsung", "SM S918B"),
        device("emulator-5554", Device::State::offline),
        device("192.168.1.20:5555", Device::State::unauthorized, 0, "", "", Device::Transport::wifi),
    };
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices() == expected; }));
    // The list went out at once, before the phone's answer.
    ASSERT_EQ(published.devices.size(), 2u);
    // The first publication already carries the model, which comes from the list; only the SDK and
    // the maker wait for the phone.
    QList<Device> first = expected;
    first[0].androidSDK = 0;
    first[0].manufacturer.clear();
    EXPECT_EQ(published.devices[0], first);
    // Health starts as ok, so serverHealthChanged was never emitted.
    EXPECT_EQ(published.health, std::vector<Health>{}); // ok from the start: nothing changed
    EXPECT_EQ(f.monitor->serverHealth(), Health::ok());
    EXPECT_EQ(f.monitor->lastError(), std::nullopt);
    EXPECT_EQ(f.server.connectionCount(), 2); // tracking, and one question to the online phone
    f.expectScriptsMet();
}

// The server fails the tracking request, and the monitor records the error and reports restarting.
// It then probes the server on a second connection, which answers, and asks for a 1500 ms wait. At
// 1499 ms nothing connects. At 1500 ms it tracks again and publishes the offline phone, then an
// empty list for the empty block.
TEST(DeviceMonitor, ARefusedTrackingRequestIsRecordedAndTriedAgainAfterTheFirstDelay) {
    Fixture f;
    f.server.addScript(Script().expectRequest(trackRequest).fail("closed"));
    f.server.addScript(answeringVersion()); // the server answers its probe
    f.server.addScript(tracking().sendLengthPrefixed("R5CT1 offline\n").sendLengthPrefixed("").hold());
    f.make();
    Published published(*f.monitor);
    f.monitor->start();
    ASSERT_TRUE(f.waitForDelay(1500ms));
    EXPECT_EQ(f.monitor->lastError(), QStringLiteral("adbProtocol(\"FAIL: closed\")"));
    EXPECT_EQ(f.monitor->serverHealth(), Health::restarting());
    EXPECT_EQ(f.server.connectionCount(), 2);
    f.clock.advance(1499ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server.connectionCount(), 2); // not before the delay is over
    f.clock.advance(1ms);
    // An empty block is an empty list, and a processed block clears the error.
    ASSERT_TRUE(processEventsUntil([&] { return published.devices.size() == 2; }));
    EXPECT_EQ(published.devices[0], QList<Device>{device("R5CT1", Device::State::offline)});
    EXPECT_EQ(published.devices[1], QList<Device>{});
    EXPECT_EQ(published.health, (std::vector<Health>{Health::restarting(), Health::ok()}));
    EXPECT_EQ(published.errors,
              (std::vector<std::optional<QString>>{QStringLiteral("adbProtocol(\"FAIL: closed\")"), std::nullopt}));
    f.expectScriptsMet();
}

// A closed stream shows as an end of file while reading the 4-byte length, which counts as an
// error. The list already published stays. After the same 1500 ms wait, the new tracking
// connection's list replaces it and clears the error.
TEST(DeviceMonitor, TheEndOfTheStreamKeepsTheListAndAttachesAgain) {
    Fixture f;
    f.server.addScript(tracking().sendLengthPrefixed("R5CT1 offline\n").close());
    f.server.addScript(answeringVersion());
    f.server.addScript(tracking().sendLengthPrefixed("R5CT1 offline\nR5CT2 offline\n").hold());
    f.make();
    Published published(*f.monitor);
    f.monitor->start();
    ASSERT_TRUE(f.waitForDelay(1500ms));
    EXPECT_EQ(f.monitor->devices(), QList<Device>{device("R5CT1", Device::State::offline)});
    EXPECT_EQ(f.monitor->lastError(), QStringLiteral("adbProtocol(\"eof while reading 4 bytes (got 0)\")"));
    EXPECT_EQ(f.monitor->serverHealth(), Health::restarting());
    f.clock.advance(1500ms);
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().size() == 2; }));
    EXPECT_EQ(f.monitor->serverHealth(), Health::ok());
    EXPECT_EQ(f.monitor->lastError(), std::nullopt);
    f.expectScriptsMet();
}

// No server listens on the port, and the auto-advancing clock lets each requested delay pass at
// once, so the retry loop runs until the test stops it.
TEST(DeviceMonitor, WithNoServerTheDelaysGrowAndTheFourthFailureIsReported) {
    Fixture f;
    f.make(std::nullopt, DeviceMonitor::ServerOwnership::shared, FakeAdbServer::unusedPort());
    f.clock.setAutoAdvance(true);
    // The health at each change, with the number of failures behind it.
    std::vector<std::pair<Health, int>> changes;
    QObject::connect(f.monitor.get(), &DeviceMonitor::serverHealthChanged, [&](const Health& h) {
        const auto& asked = f.clock.requestedDelays();
        // Waits are told apart from probes by value: the probes are 2000 and 4000 ms, and no wait
        // (1500, 3000, 6000, 12000, 15000) equals either. The number of waits so far plus one is
        // the number of the failing attempt.
        const auto waits = std::count_if(asked.begin(), asked.end(), [](auto d) { return d != 2000ms && d != 4000ms; });
        changes.emplace_back(h, static_cast<int>(waits) + 1);
    });
    f.monitor->start();
    // Each failure probes (2 s), finds no adb to start, probes again (4 s), then waits.
    ASSERT_TRUE(processEventsUntil([&] { return f.clock.requestedDelays().size() >= 18; }));
    // Stopped so that the auto-advancing clock does not keep the loop running while the results
    // are read.
    f.monitor->stop();
    std::vector<Clock::Duration> waits;
    for (auto d : f.clock.requestedDelays())
        if (d != 2000ms && d != 4000ms) waits.push_back(d);
    waits.resize(6);
    // Each wait doubles from 1500 ms, capped at 15000 ms: 12000 would become 24000, which the cap
    // turns into 15000.
    EXPECT_EQ(waits, (std::vector<Clock::Duration>{1500ms, 3000ms, 6000ms, 12000ms, 15000ms, 15000ms}));
    ASSERT_GE(changes.size(), 4u);
    // The first failure reports restarting, and failed comes only with the fourth. The fifth
    // attempt reports restarting again, then failed.
    EXPECT_EQ(changes[0], std::make_pair(Health::restarting(), 1));
    EXPECT_EQ(changes[1], std::make_pair(Health::failed(QStringLiteral("adb isn't responding")), 4));
    EXPECT_EQ(changes[2], std::make_pair(Health::restarting(), 5));
    EXPECT_EQ(changes[3], std::make_pair(Health::failed(QStringLiteral("adb isn't responding")), 5));
    ASSERT_TRUE(f.monitor->lastError().has_value());
    EXPECT_FALSE(f.monitor->lastError()->isEmpty());
}

// Each pushed list asks the online phone again while its SDK is unknown. A first line that is not
// a number gives 0, and 0 itself counts as no answer; +34 reads as 34. The maker of each answer is
// kept. Once 34 arrives, further lists ask nothing: four connections, tracking plus three
// questions.
TEST(DeviceMonitor, APhoneIsAskedAgainUntilItGivesAnSdkLevelAndThenNeverAgain) {
    Fixture f;
    const QByteArray list = "R5CT1 device usb:1-1\n";
    f.server.addScript(tracking().sendLengthPrefixed(list).hold());
    f.server.addScript(enrichment(QStringLiteral("R5CT1"), "x\nLenovo\n"));   // no SDK level
    f.server.addScript(enrichment(QStringLiteral("R5CT1"), "0\nsamsung\n"));  // SDK 0 is not an answer
    f.server.addScript(enrichment(QStringLiteral("R5CT1"), "+34\nsamsung\n"));
    f.make();
    Published published(*f.monitor);
    f.monitor->start();
    const auto answered = [&](std::int64_t sdk, const char* maker) {
        return processEventsUntil(
            [&] { return f.monitor->devices() == QList<Device>{device("R5CT1", Device::State::online, sdk, maker)}; });
    };
    ASSERT_TRUE(answered(0, "Lenovo"));
    // Pushes the same list again on the tracking connection.
    f.server.sendLengthPrefixedLater(0, list);
    ASSERT_TRUE(answered(0, "samsung"));
    f.server.sendLengthPrefixedLater(0, list);
    ASSERT_TRUE(answered(34, "samsung"));
    EXPECT_EQ(published.devices.front(), QList<Device>{device("R5CT1", Device::State::online)});
    f.server.addScript(enrichment(QStringLiteral("R5CT1"), "35\nother\n")); // must not be asked for
    f.server.sendLengthPrefixedLater(0, list);
    f.server.sendLengthPrefixedLater(0, list);
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > 4; }, 200ms));
    EXPECT_EQ(f.monitor->devices(), QList<Device>{device("R5CT1", Device::State::online, 34, "samsung")});
    f.expectScriptsMet();
}

// Matched by first request because the three questions open side by side and may reach the server
// in any order. One phone never answers, one answers late and one answers at once.
TEST(DeviceMonitor, TheListGoesOutAtOnceAndAgainAsPhonesAnswerSideBySide) {
    Fixture f;
    f.server.setMatchByFirstRequest(true);
    const QByteArray list = "SILENT device usb:1-1\nR5CT2 device usb:1-2\nR5CT3 device usb:1-3\n";
    f.server.addScript(tracking().sendLengthPrefixed(list).hold());
    // Takes the question and never answers it.
    f.server.addScript(Script().expectRequest("host:transport:SILENT").okay().expectRequest("shell:" + props).okay().hold());
    f.server.addScript(Script().expectRequest("host:transport:R5CT2").okay().expectRequest("shell:" + props).okay().hold());
    f.server.addScript(enrichment(QStringLiteral("R5CT3"), "33\nGoogle\n"));
    f.make();
    Published published(*f.monitor);
    f.monitor->start();
    const QList<Device> bare{device("SILENT", Device::State::online), device("R5CT2", Device::State::online),
                             device("R5CT3", Device::State::online)};
    // All three asked at the same time; the one that answers is published
    // while the other two still hold their questions.
    ASSERT_TRUE(processEventsUntil([&] { return published.devices.size() == 2; }));
    EXPECT_EQ(published.devices[0], bare);
    QList<Device> third = bare;
    third[2] = device("R5CT3", Device::State::online, 33, "Google");
    EXPECT_EQ(published.devices[1], third);
    // Both held questions must have reached the server before the late answer is sent, so that the
    // answer follows its question on that connection.
    ASSERT_TRUE(processEventsUntil([&] {
        const int silent = f.server.connectionFor(QStringLiteral("host:transport:SILENT"));
        const int slow = f.server.connectionFor(QStringLiteral("host:transport:R5CT2"));
        return silent >= 0 && slow >= 0 && f.server.received().value(silent).endsWith(props.toUtf8()) &&
               f.server.received().value(slow).endsWith(props.toUtf8());
    }));
    // A late answer is published when it comes.
    const int slow = f.server.connectionFor(QStringLiteral("host:transport:R5CT2"));
    f.server.sendLater(slow, "34\nsamsung\n");
    f.server.closeLater(slow);
    ASSERT_TRUE(processEventsUntil([&] { return published.devices.size() == 3; }));
    third[1] = device("R5CT2", Device::State::online, 34, "samsung");
    EXPECT_EQ(published.devices[2], third);
    // Tracking plus one question per phone; the silent phone was not asked twice.
    EXPECT_EQ(f.server.connectionCount(), 4);
    f.expectScriptsMet();
}

// Connections in order: 0 is tracking, 1 the silent phone's question, 2 the new phone's, 3 and 4
// the silent phone's retries. An unanswered question ends after shellTimeout. The phone is asked
// again only once unansweredRetry's delay has passed, counted from the time-out, and each further
// silence takes the next entry.
TEST(DeviceMonitor, APhoneThatDoesNotAnswerIsAskedAgainByItselfAtGrowingDelaysAndNotWithEveryList) {
    Fixture f;
    f.server.setMatchByFirstRequest(true);
    const QByteArray list = "SILENT device usb:1-1\n";
    const QByteArray twoPhones = "SILENT device usb:1-1\nR5CT2 device usb:1-2\n";
    const Script silent = Script().expectRequest("host:transport:SILENT").okay().expectRequest("shell:" + props).okay().hold();
    f.server.addScript(tracking().sendLengthPrefixed(list).hold());
    f.server.addScript(silent);
    f.make();
    Published published(*f.monitor);
    f.monitor->start();
    // Lets the question that is on connection `connection` run out of time.
    const auto timeOut = [&](int connection) {
        // The question reaches the phone before its time runs out: a
        // connection cut before its first request would leave the silent
        // phone's script to the next question.
        EXPECT_TRUE(processEventsUntil([&] { return f.server.received().value(connection).contains("shell:"); }));
        f.clock.advance(DeviceMonitor::shellTimeout);
        EXPECT_TRUE(processEventsUntil([&] { return f.server.clientClosed(connection); }));
    };
    ASSERT_TRUE(f.waitForDelay(DeviceMonitor::shellTimeout));
    // The bare list was published before the question timed out.
    EXPECT_EQ(published.devices, std::vector<QList<Device>>{QList<Device>{device("SILENT", Device::State::online)}});
    timeOut(1);

    // New lists before the retry: the phone that said nothing is not asked,
    // the new one is, and the list is out before its answer.
    f.server.addScript(enrichment(QStringLiteral("R5CT2"), "33\nGoogle\n"));
    f.server.sendLengthPrefixedLater(0, twoPhones);
    ASSERT_TRUE(processEventsUntil([&] { return published.devices.size() == 3; }));
    EXPECT_EQ(published.devices[1], (QList<Device>{device("SILENT", Device::State::online), device("R5CT2", Device::State::online)}));
    EXPECT_EQ(published.devices[2], (QList<Device>{device("SILENT", Device::State::online),
                                                   device("R5CT2", Device::State::online, 33, "Google")}));
    // One ms short of the first retry, even a new list leaves the silent phone unasked, so three
    // connections remain.
    f.clock.advance(DeviceMonitor::unansweredRetry[0] - 1ms);
    f.server.sendLengthPrefixedLater(0, twoPhones);
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > 3; }, 200ms));

    // Without any new list (a phone on USB sends none) it is asked again
    // when the delay has passed, and after a second silence the delay grows.
    f.server.addScript(silent);
    f.clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return f.server.connectionCount() == 4; }));
    timeOut(3);
    f.clock.advance(DeviceMonitor::unansweredRetry[1] - 1ms);
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > 4; }, 200ms));
    f.server.addScript(enrichment(QStringLiteral("SILENT"), "30\nXiaomi\n"));
    f.clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().value(0).androidSDK == 30; }));
    EXPECT_EQ(f.monitor->devices().value(0).manufacturer, QStringLiteral("Xiaomi"));

    // Once it answered, neither lists nor the clock ask it again.
    f.clock.advance(DeviceMonitor::unansweredRetry.back() * 2);
    f.server.sendLengthPrefixedLater(0, twoPhones);
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > 5; }, 200ms));
    f.expectScriptsMet();
}

// After the time-out the phone leaves with an empty list. When its retry falls due nothing is
// asked, so connections stay at two.
TEST(DeviceMonitor, TheRetryOfAPhoneThatLeftDoesNotAskItsSuccessor) {
    Fixture f;
    f.server.setMatchByFirstRequest(true);
    f.server.addScript(tracking().sendLengthPrefixed("SILENT device usb:1-1\n").hold());
    f.server.addScript(Script().expectRequest("host:transport:SILENT").okay().expectRequest("shell:" + props).okay().hold());
    f.make();
    f.monitor->start();
    ASSERT_TRUE(f.waitForDelay(DeviceMonitor::shellTimeout));
    ASSERT_TRUE(processEventsUntil([&] { return f.server.received().value(1).contains("shell:"); }));
    f.clock.advance(DeviceMonitor::shellTimeout);
    ASSERT_TRUE(processEventsUntil([&] { return f.server.clientClosed(1); }));
    // The phone leaves before its retry: nothing is asked when it falls due.
    f.server.sendLengthPrefixedLater(0, "");
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().isEmpty(); }));
    f.clock.advance(DeviceMonitor::unansweredRetry.back());
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > 2; }, 200ms));
    f.expectScriptsMet();
}

// An answered phone that leaves and returns under the same serial is asked again, and the new
// answer replaces the old one.
TEST(DeviceMonitor, APhoneThatLeftIsAskedAgainWhenItsSerialComesBack) {
    Fixture f;
    const QByteArray list = "192.168.1.20:5555 device\n";
    f.server.addScript(tracking().sendLengthPrefixed(list).hold());
    f.server.addScript(enrichment(QStringLiteral("192.168.1.20:5555"), "34\nsamsung\n"));
    f.server.addScript(enrichment(QStringLiteral("192.168.1.20:5555"), "30\nGoogle\n"));
    f.make();
    f.monitor->start();
    const auto wifi = Device::Transport::wifi;
    ASSERT_TRUE(processEventsUntil([&] {
        return f.monitor->devices() == QList<Device>{device("192.168.1.20:5555", Device::State::online, 34, "samsung", "", wifi)};
    }));
    f.server.sendLengthPrefixedLater(0, "");
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().isEmpty(); }));
    f.server.sendLengthPrefixedLater(0, list);
    ASSERT_TRUE(processEventsUntil([&] {
        return f.monitor->devices() == QList<Device>{device("192.168.1.20:5555", Device::State::online, 30, "Google", "", wifi)};
    }));
    f.expectScriptsMet();
}

// Connection 1 holds the first phone's question, and connection 2 the question asked after a phone
// came back under the same serial. An answer on connection 1 leaves the SDK at 0; only connection
// 2's answer is taken.
TEST(DeviceMonitor, AnAnswerFromAPhoneThatLeftMeanwhileDoesNotCount) {
    Fixture f;
    f.server.setMatchByFirstRequest(true);
    const QByteArray list = "R5CT1 device usb:1-1\n";
    f.server.addScript(tracking().sendLengthPrefixed(list).hold());
    f.server.addScript(Script().expectRequest("host:transport:R5CT1").okay().expectRequest("shell:" + props).okay().hold());
    f.make();
    f.monitor->start();
    ASSERT_TRUE(processEventsUntil([&] { return f.server.received().value(1).endsWith(props.toUtf8()); }));
    // The phone leaves and another comes back under its serial; it is asked
    // anew, and the first phone's late answer changes nothing.
    f.server.sendLengthPrefixedLater(0, "");
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().isEmpty(); }));
    f.server.addScript(Script().expectRequest("host:transport:R5CT1").okay().expectRequest("shell:" + props).okay().hold());
    f.server.sendLengthPrefixedLater(0, list);
    ASSERT_TRUE(processEventsUntil([&] { return f.server.received().value(2).endsWith(props.toUtf8()); }));
    f.server.sendLater(1, "34\nsamsung\n");
    f.server.closeLater(1);
    EXPECT_FALSE(processEventsUntil([&] { return f.monitor->devices().value(0).androidSDK != 0; }, 200ms));
    f.server.sendLater(2, "30\nGoogle\n");
    f.server.closeLater(2);
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().value(0).androidSDK != 0; }));
    EXPECT_EQ(f.monitor->devices(), QList<Device>{device("R5CT1", Device::State::online, 30, "Google")});
    f.expectScriptsMet();
}

// Rereading happens only while a phone over TCP is listed; with USB phones alone, no interval is
// asked for and no connection opens. Each reading is a host:devices-l request on a connection of
// its own. A changed list is published; an unchanged one is not.
TEST(DeviceMonitor, WhileAPhoneOverTcpIsListedTheListIsReadAgainAndPublishedOnChange) {
    Fixture f;
    f.server.setMatchByFirstRequest(true); // a connection of a kind no script expects is a mismatch
    const auto interval = DeviceMonitor::wirelessRecheckInterval;
    const QByteArray usb = "R5CT1 device usb:1-1\n";
    const QByteArray both = usb + "192.168.1.20:5555 device product:shiba model:Pixel_8\n";
    const QByteArray dropped = usb + "192.168.1.20:5555 offline product:shiba model:Pixel_8\n";
    const auto relisting = [](const QByteArray& text) {
        return Script().expectRequest(QStringLiteral("host:devices-l")).okay().sendLengthPrefixed(text).close();
    };
    f.server.addScript(tracking().sendLengthPrefixed(usb).hold());
    f.server.addScript(enrichment(QStringLiteral("R5CT1"), "34\nsamsung\n"));
    f.make();
    Published published(*f.monitor);
    f.monitor->start();
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().value(0).androidSDK == 34; }));
    // Phones on USB only: the server tells of every change by itself.
    f.clock.advance(interval * 3);
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > 2; }, 100ms));
    EXPECT_EQ(std::count(f.clock.requestedDelays().begin(), f.clock.requestedDelays().end(), interval), 0);

    f.server.addScript(enrichment(QStringLiteral("192.168.1.20:5555"), "33\nGoogle\n"));
    f.server.sendLengthPrefixedLater(0, both);
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().value(1).androidSDK == 33; }));
    // Waits until the first reading is scheduled.
    ASSERT_TRUE(f.waitForDelay(interval));
    // The server marks the phone offline without a word on the tracking
    // connection; the next reading finds it.
    f.server.addScript(relisting(dropped));
    f.clock.advance(interval);
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().value(1).state == Device::State::offline; }));
    const auto wifi = Device::Transport::wifi;
    // The reread list replaces the entry. The offline phone loses its SDK and maker and shows the
    // model given in the list, with the underscore turned into a space.
    EXPECT_EQ(f.monitor->devices(), (QList<Device>{device("R5CT1", Device::State::online, 34, "samsung"),
                                                   device("192.168.1.20:5555", Device::State::offline, 0, "", "Pixel 8", wifi)}));
    // The same list again publishes nothing.
    const std::size_t publications = published.devices.size();
    ASSERT_TRUE(f.waitForDelay(interval, 2));
    f.server.addScript(relisting(dropped));
    f.clock.advance(interval);
    // A third scheduling shows that the second reading finished. No script is left, so the reading
    // did happen, yet nothing was published.
    ASSERT_TRUE(f.waitForDelay(interval, 3));
    EXPECT_EQ(f.server.pendingScripts(), 0);
    EXPECT_EQ(published.devices.size(), publications);

    // Once no phone over TCP is listed, the reading stops.
    f.server.sendLengthPrefixedLater(0, usb);
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().size() == 1; }));
    const int connections = f.server.connectionCount();
    f.clock.advance(interval * 3);
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > connections; }, 100ms));
    // Three schedulings in all, and none after the TCP phone left.
    EXPECT_EQ(std::count(f.clock.requestedDelays().begin(), f.clock.requestedDelays().end(), interval), 3);
    f.expectScriptsMet();
}

// A reading sent before a tracked list but answered after it carries older news. The reading is
// held, tracking reports the phone offline, then the reading returns it as unauthorized; the
// monitor keeps offline.
TEST(DeviceMonitor, AReadingOvertakenByATrackedListIsDropped) {
    Fixture f;
    f.server.setMatchByFirstRequest(true);
    const auto interval = DeviceMonitor::wirelessRecheckInterval;
    const auto wifi = Device::Transport::wifi;
    f.server.addScript(tracking().sendLengthPrefixed("192.168.1.20:5555 unauthorized\n").hold());
    f.server.addScript(Script().expectRequest(QStringLiteral("host:devices-l")).okay().hold());
    f.make();
    f.monitor->start();
    ASSERT_TRUE(f.waitForDelay(interval));
    f.clock.advance(interval);
    ASSERT_TRUE(processEventsUntil([&] { return f.server.connectionFor(QStringLiteral("host:devices-l")) >= 0; }));
    // The phone is authorised while the reading waits for its answer, which
    // then tells of the state before.
    f.server.sendLengthPrefixedLater(0, "192.168.1.20:5555 offline\n");
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().value(0).state == Device::State::offline; }));
    const int reading = f.server.connectionFor(QStringLiteral("host:devices-l"));
    f.server.sendLengthPrefixedLater(reading, "192.168.1.20:5555 unauthorized\n");
    f.server.closeLater(reading);
    // A second scheduling shows that the reading was over.
    ASSERT_TRUE(f.waitForDelay(interval, 2)); // the reading is over
    EXPECT_EQ(f.monitor->devices(), QList<Device>{device("192.168.1.20:5555", Device::State::offline, 0, "", "", wifi)});
    f.expectScriptsMet();
}

// Stopping before the first interval passes cancels the reading: no second connection ever opens.
TEST(DeviceMonitor, TheReadingOfTheListEndsWithTheTrackingConnection) {
    Fixture f;
    f.server.setMatchByFirstRequest(true);
    const auto interval = DeviceMonitor::wirelessRecheckInterval;
    f.server.addScript(tracking().sendLengthPrefixed("192.168.1.20:5555 unauthorized\n").hold());
    f.make();
    f.monitor->start();
    ASSERT_TRUE(f.waitForDelay(interval));
    f.monitor->stop();
    f.clock.advance(interval * 3);
    EXPECT_FALSE(processEventsUntil([&] { return f.server.connectionCount() > 1; }, 100ms));
    f.expectScriptsMet();
}

TEST(DeviceMonitor, OnlyTheProgramsOwnServerIsResetWhenTrackingStarts) {
    struct Case {
        bool withBinary;
        DeviceMonitor::ServerOwnership ownership;
        bool reset;
    };
    const std::vector<Case> cases{
        {true, DeviceMonitor::ServerOwnership::own, true},
        {true, DeviceMonitor::ServerOwnership::shared, false},
        {false, DeviceMonitor::ServerOwnership::own, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        StandInExecutable adb(QStringLiteral("true"));
        f.server.addScript(tracking().sendLengthPrefixed("").hold());
        f.make(c.withBinary ? std::optional<QString>(adb.path()) : std::nullopt, c.ownership);
        f.monitor->start();
        // The reset is checked once the tracking request has arrived, by which point the adb calls
        // have been made.
        ASSERT_TRUE(processEventsUntil([&] { return f.server.received().value(0) == ADBConnection::frame(trackRequest); }));
        const QString port = QString::number(f.server.port());
        const QList<QStringList> expected =
            c.reset ? QList<QStringList>{{QStringLiteral("-P"), port, QStringLiteral("kill-server")},
                                         {QStringLiteral("-P"), port, QStringLiteral("start-server")}}
                    : QList<QStringList>{};
        EXPECT_EQ(adb.calls(), expected);
    }
}

// restartServer resets even a shared server when a binary is given. It reports restarting at once,
// before the adb calls run.
TEST(DeviceMonitor, RestartServerReportsRestartingAndResetsTheServer) {
    Fixture f;
    StandInExecutable adb(QStringLiteral("true"));
    f.server.addScript(tracking().sendLengthPrefixed("").hold());
    f.make(adb.path(), DeviceMonitor::ServerOwnership::shared);
    Published published(*f.monitor);
    f.monitor->start();
    ASSERT_TRUE(processEventsUntil([&] { return f.server.connectionCount() == 1; }));
    f.monitor->restartServer();
    EXPECT_EQ(f.monitor->serverHealth(), Health::restarting());
    ASSERT_TRUE(processEventsUntil([&] { return adb.calls().size() == 2; }));
    EXPECT_EQ(adb.calls()[0].last(), QStringLiteral("kill-server"));
    EXPECT_EQ(adb.calls()[1].last(), QStringLiteral("start-server"));
}

// A second start while tracking opens no second connection. stop clears isTracking at once and
// closes the connection soon after. A new start takes the next script, and health stays ok.
TEST(DeviceMonitor, StopClosesTheTrackingConnectionAndStartBeginsAgain) {
    Fixture f;
    f.server.addScript(tracking().sendLengthPrefixed("").hold());
    f.server.addScript(tracking().sendLengthPrefixed("R5CT1 offline\n").hold());
    f.make();
    f.monitor->start();
    f.monitor->start(); // a second start while tracking does nothing
    ASSERT_TRUE(processEventsUntil([&] { return f.server.connectionCount() == 1 && !f.server.received().value(0).isEmpty(); }));
    f.monitor->stop();
    EXPECT_FALSE(f.monitor->isTracking());
    EXPECT_TRUE(processEventsUntil([&] { return f.server.clientClosed(0); }));
    f.monitor->start();
    ASSERT_TRUE(processEventsUntil([&] { return f.monitor->devices().size() == 1; }));
    EXPECT_EQ(f.server.connectionCount(), 2);
    EXPECT_EQ(f.monitor->serverHealth(), Health::ok());
}

// Only online phones that are not emulators are swept. The emulator-5554 serial, the offline phone
// and R5CT4, which counts as an emulator by its model, are skipped. That makes five connections:
// tracking, three props questions and one sweep.
TEST(DeviceMonitor, TheSweepEndsMirrorServersOnOnlinePhonesThatAreNotEmulators) {
    Fixture f;
    f.server.setMatchByFirstRequest(true); // the phones are asked side by side
    f.server.addScript(tracking()
                           .sendLengthPrefixed("R5CT1 device usb:1-1\nemulator-5554 device\nR5CT3 offline\n"
                                               "R5CT4 device usb:1-4 model:sdk_gphone64\n")
                           .hold());
    f.server.addScript(enrichment(QStringLiteral("R5CT1"), "34\nsamsung\n"));
    f.server.addScript(enrichment(QStringLiteral("emulator-5554"), "34\nGoogle\n"));
    f.server.addScript(enrichment(QStringLiteral("R5CT4"), "34\nGoogle\n"));
    const QString sweep = QString::fromLatin1(DeviceMonitor::sweepCommand);
    f.server.addScript(Script().expectRequest(QStringLiteral("host:transport:R5CT1")).okay().expectRequest("shell:" + sweep).okay().close());
    f.make();
    f.monitor->start();
    // Every question answered first, so that the sweep's connection to R5CT1
    // cannot take the script of its question.
    ASSERT_TRUE(processEventsUntil([&] {
        const QList<Device> d = f.monitor->devices();
        return d.size() == 4 && d[0].androidSDK == 34 && d[1].androidSDK == 34 && d[3].androidSDK == 34;
    }));
    runTask(f.monitor->sweepStaleScrcpyServers());
    EXPECT_EQ(f.server.connectionCount(), 5);
    EXPECT_EQ(sweep, QStringLiteral("pkill -f 'scrcpy.Server' || true; pkill -f 'scrcpy.CleanUp' || true"));
    f.expectScriptsMet();
}

// The first non-empty line, trimmed, is the SDK level: a leading + is accepted, a negative is
// kept, and anything else gives 0. The next non-empty line, trimmed, is the maker; trimming also
// drops carriage returns. Missing lines give 0 and an empty maker.
TEST(DeviceMonitor, PropsAreTheSdkLevelOnTheFirstLineAndTheMakerOnTheSecond) {
    struct Case {
        const char* output;
        std::int64_t sdk;
        const char* maker;
    };
    const std::vector<Case> cases{
        {"34\nsamsung\n", 34, "samsung"},
        {"  33 \r\n Google Pixel \r\n", 33, "Google Pixel"},
        {"+30\nXiaomi", 30, "Xiaomi"},
        {"-1\nodd\n", -1, "odd"},
        {"\n\n34\nsamsung\n", 34, "samsung"}, // empty lines do not count
        {"abc\nsamsung\n", 0, "samsung"},
        {"34", 34, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        const auto props = DeviceMonitor::parseProps(QString::fromLatin1(c.output));
        EXPECT_EQ(props.sdk, c.sdk) << c.output;
        EXPECT_EQ(props.manufacturer, QString::fromLatin1(c.maker)) << c.output;
    }
}
