/*
 * Exercises WirelessBrowser, which browses three DNS-SD types, resolves each listed service name
 * and publishes the combined endpoint list through endpointsChanged. The Harness shares one
 * FakeDnsServiceDiscovery with the browser and records each published list; its list() helper
 * delivers a browse result set and then answers every resolution with a host and port. The tests
 * cover ordering by kind then name, replacing and removing entries, resolutions that end after
 * their service left or after stop, and the text kept in lastError. The last test runs a
 * default-built browser against a system bus with no Avahi daemon.
 */
#include "DeviceDiscovery/WirelessBrowser.h"

#include "DeviceDiscovery/AvahiServiceDiscovery.h"
#include "FakeDnsServiceDiscovery.h"
#include "SharedModels/Clock.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeDnsServiceDiscovery;
using veltrane::test::processEventsUntil;
using Kind = WirelessEndpoint::Kind;

namespace veltrane {
// Lets gtest print an endpoint as id@host:port in failure messages; it sits in the veltrane
// namespace so argument-dependent lookup finds it.
void PrintTo(const WirelessEndpoint& e, std::ostream* os) {
    *os << e.id.toStdString() << "@" << e.host.toStdString() << ":" << e.port;
}
} // namespace veltrane

namespace {

// The system bus of these tests has no Avahi daemon.
[[maybe_unused]] const bool systemBusTaken = veltrane::test::takePrivateSystemBus();

// The three browsed types, in the order the first test expects start() to open them.
const QString adbType = QStringLiteral("_adb._tcp");
const QString connectType = QStringLiteral("_adb-tls-connect._tcp");
const QString pairingType = QStringLiteral("_adb-tls-pairing._tcp");

struct Harness {
    // Declared before browser, which takes it in its initializer; the harness keeps its own handle
    // to drive the fake after the browser holds one.
    std::shared_ptr<FakeDnsServiceDiscovery> dnsSd = std::make_shared<FakeDnsServiceDiscovery>();
    ManualClock clock;
    WirelessBrowser browser{dnsSd, clock};
    // One entry per endpointsChanged emission, so its size counts publications.
    std::vector<QList<WirelessEndpoint>> published;

    Harness() {
        QObject::connect(&browser, &WirelessBrowser::endpointsChanged,
                         [this](const QList<WirelessEndpoint>& e) { published.push_back(e); });
    }

    // Lists the names under the type and answers each resolution with a port.
    void list(const QString& type, const QStringList& names, std::int64_t port = 37011) {
        // Delivers the whole result set for the type first, so each listed name has a resolution
        // for reply to answer.
        dnsSd->results(type, names);
        // reply is addressed by name alone, and every name gets the same target phone.local. and
        // port.
        for (const QString& name : names) dnsSd->reply(name, FakeDnsServiceDiscovery::success("phone.local.", static_cast<quint16>(port)));
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

// Builds the endpoint that list() leads to: host phone.local, the target minus its final dot. make
// forms the id as kind:name, which the sorting test checks as tlsConnect:A.
WirelessEndpoint endpoint(Kind kind, const char* name, std::int64_t port = 37011, const char* host = "phone.local") {
    return WirelessEndpoint::make(kind, QString::fromUtf8(name), QString::fromLatin1(host), port);
}

} // namespace

// A second start() while running opens no new browses; stop() ends all three, and a later start()
// opens three fresh ones, six in the fake's history.
TEST(WirelessBrowser, StartBrowsesTheThreeTypesOnceAndStopEndsThem) {
    Harness h;
    h.browser.start();
    h.browser.start();
    ASSERT_EQ(h.dnsSd->browses.size(), 3u);
    EXPECT_EQ(h.dnsSd->browses[0]->type, adbType);
    EXPECT_EQ(h.dnsSd->browses[1]->type, connectType);
    EXPECT_EQ(h.dnsSd->browses[2]->type, pairingType);
    h.browser.stop();
    for (const auto& b : h.dnsSd->browses) EXPECT_FALSE(b->alive);
    h.browser.start();
    EXPECT_EQ(h.dnsSd->browses.size(), 6u);
}

// Names arrive out of order and across kinds; endpoints() puts adb before tlsConnect before
// tlsPairing, then orders by name. Listing pairing A again with B still leaves one A entry.
TEST(WirelessBrowser, EndpointsAreSortedByKindThenServiceName) {
    Harness h;
    h.browser.start();
    h.list(pairingType, {QStringLiteral("A")});
    h.list(adbType, {QStringLiteral("Z")});
    h.list(connectType, {QStringLiteral("B"), QStringLiteral("A")});
    h.list(pairingType, {QStringLiteral("A"), QStringLiteral("B")}); // A again: the same values
    const QList<WirelessEndpoint> expected{endpoint(Kind::adb, "Z"), endpoint(Kind::tlsConnect, "A"),
                                           endpoint(Kind::tlsConnect, "B"), endpoint(Kind::tlsPairing, "A"),
                                           endpoint(Kind::tlsPairing, "B")};
    EXPECT_EQ(h.browser.endpoints(), expected);
    // connectableDevices is the adb and tlsConnect part, the first three; pairingCandidates is the
    // tlsPairing part, the last two.
    EXPECT_EQ(h.browser.connectableDevices(), expected.mid(0, 3));
    EXPECT_EQ(h.browser.pairingCandidates(), expected.mid(3, 2));
    EXPECT_EQ(expected[1].id, QStringLiteral("tlsConnect:A"));
    EXPECT_EQ(expected[3].id, QStringLiteral("tlsPairing:A"));
}

// U+FF21 is the single unit 0xFF21, while U+1F600 begins with the surrogate 0xD83D, so comparing
// UTF-16 units would put the emoji first.
TEST(WirelessBrowser, IdsCompareByCodePointAfterNormalization) {
    // U+FF21 comes before U+1F600, although its UTF-16 unit is larger than a surrogate.
    EXPECT_TRUE(WirelessBrowser::idLess(QStringLiteral("adb:\uFF21"), QStringLiteral("adb:\U0001F600")));
    EXPECT_FALSE(WirelessBrowser::idLess(QStringLiteral("adb:\U0001F600"), QStringLiteral("adb:\uFF21")));
    // é precomposed and decomposed are one name.
    EXPECT_FALSE(WirelessBrowser::idLess(QStringLiteral("adb:\u00e9"), QStringLiteral("adb:e\u0301")));
    EXPECT_FALSE(WirelessBrowser::idLess(QStringLiteral("adb:e\u0301"), QStringLiteral("adb:\u00e9")));
    // Z is U+005A and a is U+0061, so uppercase sorts first; no case folding takes place.
    EXPECT_TRUE(WirelessBrowser::idLess(QStringLiteral("adb:Z"), QStringLiteral("adb:a"))); // case matters
}

// An empty result set for the connect type removes P only from tlsConnect; the adb entry with the
// same name stays.
TEST(WirelessBrowser, AnEmptyResultSetRemovesOnlyThatKind) {
    Harness h;
    h.browser.start();
    h.list(adbType, {QStringLiteral("P")});
    h.list(connectType, {QStringLiteral("P")});
    h.list(connectType, {});
    EXPECT_EQ(h.browser.endpoints(), QList<WirelessEndpoint>{endpoint(Kind::adb, "P")});
}

// Listing again with the same port leaves published unchanged; a new port causes exactly one
// publication and replaces the entry instead of adding one.
TEST(WirelessBrowser, ANewPortReplacesTheEntryAndTheSamePortPublishesNothing) {
    Harness h;
    h.browser.start();
    h.list(connectType, {QStringLiteral("P")}, 37011);
    const auto count = h.published.size();
    h.list(connectType, {QStringLiteral("P")}, 37011);
    EXPECT_EQ(h.published.size(), count);
    h.list(connectType, {QStringLiteral("P")}, 41234);
    EXPECT_EQ(h.published.size(), count + 1);
    EXPECT_EQ(h.browser.endpoints(), QList<WirelessEndpoint>{endpoint(Kind::tlsConnect, "P", 41234)});
}

// The second listing of P is answered with an error, and the clock runs 10 s past any limit; the
// earlier tlsConnect entry with port 37011 stays.
TEST(WirelessBrowser, AFailedResolutionKeepsTheEarlierEntry) {
    Harness h;
    h.browser.start();
    h.list(connectType, {QStringLiteral("P")});
    h.dnsSd->results(connectType, {QStringLiteral("P")});
    h.dnsSd->reply(QStringLiteral("P"), FakeDnsServiceDiscovery::error(-65537));
    h.settle();
    h.clock.advance(10s);
    h.settle();
    EXPECT_EQ(h.browser.endpoints(), QList<WirelessEndpoint>{endpoint(Kind::tlsConnect, "P")});
}

// holdLookups stops the resolution at the address lookup. The empty result set arrives before the
// lookup finishes, so the late address is discarded and nothing is ever published.
TEST(WirelessBrowser, AResolutionThatEndsAfterItsServiceWentIsDropped) {
    Harness h;
    h.dnsSd->holdLookups = true;
    h.browser.start();
    h.dnsSd->results(connectType, {QStringLiteral("P")});
    h.dnsSd->reply(QStringLiteral("P"), FakeDnsServiceDiscovery::success("phone.local.", 37011));
    h.dnsSd->results(connectType, {}); // the phone leaves while its address is looked up
    ASSERT_EQ(h.dnsSd->heldLookups.size(), 1u);
    h.dnsSd->heldLookups[0].promise->addResult(QStringLiteral("192.168.1.20"));
    h.dnsSd->heldLookups[0].promise->finish();
    h.settle();
    EXPECT_TRUE(h.browser.endpoints().isEmpty());
    EXPECT_TRUE(h.published.empty());
}

// The resolution is taken before stop. After stop and a new start, a reply to the old resolution,
// delivered straight through its onReply, must not add an endpoint.
TEST(WirelessBrowser, AResolutionThatEndsAfterStopIsDropped) {
    Harness h;
    h.browser.start();
    h.dnsSd->results(adbType, {QStringLiteral("P")});
    const auto resolution = h.dnsSd->resolutions.back();
    h.browser.stop();
    h.browser.start();
    resolution->onReply(FakeDnsServiceDiscovery::success("phone.local.", 5555));
    h.settle();
    EXPECT_TRUE(h.browser.endpoints().isEmpty());
}

// stop publishes one empty list at once. It keeps lastError from the pairing browse failure, which
// is formatted as type, colon, message.
TEST(WirelessBrowser, StopEmptiesTheListAtOnceAndKeepsTheError) {
    Harness h;
    h.browser.start();
    h.list(adbType, {QStringLiteral("P"), QStringLiteral("Q")});
    h.dnsSd->browseOf(pairingType)->handlers.failed({-65537, QStringLiteral("DNS-SD error -65537")});
    const auto count = h.published.size();
    h.browser.stop();
    EXPECT_EQ(h.published.size(), count + 1);
    EXPECT_TRUE(h.browser.endpoints().isEmpty());
    EXPECT_EQ(h.browser.lastError(), QStringLiteral("_adb-tls-pairing._tcp: DNS-SD error -65537"));
}

// A failure in one browse sets lastError, and ready from a different browse clears it; the failure
// does not count as local network denial.
TEST(WirelessBrowser, AFailureSetsTheErrorAndAReadyBrowseClearsIt) {
    Harness h;
    h.browser.start();
    h.dnsSd->browseOf(adbType)->handlers.failed({-65537, QStringLiteral("boom")});
    EXPECT_EQ(h.browser.lastError(), QStringLiteral("_adb._tcp: boom"));
    EXPECT_FALSE(h.browser.localNetworkDenied());
    h.dnsSd->browseOf(connectType)->handlers.ready();
    EXPECT_EQ(h.browser.lastError(), std::nullopt);
}

// Skipped where a daemon runs. Otherwise a default-built browser uses the real service discovery,
// and its error names the missing daemon and starts with one of the adb types.
TEST(WirelessBrowser, WithoutTheAvahiDaemonTheErrorSaysSo) {
    if (AvahiServiceDiscovery::daemonRunning()) GTEST_SKIP() << "an Avahi daemon runs on this machine";
    WirelessBrowser browser;
    browser.start();
    ASSERT_TRUE(processEventsUntil([&] { return browser.lastError().has_value(); }));
    EXPECT_TRUE(browser.lastError()->contains(QLatin1String("the Avahi daemon is not running"))) << browser.lastError()->toStdString();
    EXPECT_TRUE(browser.lastError()->startsWith(QLatin1String("_adb")));
    EXPECT_TRUE(browser.endpoints().isEmpty());
    EXPECT_FALSE(browser.localNetworkDenied());
}
