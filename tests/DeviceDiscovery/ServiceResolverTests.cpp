/*
 * Drives ServiceResolver against FakeDnsServiceDiscovery and a ManualClock, so every reply,
 * address lookup and time-out is set off by hand. Each test builds a Harness, calls start() to
 * issue one resolve with a 5-second limit, then feeds replies through the fake, advances the clock
 * and pumps the Qt event loop so queued lookups and deferred completions run. The outcomes vector
 * records every completion, which lets the tests check the delivered host and port and also that
 * the callback fires exactly once. The last test uses Avahi's client on a private system bus with
 * no daemon instead of the fake.
 */
#include "DeviceDiscovery/ServiceResolver.h"

#include "DeviceDiscovery/AvahiServiceDiscovery.h"

#include "FakeDnsServiceDiscovery.h"
#include "SharedModels/Clock.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeDnsServiceDiscovery;
using veltrane::test::processEventsUntil;

namespace {

// The system bus of these tests has no Avahi daemon.
[[maybe_unused]] const bool systemBusTaken = veltrane::test::takePrivateSystemBus();

// One call of the resolver's callback. Every recorded Outcome takes both fields from the callback,
// so the -1 default never reaches an assertion.
struct Outcome {
    std::optional<QString> host;
    std::int64_t port = -1;
};

// One resolver of "Pixel" with every completion it made.
struct Harness {
    // dnsSd and clock are declared before resolver because members are built in declaration order,
    // and resolver's initializer takes both.
    FakeDnsServiceDiscovery dnsSd;
    ManualClock clock;
    ServiceResolver resolver{QStringLiteral("Pixel"), QStringLiteral("_adb-tls-connect._tcp"), QStringLiteral("local."),
                             dnsSd, clock};
    // Grows by one on each completion; its size is how the tests count completions.
    std::vector<Outcome> outcomes;

    void start() {
        // 5.0 is the limit in seconds; the first test shows that it reaches the clock as one
        // requested delay of 5000 ms.
        resolver.resolve(5.0, [this](std::optional<QString> host, std::int64_t port) { outcomes.push_back({host, port}); });
    }
    // Answers the fake's resolution for the name Pixel; the tests wrap the result in ASSERT_TRUE
    // where the reply must be taken.
    bool reply(const FakeDnsServiceDiscovery::ResolveReply& r) { return dnsSd.reply(QStringLiteral("Pixel"), r); }
    // Lets queued work (address lookups) finish.
    void settle() {
        // Runs five passes rather than one, so work queued during an earlier pass also runs;
        // unlike processEventsUntil it waits on no condition.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

} // namespace

// Starting registers exactly one resolution with the fake, for the name, type and domain given at
// construction, and asks the clock for a single 5000 ms delay.
TEST(ServiceResolver, ResolvesTheServiceItWasMadeFor) {
    Harness h;
    h.start();
    ASSERT_EQ(h.dnsSd.resolutions.size(), 1u);
    EXPECT_EQ(h.dnsSd.resolutions[0]->service,
              (DnsServiceDiscovery::Service{QStringLiteral("Pixel"), QStringLiteral("_adb-tls-connect._tcp"),
                                            QStringLiteral("local.")}));
    EXPECT_EQ(h.clock.requestedDelays(), std::vector<Clock::Duration>{5000ms});
}

TEST(ServiceResolver, ThePortArrivesInNetworkByteOrder) {
    Harness h;
    h.start();
    // The two bytes 0x15 0xB3 on the wire are 5555.
    const unsigned char wire[2] = {0x15, 0xB3};
    // memcpy keeps the wire order, so on a little-endian host port holds 0xB315 (45845); only a
    // conversion from network order in the resolver yields 0x15 * 256 + 0xB3 = 5555.
    quint16 port = 0;
    std::memcpy(&port, wire, 2);
    // The fake's lookup will give this address for the host name without its final dot.
    h.dnsSd.addresses.insert(QStringLiteral("pixel.local"), QStringLiteral("192.168.1.20"));
    // No address comes with this reply, so the outcome only appears after the lookup runs from the
    // event loop.
    ASSERT_TRUE(h.reply({0, QByteArray("pixel.local."), port, std::nullopt}));
    ASSERT_TRUE(processEventsUntil([&] { return !h.outcomes.empty(); }));
    EXPECT_EQ(h.outcomes[0].port, 5555);
    EXPECT_EQ(h.outcomes[0].host, QStringLiteral("192.168.1.20"));
}

// No address is registered in the fake, so the host falls back to the target name with exactly one
// final dot removed: "pixel.local.." becomes "pixel.local.", and "pixel", which has no dot, stays
// as it is.
TEST(ServiceResolver, AHostWithoutAnIPv4AddressLosesOneFinalDot) {
    const std::vector<std::pair<QByteArray, QString>> cases{
        {"pixel.local.", QStringLiteral("pixel.local")},
        {"pixel.local..", QStringLiteral("pixel.local.")},
        {"pixel", QStringLiteral("pixel")},
    };
    for (const auto& [target, expected] : cases) {
        Harness h;
        h.start();
        ASSERT_TRUE(h.reply(FakeDnsServiceDiscovery::success(target, 37011)));
        ASSERT_TRUE(processEventsUntil([&] { return !h.outcomes.empty(); }));
        EXPECT_EQ(h.outcomes[0].host, expected);
        EXPECT_EQ(h.outcomes[0].port, 37011);
    }
}

// After the replies, each case advances 10 s, past the 5 s limit, so a time-out that still
// completed would leave a second outcome; alive false shows the fake's resolution was ended.
TEST(ServiceResolver, CompletesExactlyOnce) {
    using Reply = FakeDnsServiceDiscovery::ResolveReply;
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::optional<QString> host;
        std::int64_t port;
    };
    // In "an error first" the later good reply changes nothing, because the error has already
    // completed with no host and port 0.
    const std::vector<Case> cases{
        {"two good replies", {FakeDnsServiceDiscovery::success("a.local.", 5555), FakeDnsServiceDiscovery::success("b.local.", 6666)},
         QStringLiteral("a.local"), 5555},
        {"an error after a good reply does not undo it",
         {FakeDnsServiceDiscovery::success("a.local.", 5555), FakeDnsServiceDiscovery::error(-65537)},
         QStringLiteral("a.local"), 5555},
        {"an error first", {FakeDnsServiceDiscovery::error(-65537), FakeDnsServiceDiscovery::success("a.local.", 5555)},
         std::nullopt, 0},
        {"a reply without a host", {Reply{0, std::nullopt, 0, std::nullopt}}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        h.start();
        // Return values go unchecked, since replies after the first need not be taken.
        for (const Reply& r : c.replies) h.reply(r);
        h.settle();
        h.clock.advance(10s); // the time-out finds it over
        h.settle();
        ASSERT_EQ(h.outcomes.size(), 1u) << c.name;
        EXPECT_EQ(h.outcomes[0].host, c.host) << c.name;
        EXPECT_EQ(h.outcomes[0].port, c.port) << c.name;
        EXPECT_FALSE(h.dnsSd.resolutions[0]->alive) << c.name; // no further replies
    }
}

// The limit is exact. At 4999 ms nothing has completed, and the next 1 ms completes inside advance
// itself, with no settle, giving no host, port 0 and an ended resolution.
TEST(ServiceResolver, SilenceEndsAtTheTimeOutWithNoHost) {
    Harness h;
    h.start();
    h.clock.advance(4999ms);
    h.settle();
    EXPECT_TRUE(h.outcomes.empty());
    h.clock.advance(1ms);
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_EQ(h.outcomes[0].host, std::nullopt);
    EXPECT_EQ(h.outcomes[0].port, 0);
    EXPECT_FALSE(h.dnsSd.resolutions[0]->alive);
}

// holdLookups keeps the address lookup pending so the clock runs out first; the lookup was asked
// for the host without its final dot, and finishing it after the time-out must not add a second
// outcome.
TEST(ServiceResolver, ATimeOutDuringTheAddressLookupWinsAndTheLookupChangesNothing) {
    Harness h;
    h.dnsSd.holdLookups = true;
    h.start();
    h.reply(FakeDnsServiceDiscovery::success("pixel.local.", 5555));
    ASSERT_EQ(h.dnsSd.heldLookups.size(), 1u);
    EXPECT_EQ(h.dnsSd.heldLookups[0].host, QStringLiteral("pixel.local"));
    h.clock.advance(5s);
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_EQ(h.outcomes[0].host, std::nullopt);
    h.dnsSd.heldLookups[0].promise->addResult(QStringLiteral("192.168.1.20"));
    h.dnsSd.heldLookups[0].promise->finish();
    h.settle();
    EXPECT_EQ(h.outcomes.size(), 1u);
}

// With refuseResolutions the fake cannot start a resolution; the resolver still completes with no
// host and port 0, but from the event loop.
TEST(ServiceResolver, AResolutionThatCannotStartCompletesLaterWithNoHost) {
    Harness h;
    h.dnsSd.refuseResolutions = true;
    h.start();
    EXPECT_TRUE(h.outcomes.empty()); // not inside the caller's call
    ASSERT_TRUE(processEventsUntil([&] { return !h.outcomes.empty(); }));
    EXPECT_EQ(h.outcomes[0].host, std::nullopt);
    EXPECT_EQ(h.outcomes[0].port, 0);
}

// ipv4 uses the real system resolver: a name gives dotted-decimal, an IPv4 literal comes back
// unchanged and an IPv6 literal gives nothing.
TEST(ServiceResolver, TheSystemResolverGivesDottedDecimalIPv4) {
    EXPECT_EQ(ServiceResolver::ipv4(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ServiceResolver::ipv4(QStringLiteral("127.0.0.5")), QStringLiteral("127.0.0.5"));
    EXPECT_EQ(ServiceResolver::ipv4(QStringLiteral("::1")), std::nullopt); // not an IPv4 name
}

// An ipv4Address in the reply becomes the host directly. The outcome exists as soon as reply
// returns, no lookup is held and the resolution is already ended.
TEST(ServiceResolver, AnAddressThatComesWithTheReplyIsDeliveredWithoutALookup) {
    Harness h;
    h.dnsSd.holdLookups = true; // a lookup would never finish
    h.start();
    auto reply = FakeDnsServiceDiscovery::success("pixel.local.", 37099);
    reply.ipv4Address = QStringLiteral("192.168.1.20");
    ASSERT_TRUE(h.reply(reply));
    ASSERT_EQ(h.outcomes.size(), 1u);
    EXPECT_EQ(h.outcomes[0].host, QStringLiteral("192.168.1.20"));
    EXPECT_EQ(h.outcomes[0].port, 37099);
    EXPECT_TRUE(h.dnsSd.heldLookups.empty());
    EXPECT_FALSE(h.dnsSd.resolutions[0]->alive);
    h.clock.advance(5s); // the time-out finds it over
    EXPECT_EQ(h.outcomes.size(), 1u);
}

// Avahi's client library on a bus where no Avahi daemon runs: the resolution
// cannot start, and the resolver completes with no host.
TEST(ServiceResolver, WithoutAnAvahiDaemonTheResolutionEndsWithNoHost) {
    veltrane::test::PrivateDbus& bus = veltrane::test::PrivateDbus::system();
    if (!bus.isRunning()) GTEST_SKIP() << "no private bus: " << bus.error().toStdString();
    AvahiServiceDiscovery dnsSd;
    const DnsServiceDiscovery::Service service{QStringLiteral("Pixel"), QStringLiteral("_adb-tls-connect._tcp"),
                                               QStringLiteral("local.")};
    // Checks the premise first: on this bus Avahi's resolve returns nullptr, the same refusal the
    // fake gives with refuseResolutions.
    EXPECT_EQ(dnsSd.resolve(service, [](const DnsServiceDiscovery::ResolveReply&) {}), nullptr);
    ManualClock clock;
    ServiceResolver resolver(service.name, service.type, service.domain, dnsSd, clock);
    std::vector<Outcome> outcomes;
    resolver.resolve(5.0, [&](std::optional<QString> host, std::int64_t port) { outcomes.push_back({host, port}); });
    // The no-host completion arrives from the event loop even though the clock is never advanced.
    EXPECT_TRUE(processEventsUntil([&] { return !outcomes.empty(); }));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].host, std::nullopt);
    EXPECT_EQ(outcomes[0].port, 0);
}
