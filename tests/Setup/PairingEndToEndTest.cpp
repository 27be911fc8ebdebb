/*
 * Drives the pairing flows of PairingFlows end to end. A shell script plays adb, a
 * FakeDnsServiceDiscovery feeds a real WirelessBrowser, and an emulated phone behind an
 * AdbTestServer accepts the final connect. Each test builds a Context with context(), whose status
 * hook records every message. On the "Paired — connecting…" message the hook also advertises the
 * phone's connect service, as a phone does once paired. After the flow runs, the tests read the
 * adb server's device state, the serials and pairings collected by FakeSetupServices, and the
 * recorded statuses and working flags.
 */
#include "Veltrane/Core/Setup/PairingFlows.h"

#include "DeviceDiscovery/CancellableWait.h"
#include "DeviceDiscovery/FakeDnsServiceDiscovery.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "FakeSetupServices.h"
#include "SharedModels/Clock.h"
#include "TestSupport/KeptAlive.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"
#include "phone/AdbTestServer.h"
#include "phone/TestPhone.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

const QString pairingType = QStringLiteral("_adb-tls-pairing._tcp");
const QString connectType = QStringLiteral("_adb-tls-connect._tcp");

// Debian's adb has no "pair": this one answers it as a phone's pairing
// service would (the right code pairs, any other is refused) and hands every
// other command to the real adb, so "connect" reaches the emulated phone.
QString pairingAdb(const QString& code) {
    // QString::arg with two strings fills %1 with the expected code and %2 with the path of the
    // adb found on PATH. The code is read from standard input, not from the arguments. The success
    // line carries the same service name that the status hook later advertises for connecting.
    return QStringLiteral("if [ \"$1\" = pair ]; then printf 'Enter pairing code: '; read given; "
                          "if [ \"$given\" = '%1' ]; then echo \"Successfully paired to $2 [guid=adb-R5CT1-AbCdEf]\"; "
                          "exit 0; fi; echo 'Failed: Wrong password or connection was dropped.'; exit 1; fi; "
                          "exec '%2' \"$@\"")
        .arg(code, QStandardPaths::findExecutable(QStringLiteral("adb")));
}

// One call of the status callback, kept in call order so tests can read both the first messages
// and the last.
struct Status {
    std::optional<QString> text;
    bool isError = false;
    bool success = false;
};

class PairingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        phone = std::make_unique<TestPhone>(TestPhone::Options{});
        phone->start();
        // The phone's endpoint is the serial that the adb server and the services are expected to
        // report for it.
        serial = phone->endpoint();
        browser.start();
        // With auto-advance, the flows' waits on this clock run out without the test moving it by
        // hand.
        flowClock.setAutoAdvance(true);
    }
    void TearDown() override {
        browser.stop();
        phone.reset();
    }

    // Lists the services of a type, each on the emulated phone's address.
    void advertise(const QString& type, const QString& name, quint16 port) {
        // Replaces the listing for this type with the single name and resolves that name to the
        // given port.
        dnsSd->results(type, {name});
        auto reply = FakeDnsServiceDiscovery::success("phone.local.", port);
        reply.ipv4Address = QStringLiteral("127.0.0.2");
        dnsSd->reply(name, reply);
        // Waits until the browser itself lists the name. A caller can then read
        // pairingCandidates() straight away, and the status hook's connect service is listed
        // before the flow looks for it.
        processEventsUntil([&] {
            for (const auto& endpoint : browser.endpoints())
                if (endpoint.serviceName == name) return true;
            return false;
        });
    }

    PairingFlows::Context context(const QString& adb) {
        // Each context gets its own CancellableWait; the two empty slots are the callbacks filled
        // in below.
        PairingFlows::Context c{&browser, ADBWirelessClient(adb), &services, &flowClock,
                                std::make_shared<CancellableWait>(), {}, {}};
        c.status = [this](const std::optional<QString>& text, bool isError, bool success) {
            statuses.push_back({text, isError, success});
            // The phone advertises its connect service once it is paired.
            if (text == QStringLiteral("Paired — connecting…"))
                advertise(connectType, QStringLiteral("adb-R5CT1-AbCdEf"), phone->port());
        };
        // A completed QR run records exactly one switch on and then one switch off.
        c.setWorking = [this](bool on) { working.push_back(on); };
        return c;
    }

    AdbTestServer server;
    std::unique_ptr<TestPhone> phone;
    QString serial;
    std::shared_ptr<FakeDnsServiceDiscovery> dnsSd = std::make_shared<FakeDnsServiceDiscovery>();
    ManualClock browserClock;
    ManualClock& flowClock = keptAlive<ManualClock>();
    // Declared after dnsSd and browserClock because members are built in declaration order and the
    // browser is constructed from both.
    WirelessBrowser browser{dnsSd, browserClock};
    FakeSetupServices services;
    std::vector<Status> statuses;
    std::vector<bool> working;
};

} // namespace

TEST_F(PairingEndToEnd, QRPairingEndsWithThePhoneOnlineTrustedAndRecorded) {
    const QString password = QStringLiteral("042917");
    StandInExecutable adb(pairingAdb(password));
    advertise(pairingType, QStringLiteral("Sarnolt-4821"), 37001);
    const auto candidate = browser.pairingCandidates().first();
    // runTask waits at most 60 seconds for the flow and yields its result.
    EXPECT_TRUE(runTask(PairingFlows::qrPair(context(adb.path()), candidate, password), 60s));

    // Prints the adb server's device list if the phone never reaches the "device" state.
    ASSERT_TRUE(server.waitForState(serial, QStringLiteral("device"))) << server.devicesText().toStdString();
    EXPECT_EQ(services.trusted, QStringList{serial});
    ASSERT_EQ(services.pairings.size(), 1);
    // The recorded port is the phone's own port, the one the status hook advertised as the connect
    // service, not the pairing port 37001.
    EXPECT_EQ(services.pairings.first(), (FakeSetupServices::Pairing{serial, QStringLiteral("adb-R5CT1-AbCdEf"),
                                                                     QStringLiteral("127.0.0.2"), phone->port()}));
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].text, QStringLiteral("Found Sarnolt-4821 — pairing…"));
    EXPECT_EQ(statuses[1].text, QStringLiteral("Paired — connecting…"));
    EXPECT_EQ(statuses.back().text, QStringLiteral("Connected — the device is ready."));
    EXPECT_TRUE(statuses.back().success);
    EXPECT_EQ(working, (std::vector<bool>{true, false}));
    // The password went to adb on its input only.
    EXPECT_EQ(adb.calls().first(), (QStringList{QStringLiteral("pair"), QStringLiteral("127.0.0.2:37001")}));
}

TEST_F(PairingEndToEnd, AWrongCodeReadsAsSuchAndKeepsNothing) {
    StandInExecutable adb(pairingAdb(QStringLiteral("111111")));
    advertise(pairingType, QStringLiteral("adb-R5CT1-AbCdEf"), 37002);
    // The script expects 111111, so the code 222222 makes it print its failure line and exit with
    // status 1.
    runTask(PairingFlows::codePair(context(adb.path()), browser.pairingCandidates().first(), QStringLiteral("222222")),
            60s);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().text, QStringLiteral("Wrong pairing code — try again."));
    EXPECT_TRUE(statuses.back().isError);
    EXPECT_FALSE(statuses.back().success);
    EXPECT_TRUE(services.trusted.isEmpty());
    EXPECT_TRUE(services.pairings.isEmpty());
    // The phone was never connected, so the adb server has no entry for its serial at all.
    EXPECT_EQ(server.deviceState(serial), std::nullopt);
}

TEST_F(PairingEndToEnd, ManualIPWithoutACodeConnectsAndRecordsTheAddress) {
    StandInExecutable adb(pairingAdb(QStringLiteral("111111")));
    // An empty code means no pairing step: the flow connects straight to the given port.
    const bool clearCode =
        runTask(PairingFlows::manualGo(context(adb.path()), QStringLiteral("127.0.0.2"), phone->port(), QString()), 60s);
    EXPECT_FALSE(clearCode);
    ASSERT_TRUE(server.waitForState(serial, QStringLiteral("device")));
    EXPECT_EQ(services.trusted, QStringList{serial});
    ASSERT_EQ(services.pairings.size(), 1);
    // With no advertised service to take a name from, the pairing is recorded under "adb-"
    // followed by the host.
    EXPECT_EQ(services.pairings.first(), (FakeSetupServices::Pairing{serial, QStringLiteral("adb-127.0.0.2"),
                                                                     QStringLiteral("127.0.0.2"), phone->port()}));
    EXPECT_EQ(statuses.back().text, QStringLiteral("Connected."));
    EXPECT_TRUE(statuses.back().success);
}

TEST_F(PairingEndToEnd, BadAddressesAndAMissingAdbAreWordedForTheUser) {
    StandInExecutable adb(pairingAdb(QStringLiteral("111111")));
    struct Case {
        QString adb;
        QString host;
        std::int64_t port;
        QString code;
        QString text;
    };
    // The cases, in order: an empty host, port 0 and port 70000 (both outside 1 to 65535), a code
    // containing a letter, and an adb path that does not exist.
    const std::vector<Case> cases = {
        {adb.path(), QString(), 5555, QString(), QStringLiteral("Invalid address: host empty")},
        {adb.path(), QStringLiteral("127.0.0.2"), 0, QString(), QStringLiteral("Invalid address: port 0 out of range")},
        {adb.path(), QStringLiteral("127.0.0.2"), 70000, QString(), QStringLiteral("Invalid address: port 70000 out of range")},
        {adb.path(), QStringLiteral("127.0.0.2"), 5555, QStringLiteral("12a456"), QStringLiteral("Wrong pairing code — try again.")},
        {QStringLiteral("/nonexistent/adb"), QStringLiteral("127.0.0.2"), 5555, QString(),
         QStringLiteral("Bundled adb is missing — reinstall Lumrick Mirror.")},
    };
    for (const Case& c : cases) {
        // Cleared on each pass so that statuses.back() is the last message of the current case
        // only.
        statuses.clear();
        runTask(PairingFlows::manualGo(context(c.adb), c.host, c.port, c.code), 60s);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().text, c.text) << c.host.toStdString() << ":" << c.port;
        EXPECT_TRUE(statuses.back().isError);
    }
    // None of the cases may leave a device marked as trusted.
    EXPECT_TRUE(services.trusted.isEmpty());
}

TEST_F(PairingEndToEnd, AManualPairingWhoseFollowUpFindsNothingAsksForTheConnectPort) {
    StandInExecutable adb(pairingAdb(QStringLiteral("123456")));
    // The follow-up looks for a connect service on 127.0.0.9, where none is advertised.
    const bool clearCode = runTask(
        PairingFlows::manualGo(context(adb.path()), QStringLiteral("127.0.0.9"), 37003, QStringLiteral("123456")), 60s);
    // The flow returns true here, unlike the connect-only run above, where it returned false.
    EXPECT_TRUE(clearCode);
    EXPECT_EQ(statuses.back().text, QStringLiteral("Paired. Now enter the IP & port from the main Wireless debugging "
                                                   "screen (a different port) and tap Connect."));
    EXPECT_FALSE(statuses.back().isError);
    EXPECT_FALSE(statuses.back().success);
    // Pairing succeeded but no connect followed, so nothing is recorded.
    EXPECT_TRUE(services.pairings.isEmpty());
}
