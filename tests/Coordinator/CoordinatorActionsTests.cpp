// The coordinator's actions: Wi-Fi reconnection, disconnecting, adb server
// upkeep, tool windows, companion hooks, app and desktop windows.
#include "ActionFakes.h"

#include "SharedModels/SarnoltError.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "TestSupport/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

using Harness = BasicCoordinatorHarness<ActionWindows, ActionServices>;

// An adb that answers "connect" and "disconnect" as adb does and records
// every run; "start-server" fails when the file "start-fails" exists.
const QString adbBody = QStringLiteral(
    "case \"$1\" in\n"
    "  connect) if [ -e \"$HERE/connect-fails\" ]; then echo \"failed to connect to '$2': Connection refused\"; exit 1; fi\n"
    "           echo \"connected to $2\" ;;\n"
    "  disconnect) echo \"disconnected $2\" ;;\n"
    "  start-server) if [ -e \"$HERE/start-fails\" ]; then echo 'cannot bind' >&2; exit 1; fi ;;\n"
    "  -s) case \"$7\" in device_name) echo 'Pixel of Ann' ;; bluetooth_name) echo null ;; esac ;;\n"
    "esac\n");

struct Wireless {
    Harness h;
    // Runs the adbBody script. Tests create "connect-fails" or "start-fails" in its folder to
    // switch its answers.
    StandInExecutable adb{adbBody};
    // Supplies the path monitor, the wake notifier and the proximity callback that tests fire by
    // hand.
    StandInPlatform stand;

    Wireless() {
        // Process time-outs are on the clock too: it moves only when a test
        // moves it past a sleep the coordinator asked for.
        h.clock.setAutoAdvance(false);
        // The platform is built on the harness clock, so its pauses and process time-outs move
        // only with advance().
        SessionCoordinator::WirelessPlatform platform = stand.make(h.clock);
        platform.adbBinary = adb.path();
        h.coordinator->setWirelessPlatform(platform);
    }
    SessionCoordinator& c() { return *h.coordinator; }
    // Lists phones as online without opening windows for them.
    void listOnline(const QList<Device>& devices) {
        // Automatic opening is switched off before the pass and stays off for the rest of the
        // test.
        h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
        c().autoMirrorIfNeeded(devices);
    }
    // A mirror start, with the clock running by itself (its phone queries
    // retry on the clock).
    void startMirror(const Device& device) {
        // Auto-advance is on only for the start, because the window's phone queries retry on the
        // clock. It goes back off, so later steps need explicit advance() calls again.
        h.clock.setAutoAdvance(true);
        h.factory.launches->push_back(starts());
        run(c().startMirror(device, true));
        h.clock.setAutoAdvance(false);
    }
    // Adb calls as space-joined strings. Per-device "-s" queries are left out, so only connect,
    // disconnect and server commands are compared.
    QStringList runs() const {
        QStringList list;
        for (const QStringList& call : adb.calls())
            if (call.value(0) != QLatin1String("-s")) list << call.join(QLatin1Char(' '));
        return list;
    }
    // Waits until the coordinator asks to sleep `delay` once more than
    // `before` times, then lets that time pass.
    void passSleep(std::chrono::milliseconds delay, std::size_t before) {
        // `before` tells a new request from earlier ones of the same length. For example, before=1
        // waits for a second 250 ms request before advancing.
        ASSERT_TRUE(processEventsUntil([&] { return sleeps(delay) > before; })) << delay.count() << " ms never asked";
        h.clock.advance(delay);
    }
    std::size_t sleeps(std::chrono::milliseconds delay) const {
        // Counts only requests of exactly this length, so 5000 ms and 10000 ms sleeps are told
        // apart.
        const auto& all = h.clock.requestedDelays();
        return std::size_t(std::count(all.begin(), all.end(), Clock::Duration(delay)));
    }
    // Runs an operation, letting each listed sleep pass when it is asked for.
    void run(QCoro::Task<void> task, std::initializer_list<std::chrono::milliseconds> delays = {}) {
        bool done = false;
        std::exception_ptr error;
        // The wrapper catches inside the coroutine, so an exception thrown by the task reaches the
        // test as a rethrow from run(). `done` and `error` live on run's frame, which outlives the
        // loop that drives the wrapper.
        auto wrapper = [&](QCoro::Task<void> inner) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        // `running` holds the wrapper task for as long as the loop below drives it.
        auto running = wrapper(std::move(task));
        // Delays are handled in the listed order. Each one waits for one more request of its
        // length than had been made when it is reached.
        for (const auto delay : delays) passSleep(delay, sleeps(delay));
        ASSERT_TRUE(processEventsUntil([&] { return done; }));
        // The task's exception is rethrown here, so callers such as the restart test can catch
        // SarnoltError.
        if (error) std::rethrow_exception(error);
    }
    bool waitForRuns(qsizetype count) {
        // True once at least `count` filtered runs exist. False if processEventsUntil times out
        // first.
        return processEventsUntil([&] { return runs().size() >= count; });
    }
    // The predicate never holds, so this always spins the event loop for the full 50 ms, letting
    // queued work finish when there is no condition to wait for.
    void settle() { processEventsUntil([] { return false; }, 50ms); }
    void pair(const QString& serviceName, const QString& host, std::int64_t port) {
        // The pairing is keyed "host:port" and written into the harness defaults, stamped by the
        // harness clock.
        PairedDeviceStore::recordPairing(host + QLatin1Char(':') + QString::number(port), serviceName, host, port,
                                         h.defaults, h.clock);
    }
};

WirelessEndpoint endpoint(WirelessEndpoint::Kind kind, const QString& name, const QString& host, std::int64_t port) {
    return WirelessEndpoint::make(kind, name, host, port);
}

} // namespace

TEST(WirelessReconnection, WhichEndpointsGetAConnectAttempt) {
    using Kind = WirelessEndpoint::Kind;
    // Every row builds a fresh fixture with four pairings, one trusted address, one host online on
    // port 40100 and one host the user disconnected. The coordinator is then offered a single
    // endpoint.
    struct Case {
        const char* name;
        WirelessEndpoint endpoint;
        bool attempted;
    };
    const QList<Case> cases{
        {"paired by service name", endpoint(Kind::tlsConnect, "adb-R5CT1-x", "192.168.1.20", 41000), true},
        {"paired by host only", endpoint(Kind::adb, "other-name", "192.168.1.30", 5555), true},
        {"in the trusted list under its address", endpoint(Kind::adb, "stranger", "192.168.1.40", 5555), true},
        {"a pairing endpoint never", endpoint(Kind::tlsPairing, "adb-R5CT1-x", "192.168.1.20", 37000), false},
        {"unknown", endpoint(Kind::adb, "unknown", "192.168.1.50", 5555), false},
        {"its host is online on another port", endpoint(Kind::adb, "adb-online", "192.168.1.60", 5555), false},
        {"its host was disconnected by the user", endpoint(Kind::tlsConnect, "adb-gone", "192.168.1.70", 40000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wireless w;
        w.pair(QStringLiteral("adb-R5CT1-x"), QStringLiteral("192.168.1.20"), 40000);
        w.pair(QStringLiteral("adb-host"), QStringLiteral("192.168.1.30"), 5555);
        w.pair(QStringLiteral("adb-online"), QStringLiteral("192.168.1.60"), 5555);
        w.pair(QStringLiteral("adb-gone"), QStringLiteral("192.168.1.70"), 40000);
        w.c().trustDevice(QStringLiteral("192.168.1.40:5555"));
        w.listOnline({wifiPhone(QStringLiteral("192.168.1.60:40100"))});
        w.run(w.c().disconnectWirelessDevice(wifiPhone(QStringLiteral("192.168.1.70:40000"))));
        const qsizetype before = w.runs().size();

        w.c().wireless().autoConnectKnownWirelessEndpoints({c.endpoint});
        // The attempt list answers at once whether an attempt was chosen. The adb call itself
        // comes later, hence the wait and then the settle.
        EXPECT_EQ(w.c().wireless().lastAttemptedWirelessEndpoints().contains(c.endpoint.id), c.attempted);
        if (c.attempted) w.waitForRuns(before + 1);
        w.settle();
        const QStringList runs = w.runs().mid(before);
        const QString connect = QStringLiteral("connect %1:%2").arg(c.endpoint.host).arg(c.endpoint.port);
        EXPECT_EQ(runs, c.attempted ? QStringList{connect} : QStringList{});
    }
}

TEST(WirelessReconnection, AnEndpointIsTriedAgainOnlyAfterFifteenSeconds) {
    Wireless w;
    w.pair(QStringLiteral("adb-R5CT1-x"), QStringLiteral("192.168.1.20"), 40000);
    const WirelessEndpoint e =
        endpoint(WirelessEndpoint::Kind::tlsConnect, QStringLiteral("adb-R5CT1-x"), QStringLiteral("192.168.1.99"), 41000);
    // The connect succeeds but the phone never shows in a device list, so it stays offline.
    w.c().wireless().autoConnectKnownWirelessEndpoints({e});
    ASSERT_TRUE(w.waitForRuns(1));
    // Waits until the record no longer lists the old host, that is, until it has moved. The wait's
    // result is not asserted.
    processEventsUntil([&] { return !PairedDeviceStore::isPaired(PairedDeviceStore::Host{QStringLiteral("192.168.1.20")}, w.h.defaults); });
    // Ten seconds after the first attempt the same endpoint still gives one run. After five more,
    // fifteen in total, a second connect is made.
    w.h.clock.advance(10s);
    w.c().wireless().autoConnectKnownWirelessEndpoints({e});
    w.settle();
    EXPECT_EQ(w.runs().size(), 1);
    w.h.clock.advance(5s);
    w.c().wireless().autoConnectKnownWirelessEndpoints({e});
    EXPECT_TRUE(w.waitForRuns(2));
    // The record followed the phone to its new address, which is trusted.
    const QList<PairedDeviceRecord> records = PairedDeviceStore::all(w.h.defaults);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].lastHost, QStringLiteral("192.168.1.99"));
    EXPECT_EQ(records[0].lastPort, 41000);
    EXPECT_TRUE(w.h.trusted().contains(QStringLiteral("192.168.1.99:41000")));
}

TEST(WirelessReconnection, ARecordWithAHardwareSerialIsCheckedAndAnotherPhoneIsLetGo) {
    Wireless w;
    w.pair(QStringLiteral("adb-R5CT1-x"), QStringLiteral("192.168.1.20"), 40000);
    // With a hardware serial on record, a name match alone does not move the record; the phone at
    // the new address must be shown to be the recorded phone.
    PairedDeviceStore::setHardwareID(QStringLiteral("192.168.1.20:40000"), QStringLiteral("R5CT1HW"), w.h.defaults);
    // The phone at the new address cannot tell its hardware serial (no adb
    // server here): it is not the recorded phone.
    w.c().wireless().autoConnectKnownWirelessEndpoints({endpoint(WirelessEndpoint::Kind::tlsConnect, QStringLiteral("adb-R5CT1-x"),
                                                      QStringLiteral("192.168.1.66"), 42000)});
    ASSERT_TRUE(w.waitForRuns(1));
    // The hardware-serial question goes to an adb server that is not there,
    // which the client asks three times, 250 ms apart.
    w.passSleep(250ms, 0);
    w.passSleep(250ms, 1);
    ASSERT_TRUE(w.waitForRuns(2));
    w.settle();
    EXPECT_EQ(w.runs(), (QStringList{QStringLiteral("connect 192.168.1.66:42000"),
                                     QStringLiteral("disconnect 192.168.1.66:42000")}));
    const QList<PairedDeviceRecord> records = PairedDeviceStore::all(w.h.defaults);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].lastHost, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(records[0].hardwareID, std::optional<QString>(QStringLiteral("R5CT1HW")));
    EXPECT_FALSE(w.h.trusted().contains(QStringLiteral("192.168.1.66:42000")));
}

TEST(WirelessReconnection, SavedPhonesOnThePrivateLanAreHandedToTheSupervisor) {
    Wireless w;
    w.pair(QStringLiteral("adb-a"), QStringLiteral("192.168.1.20"), 41234);
    w.pair(QStringLiteral("adb-public"), QStringLiteral("8.8.8.8"), 5555);
    w.pair(QStringLiteral("adb-name"), QStringLiteral("phone.local"), 5555);
    w.pair(QStringLiteral("adb-online"), QStringLiteral("10.0.0.9"), 5555);
    w.listOnline({wifiPhone(QStringLiteral("10.0.0.9:5555"))});
    const ReconnectSupervisor::Target known{QStringLiteral("172.16.0.5"), 5555};
    w.pair(QStringLiteral("adb-b"), QStringLiteral("172.16.0.5"), 5555);
    // The known target is seeded as gaveUp before the call and keeps that displayed state
    // afterwards.
    SessionCoordinatorTestAccess::setReconnectStatus(w.c(), known, ReconnectSupervisor::Status::gaveUp());

    runTask(w.c().reconnectSavedPhones());
    const auto& status = w.c().reconnectStatus();
    QStringList hosts;
    for (const auto& target : status.keys()) hosts << target.address();
    EXPECT_EQ(status.size(), 2) << hosts.join(' ').toStdString();
    // Seen first: retrying at attempt 0, at its last port; known before: as it was.
    EXPECT_EQ(status.value({QStringLiteral("192.168.1.20"), 41234}), ReconnectSupervisor::Status::retrying(0));
    EXPECT_EQ(status.value(known), ReconnectSupervisor::Status::gaveUp());
    // Both targets run in the reconnector, including the one still shown as gaveUp.
    EXPECT_EQ(w.c().wireless().reconnector().activeCount(), 2);

    // "Try Again" starts over: every saved phone shows retrying from attempt 0.
    w.c().reconnectNow();
    EXPECT_EQ(w.c().reconnectStatus().value(known), ReconnectSupervisor::Status::retrying(0));
    EXPECT_EQ(w.c().reconnectStatus().size(), 2);
    // Cancelled so no reconnect outlives the fixture.
    w.c().wireless().reconnector().cancelAll();
}

TEST(WirelessReconnection, TriggersServerHealthAndBluetoothNearness) {
    Wireless w;
    w.pair(QStringLiteral("adb-a"), QStringLiteral("192.168.1.20"), 5555);
    const ReconnectSupervisor::Target target{QStringLiteral("192.168.1.20"), 5555};
    // Whether a reconnection of the saved phone is running. Its connects
    // fail and its pauses wait on the test's clock, so a started run stays
    // until the check cancels it.
    QFile fails(w.adb.folder() + QStringLiteral("/connect-fails"));
    ASSERT_TRUE(fails.open(QIODevice::WriteOnly));
    fails.close();
    // Answers whether a run was started since the last call, then cancels all runs and clears the
    // shown states, so each trigger below is judged on its own.
    auto reconnected = [&] {
        const bool running = w.c().wireless().reconnector().activeCount() > 0;
        w.c().wireless().reconnector().cancelAll();
        SessionCoordinatorTestAccess::clearReconnectStatus(w.c());
        return running;
    };
    w.c().startWirelessDiscovery();
    // The path monitor must have started once only (starts == 1). The first reconnected() clears
    // whatever starting discovery did.
    w.c().wireless().startFixedPortReconnect(); // a second installation does nothing
    ASSERT_TRUE(w.stand.path && w.stand.wake);
    EXPECT_EQ(w.stand.path->starts, 1);
    reconnected();

    // A satisfied network path reconnects at once. A wake reconnects only after 3 s of clock time.
    emit w.stand.path->pathSatisfied();
    EXPECT_TRUE(reconnected());

    emit w.stand.wake->didWake();
    EXPECT_FALSE(reconnected()) << "a wake reconnects only 3 s later";
    w.h.clock.advance(3s);
    EXPECT_TRUE(reconnected());

    // Health: only a change to ok reconnects; the same health twice is no change.
    const struct {
        DeviceMonitor::ServerHealth health;
        bool reconnects;
    } steps[] = {
        {DeviceMonitor::ServerHealth::restarting(), false},
        {DeviceMonitor::ServerHealth::ok(), true},
        {DeviceMonitor::ServerHealth::ok(), false},
        {DeviceMonitor::ServerHealth::failed(QStringLiteral("a")), false},
        {DeviceMonitor::ServerHealth::failed(QStringLiteral("b")), false},
        {DeviceMonitor::ServerHealth::ok(), true},
    };
    for (const auto& step : steps) {
        w.c().setServerHealth(step.health);
        EXPECT_EQ(reconnected(), step.reconnects);
        EXPECT_EQ(w.c().serverHealth(), step.health);
    }

    // Bluetooth nearness counts while only emulators are online. Its report
    // reaches the coordinator through the event loop.
    ASSERT_TRUE(w.stand.proximity);
    // While only an emulator is listed, a proximity report of -50 starts a reconnect once the
    // report has crossed the event loop.
    w.c().autoMirrorIfNeeded({phone(QStringLiteral("emulator-5554"))});
    w.stand.proximity(QStringLiteral("Galaxy"), -50);
    EXPECT_TRUE(processEventsUntil([&] { return w.c().wireless().reconnector().activeCount() > 0; }));
    reconnected();
    // Once R1 is listed beside the emulator, the same report starts nothing. Any reconnect from
    // the listing pass itself is cleared first.
    w.listOnline({phone(QStringLiteral("R5CT1")), phone(QStringLiteral("emulator-5554"))});
    reconnected();
    w.stand.proximity(QStringLiteral("Galaxy"), -50);
    // A marker queued behind the report: once it ran, the report has too.
    bool markerRan = false;
    // Queued on the coordinator after the report, so when markerRan is true the report has been
    // handled and the negative check means something.
    QMetaObject::invokeMethod(&w.c(), [&] { markerRan = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(processEventsUntil([&] { return markerRan; }));
    EXPECT_FALSE(reconnected());
}

TEST(WirelessReconnection, NothingReconnectsWhileAMirrorWindowIsOpen) {
    Wireless w;
    w.pair(QStringLiteral("adb-a"), QStringLiteral("192.168.1.20"), 5555);
    // One open mirror window must hold off both the saved-phone pass and the ok-after-restarting
    // health change. The settle gives queued work time to record anything.
    w.startMirror(phone(QStringLiteral("R5CT1")));
    ASSERT_EQ(w.c().mirrorWindows().size(), 1);
    runTask(w.c().reconnectSavedPhones());
    w.c().setServerHealth(DeviceMonitor::ServerHealth::restarting());
    w.c().setServerHealth(DeviceMonitor::ServerHealth::ok());
    w.settle();
    EXPECT_TRUE(w.c().reconnectStatus().isEmpty());
}

TEST(AdbServerUpkeep, RestartStopsWaitsAndStartsAndSaysWhenTheServerDidNotStart) {
    Wireless w;
    w.pair(QStringLiteral("adb-a"), QStringLiteral("192.168.1.20"), 5555);
    // Kills and starts the server with one 1000 ms pause passed between them, then hands the saved
    // phone to the supervisor.
    w.run(w.c().restartAdbServer(), {1000ms});
    EXPECT_EQ(w.runs().mid(0, 2), (QStringList{QStringLiteral("kill-server"), QStringLiteral("start-server")}));
    // Both bounded: 5 s for the stop, 10 s for the start (and for each connect after it).
    EXPECT_EQ(w.sleeps(5000ms), 1u);
    // At least one, because each connect after the start uses the same 10 s bound.
    EXPECT_GE(w.sleeps(10000ms), 1u);
    EXPECT_TRUE(w.c().reconnectStatus().contains({QStringLiteral("192.168.1.20"), 5555}));
    w.c().wireless().reconnector().cancelAll();

    QFile marker(w.adb.folder() + QStringLiteral("/start-fails"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    std::optional<SarnoltError> error;
    // run() rethrows what the coroutine threw, so the error is caught here as SarnoltError.
    try {
        w.run(w.c().restartAdbServer(), {1000ms});
    } catch (const SarnoltError& e) {
        error = e;
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().contains(QStringLiteral("cannot bind"))) << error->message().toStdString();
}

TEST(Disconnecting, WhatEachKindOfSerialLosesAndWhichAdbRunDetachesIt) {
    // Each row mirrors a phone, opens its files window, seeds two app windows, an activator and a
    // token, then disconnects by one of two paths. Every row loses its mirror window, its own app
    // window and its token, and keeps the activator.
    struct Case {
        const char* name;
        QString serial;
        bool viaMirrorWindow; // disconnectPhone, as the mirror window does; else the card's wifi device
        bool filesClosed;
        QStringList runs;
    };
    // A USB serial runs no adb command and keeps its files. A service-name serial is detached only
    // from the card. A non-numeric port is passed on as text, a double colon collapses to one, and
    // port 0 stops before adb after the windows have closed.
    const QList<Case> cases{
        {"USB phone from its window", QStringLiteral("R5CT1"), true, false, {}},
        {"Wi-Fi address from its window", QStringLiteral("192.168.1.20:5555"), true, true,
         {QStringLiteral("disconnect 192.168.1.20:5555")}},
        {"Bonjour name from the card", QStringLiteral("adb-R5CT1-x._adb-tls-connect._tcp"), false, true,
         {QStringLiteral("disconnect adb-R5CT1-x._adb-tls-connect._tcp")}},
        {"Bonjour name from its window: not detached", QStringLiteral("adb-R5CT1-x._adb-tls-connect._tcp"), true,
         false, {}},
        {"a port that is no number", QStringLiteral("192.168.1.20:abc"), true, true,
         {QStringLiteral("disconnect 192.168.1.20:abc")}},
        {"adjacent colons count as one", QStringLiteral("192.168.1.20::5555"), true, true,
         {QStringLiteral("disconnect 192.168.1.20:5555")}},
        {"port 0: refused before adb, windows already closed", QStringLiteral("192.168.1.20:0"), true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wireless w;
        // Serials containing a colon, and every card-path row, are built as Wi-Fi devices; the
        // rest as USB phones.
        const Device device = c.serial.contains(QLatin1Char(':')) || !c.viaMirrorWindow ? wifiPhone(c.serial)
                                                                                      : phone(c.serial);
        w.startMirror(device);
        ASSERT_TRUE(w.c().mirrorWindows().contains(c.serial));
        w.c().openFiles(device);
        auto app = std::make_shared<FakeAppWindow>(QStringLiteral("app"), QStringLiteral("com.a"), w.h.factory.journal);
        // App windows are keyed "serial|package". The second key differs only by an added X, which
        // checks that removal matches the whole serial and not a prefix.
        SessionCoordinatorTestAccess::addFusionWindow(w.c(), c.serial + QStringLiteral("|com.a"), app);
        // Another phone whose serial begins the same keeps its window.
        SessionCoordinatorTestAccess::addFusionWindow(
            w.c(), c.serial + QStringLiteral("X|com.a"),
            std::make_shared<FakeAppWindow>(QStringLiteral("other"), QStringLiteral("com.a"), w.h.factory.journal));
        auto activator = std::make_shared<FakeActivator>(w.h.factory.journal);
        SessionCoordinatorTestAccess::addActivator(w.c(), c.serial, activator);
        SessionCoordinatorTestAccess::addToken(w.c(), c.serial, ActivationToken{c.serial, {}});

        if (c.viaMirrorWindow)
            w.run(w.c().disconnectPhone(c.serial));
        else
            w.run(w.c().disconnectWirelessDevice(device));

        EXPECT_FALSE(w.c().mirrorWindows().contains(c.serial));
        // window(0) is the mirror window made by startMirror.
        EXPECT_TRUE(w.h.window(0).closed);
        EXPECT_EQ(w.c().fusionWindows().keys(), QStringList{c.serial + QStringLiteral("X|com.a")});
        EXPECT_TRUE(w.h.journal().contains(QStringLiteral("deactivate ") + c.serial));
        EXPECT_TRUE(w.c().freeformActivators().contains(c.serial));
        EXPECT_EQ(w.c().filesWindows().contains(c.serial), !c.filesClosed);
        EXPECT_EQ(w.runs(), c.runs);
    }
}

TEST(Disconnecting, AUsbPhoneIsNotTouchedByTheWirelessDisconnect) {
    Wireless w;
    w.startMirror(phone(QStringLiteral("R5CT1")));
    // The wireless path ignores a USB phone: its window stays, adb is not run and no host is
    // recorded as detached.
    w.run(w.c().disconnectWirelessDevice(phone(QStringLiteral("R5CT1"))));
    EXPECT_TRUE(w.c().mirrorWindows().contains(QStringLiteral("R5CT1")));
    EXPECT_TRUE(w.runs().isEmpty());
    EXPECT_TRUE(w.c().detachedHosts().isEmpty());
}

TEST(ToolWindows, OneFilesAndOneLogcatWindowPerPhone) {
    Wireless w;
    const Device device = phone(QStringLiteral("R5CT1"));
    w.c().openFiles(device);
    // A second openFiles reuses the window: one files window, with a single show and front in the
    // journal.
    w.c().openFiles(device);
    ASSERT_EQ(w.h.factory.files.size(), 1u);
    EXPECT_TRUE(w.h.trusted().contains(QStringLiteral("R5CT1")));

    // First call: show and front. While running: only front. After it stopped: stop then start,
    // with no front.
    w.c().openLogcat(device);
    w.h.factory.logcats[0]->running = true;
    w.c().openLogcat(device);
    w.h.factory.logcats[0]->running = false;
    w.c().openLogcat(device);
    ASSERT_EQ(w.h.factory.logcats.size(), 1u);
    EXPECT_EQ(w.h.journal(), (QStringList{"files R5CT1 show", "files R5CT1 front", "logcat R5CT1 show",
                                          "logcat R5CT1 front", "logcat R5CT1 front", "logcat R5CT1 stop",
                                          "logcat R5CT1 start"}));

    // Closed by the user, then asked for again: a new window.
    w.h.factory.files[0]->userCloses();
    w.h.factory.logcats[0]->userCloses();
    processEventsUntil([&] { return w.c().filesWindows().isEmpty() && w.c().logcatWindows().isEmpty(); });
    EXPECT_TRUE(w.c().filesWindows().isEmpty());
    w.c().openFiles(device);
    w.c().openLogcat(device);
    EXPECT_EQ(w.h.factory.files.size(), 2u);
    EXPECT_EQ(w.h.factory.logcats.size(), 2u);
}

TEST(ToolWindows, WithoutTheFeatureTheWindowIsNotRegistered) {
    CoordinatorHarness h;
    LogCapture log("com.sarnolt.app.coordinator");
    // A plain harness lacks the files feature: nothing is registered, and a warning naming
    // FilesWindowController is logged.
    h.coordinator->openFiles(phone(QStringLiteral("R5CT1")));
    EXPECT_TRUE(h.coordinator->filesWindows().isEmpty());
    EXPECT_TRUE(log.lines(QStringLiteral("warning")).join(QLatin1Char('\n')).contains(QStringLiteral("FilesWindowController")));
}

TEST(CompanionHooks, CallsNotificationsAndNotices) {
    Wireless w;
    w.h.clock.setAutoAdvance(true);
    const Device r1 = phone(QStringLiteral("R5CT1"));
    const Device r2 = phone(QStringLiteral("R5CT2"), QStringLiteral("Other"));
    w.h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    w.c().autoMirrorIfNeeded({r1, r2});
    // Not online: nothing; online: a window, as an automatic start.
    w.c().incomingCall(QStringLiteral("nobody"));
    w.c().notificationArrived(QStringLiteral("R5CT1")); // the setting is off
    w.h.drain();
    EXPECT_TRUE(w.c().mirrorWindows().isEmpty());
    w.h.factory.launches->push_back(starts());
    w.c().incomingCall(QStringLiteral("R5CT1"));
    w.h.drain();
    ASSERT_TRUE(w.c().mirrorWindows().contains(QStringLiteral("R5CT1")));
    w.c().incomingCall(QStringLiteral("R5CT1"));
    w.h.drain();
    EXPECT_EQ(w.h.factory.made, 1);

    // Both toasts reach w1, the only mirror window, including the one sent with R2's serial.
    w.c().showGlobalToast(QStringLiteral("hi"), QStringLiteral("R5CT1"));
    w.c().showGlobalToast(QStringLiteral("all"), QStringLiteral("R5CT2"));
    QStringList toasts;
    for (const QString& e : w.h.journal())
        if (e.contains(QStringLiteral(" toast "))) toasts << e;
    EXPECT_EQ(toasts, (QStringList{QStringLiteral("w1 toast hi"), QStringLiteral("w1 toast all")}));
}

TEST(CompanionHooks, ABannerClickOpensWhatWasTapped) {
    struct Case {
        const char* name;
        bool bridge;
        std::optional<bool> openAppOnClick;
        std::optional<QString> key;
        std::optional<QString> package;
        QStringList calls;
    };
    const QString pkg = QStringLiteral("com.chat");
    // With the bridge connected, a click opens through it, with "-" for an absent key, if a
    // package or key is given. Without the bridge, a known package is launched through the
    // catalog. openAppOnClick=false suppresses both.
    const QList<Case> cases{
        {"bridge, key and package", true, std::nullopt, QStringLiteral("k1"), pkg, {"open R5CT1 key=k1 package=com.chat"}},
        {"bridge, package only", true, true, std::nullopt, pkg, {"open R5CT1 key=- package=com.chat"}},
        {"bridge, neither", true, std::nullopt, std::nullopt, std::nullopt, {}},
        {"no bridge: the app through the catalog", false, std::nullopt, QStringLiteral("k1"), pkg,
         {"launch R5CT1 com.chat"}},
        {"no bridge, no package", false, std::nullopt, QStringLiteral("k1"), std::nullopt, {}},
        {"opening switched off", true, false, QStringLiteral("k1"), pkg, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wireless w;
        w.h.clock.setAutoAdvance(true);
        w.h.services.bridgeConnected = c.bridge;
        // Left unset when nullopt, so the first row shows the default allows opening.
        if (c.openAppOnClick) w.h.defaults.set(QStringLiteral("bridge.openAppOnClick"), *c.openAppOnClick);
        w.h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
        w.c().autoMirrorIfNeeded({phone(QStringLiteral("R5CT1"))});
        w.h.services.calls.clear();
        // One launch is queued because every row must end with R1's mirror window open.
        w.h.factory.launches->push_back(starts());
        w.run(w.c().handleNotificationAction(QStringLiteral("R5CT1"), c.key, c.package));
        // The phone's screen came to the user either way.
        EXPECT_TRUE(w.c().mirrorWindows().contains(QStringLiteral("R5CT1")));
        QStringList calls;
        // Hands-free lookups run in the background and are dropped, so only open and launch calls
        // are compared.
        for (const QString& call : w.h.services.calls)
            if (!call.startsWith(QStringLiteral("handsfree"))) calls << call;
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(CompanionHooks, TheHandsFreeLookupGetsOnlyThePhonesOwnNames) {
    Wireless w;
    w.c().refreshBluetoothCalls();
    processEventsUntil([&] { return !w.h.services.calls.isEmpty(); });
    // Before any phone is known, the lookup receives an empty name list.
    EXPECT_EQ(w.h.services.calls, QStringList{QStringLiteral("handsfree ")});
    w.h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    w.h.services.calls.clear();
    w.c().autoMirrorIfNeeded({phone(QStringLiteral("R5CT1"), QStringLiteral("SM-F946B"))});
    processEventsUntil([&] { return !w.h.services.calls.filter(QStringLiteral("handsfree")).isEmpty(); });
    // "null" (the unset Bluetooth name) and empty answers are left out.
    EXPECT_EQ(w.h.services.calls.filter(QStringLiteral("handsfree")),
              QStringList{QStringLiteral("handsfree Pixel of Ann,SM-F946B")});
}

TEST(AppWindows, SavedDensitySoundAndLabels) {
    Wireless w;
    const struct {
        const char* key;
        QVariant stored;
        int dpi;
    } densities[] = {{"desktop", {}, 400},          {"desktop", 300, 400},       {"desktop", 360, 360},
                     {"com.a", {}, 320},            {"com.a", 0, 320},           {"com.a", 480, 480},
                     {"com.a", QStringLiteral("x"), 320}};
    // The rows share one defaults store, so later rows overwrite earlier ones. The desktop
    // defaults to 400, rejects 300 and keeps 360. An app defaults to 320 and falls back to it for
    // 0 and for a string, but keeps 480.
    for (const auto& d : densities) {
        if (d.stored.isValid())
            w.h.defaults.set(QStringLiteral("fusion.dpi.") + QString::fromLatin1(d.key), d.stored);
        EXPECT_EQ(w.c().appWindows().savedDPI(QString::fromLatin1(d.key)), d.dpi) << d.key << " " << d.stored.toString().toStdString();
    }

    // Upper- and lower-case spellings of one manufacturer give the same prefix, and an empty model
    // falls back to the serial.
    EXPECT_EQ(AppWindowLauncher::desktopLabel(Device{"R1", "SM-X", "SAMSUNG", 34, {}, {}}),
              QStringLiteral("Samsung DeX \u2014 SM-X"));
    EXPECT_EQ(AppWindowLauncher::desktopLabel(Device{"R1", "", "samsung", 34, {}, {}}),
              QStringLiteral("Samsung DeX \u2014 R1"));
    EXPECT_EQ(AppWindowLauncher::desktopLabel(Device{"R1", "Pixel 8", "Google", 34, {}, {}}),
              QStringLiteral("Android Desktop \u2014 Pixel 8"));

    // Sound is on by default and off for the phone and none outputs. With the output restored, any
    // app window under R1 turns it off, but "R" still has sound because the whole serial is
    // matched.
    EXPECT_TRUE(w.c().appWindows().fusionAudio(QStringLiteral("R1")));
    for (const char* output : {"phone", "none"}) {
        w.h.defaults.set(QStringLiteral("mirror.audioOutput"), QString::fromLatin1(output));
        EXPECT_FALSE(w.c().appWindows().fusionAudio(QStringLiteral("R1"))) << output;
    }
    w.h.defaults.set(QStringLiteral("mirror.audioOutput"), QStringLiteral("mac"));
    SessionCoordinatorTestAccess::addFusionWindow(
        w.c(), QStringLiteral("R1|com.a"),
        std::make_shared<FakeAppWindow>(QStringLiteral("a"), QStringLiteral("com.a"), w.h.factory.journal));
    EXPECT_FALSE(w.c().appWindows().fusionAudio(QStringLiteral("R1")));
    EXPECT_TRUE(w.c().appWindows().fusionAudio(QStringLiteral("R")));

    const struct {
        const char* text;
        bool valid;
    } packages[] = {{"com.example.app", true}, {"a_b.c9", true},     {"com", false},         {"com..a", false},
                    {"com.9a", false},         {"com.a;rm", false},  {"com.a b", false},     {"'com.a'", false}};
    // Valid names have at least two dot-separated parts, each starting with a letter and holding
    // only letters, digits and underscores. Empty parts, spaces, quotes and semicolons are
    // refused.
    for (const auto& p : packages) EXPECT_EQ(AppWindowLauncher::isPackageName(QString::fromLatin1(p.text)), p.valid) << p.text;
}

TEST(AppWindows, OpenReuseFailAndCloseBookkeeping) {
    Wireless w;
    const Device r1 = phone(QStringLiteral("R1"));
    const Device r2 = phone(QStringLiteral("R2"));
    const InstalledApp chat{QStringLiteral("com.chat"), QStringLiteral("Chat"), {}, {}};
    // Taller than wide: no orientation probe; the saved density.
    w.run(w.c().launchFusionApp(r1, chat, QSize(1080, 2400), std::nullopt, false));
    EXPECT_EQ(w.h.journal(), (QStringList{"activate R1", "app make Chat R1 com.chat dpi=320", "app show Chat",
                                          "launch com.chat R1 1080x2400 dpi=320 desktop=0 audio=1", "app attach Chat"}));
    // The same app again: only brought forward.
    w.run(w.c().launchFusionApp(r1, chat, QSize(1080, 2400), std::nullopt, false));
    EXPECT_EQ(w.h.journal().last(), QStringLiteral("app front Chat"));
    // Another phone's window of the same app is not this phone's answer.
    w.run(w.c().launchFusionApp(r2, chat, QSize(1080, 2400), 200, false));
    EXPECT_EQ(w.c().fusionWindows().keys(), (QStringList{"R1|com.chat", "R2|com.chat"}));

    // The desktop of R1: its settings are already on, no second activation, no sound.
    w.run(w.c().openDesktop(r1, QSize(1920, 1080), std::nullopt));
    // The activation count stays at two, one per phone. The desktop opens at 400 dpi with audio=0.
    EXPECT_EQ(w.h.journal().filter(QStringLiteral("activate")).size(), 2);
    EXPECT_TRUE(w.h.journal().contains(QStringLiteral("desktop R1 1920x1080 dpi=400 audio=0")));

    // Closing one of R1's two windows keeps its settings; closing the last hands them back.
    w.h.factory.apps[0]->userCloses();
    processEventsUntil([&] { return !w.c().fusionWindows().contains(QStringLiteral("R1|com.chat")); });
    EXPECT_TRUE(w.c().freeformTokens().contains(QStringLiteral("R1")));
    w.h.factory.apps[2]->userCloses();
    processEventsUntil([&] { return !w.c().freeformTokens().contains(QStringLiteral("R1")); });
    EXPECT_TRUE(w.h.journal().contains(QStringLiteral("deactivate R1")));
    EXPECT_EQ(w.c().fusionWindows().keys(), QStringList{QStringLiteral("R2|com.chat")});

    // A failed launch: the alert, the window closed and gone, the settings left on.
    w.h.factory.launchFailure = [] { throw SarnoltError::scrcpyProtocol(QStringLiteral("no display")); };
    LogCapture log("com.sarnolt.app.coordinator");
    w.run(w.c().launchFusionApp(r1, chat, QSize(1080, 2400), std::nullopt, false));
    EXPECT_FALSE(w.c().fusionWindows().contains(QStringLiteral("R1|com.chat")));
    EXPECT_EQ(w.h.journal().last(), QStringLiteral("app close Chat"));
    EXPECT_TRUE(w.c().freeformTokens().contains(QStringLiteral("R1")));
    ASSERT_EQ(w.h.alerts.size(), 1);
    EXPECT_TRUE(w.h.alerts[0].contains(QStringLiteral("no display")));
    EXPECT_TRUE(log.lines(QStringLiteral("warning")).join('\n').contains(QStringLiteral("fusion launch failed for com.chat")));
}

TEST(AppWindows, WithoutTheMirrorServerTheAlertIsTheOneEveryStartShows) {
    Wireless w;
    QTemporaryDir empty;
    // Pointing the resource variable at an empty directory leaves no server. The app and the
    // desktop each raise the same alert, recorded as "text | informativeText", which names that
    // directory.
    ScopedEnvironmentVariable resources("VELTRANE_RESOURCES", empty.path().toUtf8());
    const InstalledApp chat{QStringLiteral("com.chat"), QStringLiteral("Chat"), {}, {}};
    w.run(w.c().launchFusionApp(phone(QStringLiteral("R1")), chat, QSize(1080, 2400), std::nullopt, false));
    w.run(w.c().openDesktop(phone(QStringLiteral("R2")), QSize(1920, 1080), std::nullopt));
    const Alert missing = ResourceLocator::missingServerAlert();
    EXPECT_EQ(missing.text, QStringLiteral("The mirror server is missing"));
    EXPECT_TRUE(missing.informativeText.contains(empty.path()));
    EXPECT_EQ(w.h.alerts, QStringList(2, missing.text + QStringLiteral(" | ") + missing.informativeText));
    EXPECT_TRUE(w.c().fusionWindows().isEmpty());
}

TEST(AppWindows, AnAppWindowClosedWhileItsAppStartsLeavesNothingBehind) {
    Wireless w;
    const Device r1 = phone(QStringLiteral("R1"));
    bool closedDuringLaunch = false;
    // Here launchFailure does not throw: it closes the window in mid-launch. Afterwards no app
    // window stays, and R1 is deactivated once its token is gone.
    w.h.factory.launchFailure = [&] {
        // The user closes the window while the launcher still works.
        w.h.factory.apps[0]->userCloses();
        closedDuringLaunch = true;
    };
    w.run(w.c().launchFusionApp(r1, InstalledApp{QStringLiteral("com.chat"), QStringLiteral("Chat"), {}, {}},
                                  QSize(1080, 2400), std::nullopt, false));
    ASSERT_TRUE(closedDuringLaunch);
    processEventsUntil([&] { return w.c().freeformTokens().isEmpty(); });
    EXPECT_TRUE(w.c().fusionWindows().isEmpty());
    EXPECT_TRUE(w.h.journal().contains(QStringLiteral("deactivate R1")));
}

TEST(AppWindows, APhoneThatCannotHaveThemShowsTheAlertEveryTime) {
    Wireless w;
    w.h.factory.refuseActivation = true;
    // Every refused attempt alerts again, no token is kept and no window is made.
    for (int i = 0; i < 2; ++i)
        w.run(w.c().openDesktop(phone(QStringLiteral("R1")), QSize(1920, 1080), std::nullopt));
    EXPECT_EQ(w.h.alerts.size(), 2);
    EXPECT_TRUE(w.h.alerts[0].startsWith(QStringLiteral("Unimplemented: FreeformActivator requires Android 14+")));
    EXPECT_TRUE(w.c().freeformTokens().isEmpty());
    EXPECT_TRUE(w.h.factory.apps.empty());
}

TEST(PopUpAndCamera, ForegroundPackagesAndLabels) {
    const struct {
        const char* output;
        std::optional<QString> package;
    } cases[] = {
        {"  mCurrentFocus=Window{1 u0 com.example.app/com.example.app.MainActivity}\n"
         "  mFocusedApp=ActivityRecord{2 u0 com.other/.Main t9}",
         QStringLiteral("com.example.app")},
        {"mCurrentFocus=Window{1 u10 com.example.app/com.example.app.Main}", std::nullopt},
        {"topResumedActivity=ActivityRecord{3 u0 com.android.systemui/.Shade t1}", QStringLiteral("com.android.systemui")},
        {"", std::nullopt},
    };
    // The focused-window line wins over the later focused-app line. A window under u10 yields
    // nothing, a topResumedActivity line is also read, and empty output yields nothing.
    for (const auto& c : cases)
        EXPECT_EQ(AppWindowLauncher::foregroundPackage(QString::fromUtf8(c.output)), c.package) << c.output;
    // The label is the last dot-separated part, capitalised. "..." has no such part and comes back
    // unchanged.
    EXPECT_EQ(AppWindowLauncher::fallbackAppLabel(QStringLiteral("com.example.mediaclient")), QStringLiteral("Mediaclient"));
    EXPECT_EQ(AppWindowLauncher::fallbackAppLabel(QStringLiteral("...")), QStringLiteral("..."));
}

TEST(PopUpAndCamera, OneCameraWindowPerPhoneAndALogLineWithoutTheFeature) {
    Wireless w;
    w.run(w.c().openCamera(phone(QStringLiteral("R1"))));
    // A second open reuses the window: restart, then front. onWindowClosed drops the entry at
    // once.
    w.run(w.c().openCamera(phone(QStringLiteral("R1"))));
    EXPECT_EQ(w.h.factory.cameras.size(), 1u);
    EXPECT_EQ(w.h.journal(), (QStringList{"camera show", "camera restart", "camera front"}));
    w.h.factory.cameras[0]->onWindowClosed();
    EXPECT_TRUE(w.c().cameraWindows().isEmpty());

    CoordinatorHarness plain;
    LogCapture log("com.sarnolt.app.coordinator");
    // A plain harness lacks the camera feature: a warning is logged and no alert is shown.
    runTask(plain.coordinator->openCamera(phone(QStringLiteral("R1"))));
    EXPECT_TRUE(plain.coordinator->cameraWindows().isEmpty());
    EXPECT_TRUE(log.lines(QStringLiteral("warning")).join('\n').contains(QStringLiteral("Failed to open studio camera")));
    EXPECT_TRUE(plain.alerts.isEmpty());
}
