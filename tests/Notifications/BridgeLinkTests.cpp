// The bridge's links: which phones get one, the loop's pauses, the statuses,
// the clean-up of old forwards and the commands to the phone.
#include "CompanionFakes.h"

#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::BridgeHarness;
using test::ScriptedAdb;
using Kind = NotificationBridge::Status::Kind;

// Builds a Device with the given serial, model and state, defaulting to an online phone.
Device phone(const QString& serial, const QString& model = "SM-F946B", Device::State state = Device::State::online) {
    Device d;
    d.id = serial;
    d.model = model;
    d.state = state;
    return d;
}

// A phone with the companion app installed and granted; `forward` answers
// the forward's opening.
std::function<AdbProcess::Result(const QStringList&)> readyPhone(
    std::function<AdbProcess::Result()> forward, QString hardware = "HW1", QString forwardList = {}) {
    // The joined argument line is matched in order, so the exact "forward --list" check comes
    // before the tcp:0 forward. Commands not matched, such as starting the service, succeed with
    // empty output.
    return [=](const QStringList& a) {
        const QString line = a.join(' ');
        if (line.contains("getprop ro.serialno")) return ScriptedAdb::ok(hardware);
        if (line.contains("pm path")) return ScriptedAdb::ok("package:/data/app/base.apk");
        if (line.contains("enabled_notification_listeners"))
            return ScriptedAdb::ok("com.veltrane.companion/com.veltrane.companion.BridgeService");
        if (line == "forward --list") return ScriptedAdb::ok(forwardList);
        if (line.contains("forward tcp:0")) return forward();
        return ScriptedAdb::ok();
    };
}

// Requested delays as raw counts, which the expectations read as milliseconds.
std::vector<qint64> delaysMs(const ManualClock& clock) {
    std::vector<qint64> d;
    for (auto x : clock.requestedDelays()) d.push_back(x.count());
    return d;
}

// The companion app's end of a link, played by the test.
struct CompanionPeer {
    // Listens on loopback, writes `greeting` to each new connection and records each full line it
    // receives as a JSON object.
    QTcpServer server;
    QList<QTcpSocket*> connections;
    QList<QJsonObject> received;
    QByteArray greeting = "{\"type\":\"hello\"}\n";
    bool closeAfterGreeting = false;

    CompanionPeer() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connections << s;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    // Only whole lines are parsed; a line that is not a JSON object is stored as
                    // an empty object.
                    while (s->canReadLine())
                        received << QJsonDocument::fromJson(s->readLine()).object();
                });
                s->write(greeting);
                if (closeAfterGreeting) s->disconnectFromHost();
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// For each host the 5555 and 39000 ports are kept over 40001 and 41000, and the offline phone gets
// no link. With the bridge switched off every status is "disabled", shown as "Off".
TEST(BridgeSync, OnePhonePerHostInTheLinksOrder) {
    BridgeHarness h({{"bridge.enabled", false}});
    h.bridge->sync({phone("10.0.0.5:40001", "A"), phone("R5CX", ""), phone("10.0.0.5:5555", "A"),
                    phone("10.0.0.6:41000", "B"), phone("OFF1", "C", Device::State::offline),
                    phone("10.0.0.6:39000", "B")});
    EXPECT_EQ(h.bridge->statuses().keys(), (QStringList{"10.0.0.5:5555", "10.0.0.6:39000", "R5CX"}));
    for (const auto& s : h.bridge->statuses()) EXPECT_EQ(s.kind, Kind::disabled);
    EXPECT_EQ(h.bridge->statuses().value("R5CX").text(), "Off");
    EXPECT_EQ(h.bridge->deviceNames().value("R5CX"), "R5CX") << "an empty model names the phone by its serial";
    EXPECT_EQ(h.bridge->deviceNames().value("10.0.0.5:5555"), "A");

    // Syncing no phones drops every status but keeps the names, and the stale-forward clean-up
    // ("forward --list") has run only once.
    h.bridge->sync({});
    EXPECT_TRUE(h.bridge->statuses().isEmpty());
    EXPECT_EQ(h.bridge->deviceNames().size(), 3) << "names stay";
    EXPECT_EQ(h.adb.callsWith("--list").size(), 1) << "the clean-up runs with the first sync only";
}

// Each pass fails at the forward with empty stderr. Auto-advance lets the timers fire, and the
// pauses double from 10 s until they reach 120 s.
TEST(BridgeLoop, PausesDoubleUpTo120AfterPassesThatReceivedNothing) {
    BridgeHarness h;
    h.adb.answer(readyPhone([] { return ScriptedAdb::fail(1, ""); }));
    h.clock.setAutoAdvance(true);
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.requestedDelays().size() >= 7; }));
    // Stops the loop so no further passes run while the delays are read.
    h.bridge->sync({});
    const std::vector<qint64> expected{10000, 20000, 40000, 80000, 120000, 120000, 120000};
    const auto delays = delaysMs(h.clock);
    EXPECT_EQ(std::vector<qint64>(delays.begin(), delays.begin() + 7), expected);
    EXPECT_FALSE(h.bridge->statuses().contains("S1"));
}

TEST(BridgeLoop, StatusesAndWaitsOfTheProbe) {
    struct Row {
        const char* why;
        AdbProcess::Result path, listeners;
        Kind kind;
        QString text;
        std::vector<qint64> delays;
    };
    // A failing "pm path" counts as not installed even when it printed a path, and the pass waits
    // 300 s. Installed without listener access waits 20 s. In both rows the pass after that first
    // wait asks for 10 s.
    const Row rows[] = {
        {"not installed", ScriptedAdb::fail(1, "", ""), ScriptedAdb::ok("null"), Kind::notInstalled,
         "Companion app not installed", {300000, 10000}},
        {"path printed but failed", ScriptedAdb::fail(1, "", "package:/x"), ScriptedAdb::ok("null"), Kind::notInstalled,
         "Companion app not installed", {300000, 10000}},
        {"no access yet", ScriptedAdb::ok("package:/x"), ScriptedAdb::ok("null"), Kind::needsAccess,
         "Waiting for Notification access on the phone", {20000, 10000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        BridgeHarness h;
        h.adb.answer([&row](const QStringList& a) {
            if (a.contains("path")) return row.path;
            if (a.contains("enabled_notification_listeners")) return row.listeners;
            return ScriptedAdb::ok();
        });
        h.bridge->sync({phone("S1")});
        ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.pendingTimers() == 1; }));
        EXPECT_EQ(h.bridge->statuses().value("S1").kind, row.kind);
        EXPECT_EQ(h.bridge->statuses().value("S1").text(), row.text);
        // Lets the first wait run out, so a second pass requests its delay.
        h.clock.advance(std::chrono::milliseconds(row.delays[0]));
        ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.requestedDelays().size() == 2; }));
        EXPECT_EQ(delaysMs(h.clock), row.delays);
        // No forward is opened unless the app is installed and has access.
        EXPECT_TRUE(h.adb.callsWith("tcp:0").isEmpty());
        h.bridge->sync({});
    }
}

TEST(BridgeLoop, ForwardFailures) {
    struct Row {
        AdbProcess::Result forward;
        QString status;
    };
    // Non-empty stderr becomes the failure status. Otherwise the generic text appears when stdout
    // is not a port: non-numeric, above 65535 (70000) or negative.
    const Row rows[] = {
        {ScriptedAdb::fail(1, "error: device offline"), "error: device offline"},
        {ScriptedAdb::fail(1, ""), "Couldn't forward the bridge port"},
        {ScriptedAdb::ok("not a port"), "Couldn't forward the bridge port"},
        {ScriptedAdb::ok("70000"), "Couldn't forward the bridge port"},
        {ScriptedAdb::ok("-5"), "Couldn't forward the bridge port"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status.toStdString());
        BridgeHarness h;
        h.adb.answer(readyPhone([&] { return row.forward; }));
        h.bridge->sync({phone("S1")});
        ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.pendingTimers() == 1; }));
        EXPECT_EQ(h.bridge->statuses().value("S1"), NotificationBridge::Status::failedWith(row.status));
        // Since the forward never opened, there is nothing to remove.
        EXPECT_EQ(h.adb.callsWith("--remove").size(), 0) << "no forward to remove";
        h.bridge->sync({});
    }
}

TEST(BridgeLoop, UnreachableCompanionFailsAndRemovesTheForward) {
    BridgeHarness h;
    // Listening and then closing yields a port that refuses connections, so reaching the companion
    // fails.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    h.adb.answer(readyPhone([port] { return ScriptedAdb::ok(QString::number(port)); }));
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.pendingTimers() == 1; }));
    EXPECT_EQ(h.bridge->statuses().value("S1").text(), "Couldn't reach the companion app");
    ASSERT_EQ(h.adb.callsWith("--remove").size(), 1);
    EXPECT_EQ(h.adb.callsWith("--remove")[0], (QStringList{"-s", "S1", "forward", "--remove", "tcp:" + QString::number(port)}));
    h.bridge->sync({});
}

TEST(BridgeLoop, LinkCarriesMessagesAndCommandsThenPausesFrom3) {
    BridgeHarness h;
    CompanionPeer peer;
    // Only the first forward reaches the peer. Later ones fail, so after the link closes the loop
    // pauses instead of reconnecting.
    int forwards = 0;
    h.adb.answer(readyPhone([&] {
        return ++forwards == 1 ? ScriptedAdb::ok(QString::number(peer.port())) : ScriptedAdb::fail(1, "gone");
    }));
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.bridge->isConnected("S1"); }));
    // Once connected, the bridge starts the companion's foreground service and registers it as a
    // call companion app.
    EXPECT_EQ(h.adb.callsWith("start-foreground-service")[0].join(' '),
              "-s S1 shell am start-foreground-service -n com.veltrane.companion/.KeepAliveService");
    EXPECT_EQ(h.adb.callsWith("telecom")[0].join(' '),
              "-s S1 shell cmd telecom add-or-remove-call-companion-app com.veltrane.companion 1");

    // Five commands go to S1's link in call order. The reply to OTHER has no link and is not sent.
    h.bridge->reply("S1", "k1", "on my way");
    h.bridge->dismiss("S1", "k2");
    h.bridge->openNotification("S1", std::nullopt, std::nullopt);
    h.bridge->openNotification("S1", std::nullopt, QString("com.pkg"));
    h.bridge->triggerAction("S1", "k3", 2);
    h.bridge->reply("OTHER", "k9", "lost?");
    ASSERT_TRUE(test::processEventsUntil([&] { return peer.received.size() == 5; }));
    EXPECT_EQ(peer.received[0], (QJsonObject{{"cmd", "reply"}, {"key", "k1"}, {"text", "on my way"}}));
    EXPECT_EQ(peer.received[1], (QJsonObject{{"cmd", "dismiss"}, {"key", "k2"}}));
    EXPECT_EQ(peer.received[2], (QJsonObject{{"cmd", "open"}}));
    EXPECT_EQ(peer.received[3], (QJsonObject{{"cmd", "open"}, {"pkg", "com.pkg"}}));
    EXPECT_EQ(peer.received[4], (QJsonObject{{"cmd", "action"}, {"key", "k3"}, {"index", 2}}));
    // A reply or dismiss removes the phone's notification from the desktop, keyed "phone:" plus
    // its key.
    EXPECT_EQ(h.desktop.removed, (QStringList{"phone:k1", "phone:k2"}));
    // A reply to a phone without a link keeps its notification and says so.
    ASSERT_EQ(h.desktop.added.size(), 1);
    EXPECT_EQ(h.desktop.added[0].identifier, "reply-failed:k9");
    EXPECT_EQ(h.desktop.added[0].title, "Reply not sent");

    // Garbage keeps the link; the phone's end closes it.
    peer.connections[0]->write("not json\n[1,2]\n{\"type\":5}\n");
    // A well-formed "posted" message after the garbage still raises a desktop notification.
    peer.connections[0]->write("{\"type\":\"posted\",\"key\":\"p\",\"pkg\":\"com.x\",\"title\":\"T\",\"text\":\"B\"}\n");
    ASSERT_TRUE(test::processEventsUntil([&] { return h.desktop.added.size() == 2; }));
    EXPECT_TRUE(h.bridge->isConnected("S1"));
    // Auto-advance lets the reconnect passes run after the peer closes; every later forward fails.
    h.clock.setAutoAdvance(true);
    peer.connections[0]->disconnectFromHost();
    ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.requestedDelays().size() >= 3; }));
    h.bridge->sync({});
    const auto delays = delaysMs(h.clock);
    // After a link ends, the pauses start at 3 s and double.
    EXPECT_EQ(std::vector<qint64>(delays.begin(), delays.begin() + 3), (std::vector<qint64>{3000, 6000, 12000}));
    EXPECT_EQ(h.adb.callsWith("--remove").size(), 1) << "the link's forward went with it";
}

TEST(BridgeLoop, HelloTwiceStaysConnectedAndRestartsTheCatchUp) {
    BridgeHarness h;
    CompanionPeer peer;
    // Two hellos, the second ending in \r\n, cause no status change beyond the first connect.
    peer.greeting = "{\"type\":\"hello\"}\n{\"type\":\"hello\"}\r\n";
    h.adb.answer(readyPhone([&] { return ScriptedAdb::ok(QString::number(peer.port())); }));
    QList<Kind> seen;
    QObject::connect(h.bridge.get(), &NotificationBridge::statusesChanged,
                     [&] { seen << h.bridge->statuses().value("S1").kind; });
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.bridge->isConnected("S1"); }));
    EXPECT_EQ(seen, (QList<Kind>{Kind::checking, Kind::connecting, Kind::connected}));
    h.bridge->sync({});
}

TEST(BridgeLoop, RecheckEndsTheOpenLinkAndOpensANewOne) {
    BridgeHarness h;
    CompanionPeer peer;
    h.adb.answer(readyPhone([&] { return ScriptedAdb::ok(QString::number(peer.port())); }));
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.bridge->isConnected("S1") && peer.connections.size() == 1; }));
    // Recheck closes the open link before the new one comes up, so commands reach only the new
    // connection.
    h.bridge->recheck("S1");
    ASSERT_TRUE(test::processEventsUntil([&] {
        return peer.connections.size() == 2 && h.bridge->isConnected("S1") &&
               peer.connections[0]->state() == QAbstractSocket::UnconnectedState;
    })) << "the old link is closed, not left open beside the new one";
    // The new connection stays open after the old one has closed.
    EXPECT_EQ(peer.connections[1]->state(), QAbstractSocket::ConnectedState);
    h.bridge->reply("S1", "k", "to the new link");
    ASSERT_TRUE(test::processEventsUntil([&] { return peer.received.size() == 1; }));
    EXPECT_EQ(h.adb.callsWith("--remove").size(), 1) << "the old link's forward went with it";
    h.bridge->sync({});
}

TEST(BridgeLoop, AStoppedPassWritesNoStatusForAPhoneThatLeft) {
    BridgeHarness h;
    h.adb.answer([](const QStringList& a) { return a.contains("path") ? ScriptedAdb::fail(1) : ScriptedAdb::ok(); });
    // The path check finishes only when the clock passes 1 s, which leaves room to remove the
    // phone mid-pass.
    h.adb.delay(h.clock, [](const QStringList& a) { return a.contains("path") ? 1000 : 0; });
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.adb.state->running == 1; }));
    // The phone leaves while its probe is still running.
    h.bridge->sync({});
    h.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.adb.state->running == 0; }));
    QCoreApplication::processEvents();
    // The pass that ends after the phone left writes no status.
    EXPECT_TRUE(h.bridge->statuses().isEmpty());
}

TEST(BridgeLoop, APhoneThatLeftWhileItsSerialWasReadIsNeitherRememberedNorClaimed) {
    BridgeHarness h;
    h.adb.answer([](const QStringList& a) {
        if (a.contains("ro.serialno")) return ScriptedAdb::ok("HW1");
        if (a.contains("path")) return ScriptedAdb::ok("package:/x");
        return ScriptedAdb::ok("null");
    });
    // The hardware-serial read is held 1 s so the phone can leave during it.
    h.adb.delay(h.clock, [](const QStringList& a) { return a.contains("ro.serialno") ? 1000 : 0; });
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.adb.state->running == 1; }));
    h.bridge->sync({});
    h.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.adb.state->running == 0; }));
    QCoreApplication::processEvents();
    // A pass whose phone left during the serial read goes no further.
    EXPECT_TRUE(h.adb.callsWith("path").isEmpty()) << "no probe of a phone that is gone";
    // The same phone by another serial is not kept out by a claim of the gone one.
    h.adb.delay(h.clock, {});
    // S2 reports the same hardware serial, "HW1", that the gone S1 did.
    h.bridge->sync({phone("S2")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.pendingTimers() > 0 && !h.adb.callsWith("path").isEmpty(); }));
    EXPECT_EQ(h.bridge->statuses().value("S2").kind, Kind::needsAccess);
    h.bridge->sync({});
}

TEST(BridgeLoop, StaleForwardsGoBeforeTheFirstForward) {
    BridgeHarness h;
    CompanionPeer peer;
    h.adb.answer(readyPhone([&] { return ScriptedAdb::ok(QString::number(peer.port())); }, "HW1",
                            "OLD1 tcp:40000 localabstract:veltrane-bridge\nOLD2 tcp:40001 localabstract:other\n"
                            "OLD3 tcp:40002 localabstract:veltrane-bridge"));
    // The forward list answers after 5 s, which shows the pass waiting for the clean-up.
    h.adb.delay(h.clock, [](const QStringList& a) { return a.join(' ') == "forward --list" ? 5000 : 0; });
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.adb.callsWith("add-or-remove-call-companion-app").size() == 1; }));
    QCoreApplication::processEvents();
    // The service and telecom commands may run before the clean-up ends, but the tcp:0 forward may
    // not.
    EXPECT_TRUE(h.adb.callsWith("tcp:0").isEmpty()) << "the pass waits for the clean-up";
    h.clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.bridge->isConnected("S1"); }));
    QStringList order;
    for (const QStringList& call : h.adb.state->calls)
        if (call.contains("forward")) order << call.join(' ');
    // Only the forwards to localabstract:veltrane-bridge are removed, each through its own serial,
    // before the new forward.
    EXPECT_EQ(order, (QStringList{"forward --list", "-s OLD1 forward --remove tcp:40000",
                                  "-s OLD3 forward --remove tcp:40002",
                                  "-s S1 forward tcp:0 localabstract:veltrane-bridge"}));
    h.bridge->sync({});
}

TEST(BridgeLoop, OnePhoneByTwoSerialsHasOneHolder) {
    BridgeHarness h;
    // Both serials report the same hardware serial; the phone lacks access,
    // so the holder's pass waits inside the claim.
    h.adb.answer([](const QStringList& a) {
        if (a.contains("ro.serialno")) return ScriptedAdb::ok("HW1");
        if (a.contains("path")) return ScriptedAdb::ok("package:/x");
        return ScriptedAdb::ok("null");
    });
    h.bridge->sync({phone("R5CX"), phone("10.0.0.5:5555")});
    // Both serials' passes end up waiting on a timer, yet only one of them owns the phone and gets
    // a status.
    ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.pendingTimers() == 2; }));
    EXPECT_EQ(h.bridge->statuses().keys(), QStringList{"10.0.0.5:5555"});
    EXPECT_EQ(h.bridge->statuses().value("10.0.0.5:5555").kind, Kind::needsAccess);
    auto d = delaysMs(h.clock);
    std::sort(d.begin(), d.end());
    // The holder waits 20 s for access, and the other serial waits 30 s for the holder.
    EXPECT_EQ(d, (std::vector<qint64>{20000, 30000})) << "the holder waits for access, the other for the holder";
    h.bridge->sync({});
}

TEST(BridgeLoop, SwitchedOffBridgeSaysOff) {
    BridgeHarness h({{"bridge.enabled", false}});
    h.bridge->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.pendingTimers() == 1; }));
    EXPECT_EQ(h.bridge->statuses().value("S1").text(), "Off");
    EXPECT_TRUE(h.adb.callsWith("S1").isEmpty());
    // A value that cannot be read as a Boolean turns the bridge on at the next pass.
    h.defaults->set("bridge.enabled", "not a bool");
    h.clock.advance(std::chrono::seconds(10));
    // The next pass, 10 s later, runs adb commands for S1.
    ASSERT_TRUE(test::processEventsUntil([&] { return !h.adb.callsWith("S1").isEmpty(); }))
        << "a value that is no Boolean counts as on";
    h.bridge->sync({});
}

} // namespace
} // namespace veltrane
