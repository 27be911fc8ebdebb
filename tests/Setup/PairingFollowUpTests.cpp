/*
 * Tests PairingFollowUp, the step after a successful pair. match picks, from the connect endpoints
 * the browser lists, one on the paired host or under the paired service name. connectAfterPairing
 * keeps looking for such an endpoint, connects through adb with retries, then trusts and records
 * it. Harness runs the coroutine against a FakeDnsServiceDiscovery, a WirelessBrowser and a
 * ManualClock, pumping Qt events and advancing the clock 100 ms whenever a timer is pending. The
 * tests count the delays requested of the clock to see how many 500 ms looks and 1000 ms retry
 * pauses happened.
 */
#include "Veltrane/Core/Setup/PairingFollowUp.h"

#include "ADBKit/ADBWirelessClient.h"
#include "DeviceDiscovery/CancellableWait.h"
#include "DeviceDiscovery/FakeDnsServiceDiscovery.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "FakeSetupServices.h"
#include "SharedModels/Clock.h"
#include "TestSupport/Caught.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/StandInExecutable.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeDnsServiceDiscovery;
using veltrane::test::FakeSetupServices;
using veltrane::test::StandInExecutable;
using veltrane::test::caught;
using Kind = WirelessEndpoint::Kind;

namespace {

const QString connectType = QStringLiteral("_adb-tls-connect._tcp");

// adb that fails its first `failures` connects and then connects.
QString connectingAdb(int failures) {
    // The connect count lives in the file n under $HERE, so it survives from one call to the next.
    // With failures 2, calls one and two print a refusal and exit 1, and call three prints
    // "connected to" with the address. Commands other than connect exit 0 with no output.
    return QStringLiteral("if [ \"$1\" = connect ]; then n=$(cat \"$HERE/n\" 2>/dev/null || echo 0); n=$((n+1)); "
                          "echo $n > \"$HERE/n\"; if [ $n -le %1 ]; then echo \"failed to connect to $2: Connection "
                          "refused\"; exit 1; fi; echo \"connected to $2\"; fi")
        .arg(failures);
}

struct Harness {
    std::shared_ptr<FakeDnsServiceDiscovery> dnsSd = std::make_shared<FakeDnsServiceDiscovery>();
    ManualClock clock;
    // Declared after dnsSd and clock, since it is built from both.
    WirelessBrowser browser{dnsSd, clock};
    FakeSetupServices services;
    // The cancel handle the follow-up watches; a test cancels it through h.wait.
    std::shared_ptr<CancellableWait> wait = std::make_shared<CancellableWait>();

    Harness() { browser.start(); }

    // The connect services now listed: name, host, port.
    void advertise(const QList<std::tuple<QString, QString, quint16>>& services) {
        QStringList names;
        for (const auto& [name, host, port] : services) names << name;
        // Replaces the whole listing, so a later call with other names drops the earlier ones.
        dnsSd->results(connectType, names);
        for (const auto& [name, host, port] : services) {
            auto reply = FakeDnsServiceDiscovery::success("phone.local.", port);
            reply.ipv4Address = host;
            dnsSd->reply(name, reply);
        }
        // A fixed number of event passes, with no check that the browser has taken the names in.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Runs the follow-up, moving the manual clock on whenever the work waits on it.
    QString run(const QString& adb, const QString& host, std::optional<QString> serviceName = std::nullopt,
                std::function<void(int)> onStep = {}) {
        ADBWirelessClient wireless(adb);
        bool done = false;
        std::exception_ptr error;
        QString serial;
        // The closure outlives its coroutine, which reads the captures through it.
        auto body = [&]() -> QCoro::Task<void> {
            try {
                serial = co_await PairingFollowUp::connectAfterPairing(host, serviceName, &browser, wireless, services,
                                                                        clock, wait);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto task = body();
        QElapsedTimer limit;
        limit.start();
        // Gives up after 20 s of real time. Each step pumps events for at most 10 ms and advances
        // the clock only when something waits on it, so a 500 ms look needs five advancing steps.
        // step counts every pass, but onStep runs only on passes that advanced, so a hook on step
        // 4 fires only if pass 4 advanced.
        for (int step = 0; !done && limit.elapsed() < 20000; ++step) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (clock.pendingTimers() > 0) {
                clock.advance(100ms);
                if (onStep) onStep(step);
            }
        }
        // On timeout, serial comes back empty. Any error is rethrown only after the loop, so
        // caught<> receives the follow-up's own exception.
        EXPECT_TRUE(done);
        if (error) std::rethrow_exception(error);
        return serial;
    }

    int delaysOf(Clock::Duration delay) const {
        // Counts only the requests of exactly this duration.
        return static_cast<int>(std::count(clock.requestedDelays().begin(), clock.requestedDelays().end(), delay));
    }
};

} // namespace

TEST(PairingFollowUp, MatchTakesOnlyThePairedHostOrItsServiceName) {
    const auto connect = [](const char* name, const char* host) {
        return WirelessEndpoint::make(Kind::tlsConnect, QString::fromLatin1(name), QString::fromLatin1(host), 40000);
    };
    const QList<WirelessEndpoint> two{connect("adb-A", "10.0.0.9"), connect("adb-B", "127.0.0.2")};
    // Only adb-B is on the paired host, so it is chosen over adb-A.
    EXPECT_EQ(PairingFollowUp::match(two, QStringLiteral("127.0.0.2"), std::nullopt)->serviceName, QStringLiteral("adb-B"));
    EXPECT_EQ(PairingFollowUp::match({connect("adb-A", "10.0.0.9")}, QStringLiteral("127.0.0.2"), std::nullopt),
              std::nullopt);
    // A matching service name wins even though the endpoint's host differs from the paired host.
    EXPECT_EQ(PairingFollowUp::match({connect("adb-A", "10.0.0.9")}, QStringLiteral("127.0.0.2"), QStringLiteral("adb-A"))
                  ->host,
              QStringLiteral("10.0.0.9"));
    EXPECT_EQ(PairingFollowUp::match({connect("", "10.0.0.9")}, QStringLiteral("127.0.0.2"), QString()), std::nullopt);
    EXPECT_EQ(PairingFollowUp::match({}, QStringLiteral("127.0.0.2"), QStringLiteral("adb-A")), std::nullopt);
}

TEST(PairingFollowUp, ConnectsToTheServiceOnThePairedHostAndRecordsItsAddress) {
    Harness h;
    h.advertise({{QStringLiteral("adb-A"), QStringLiteral("10.0.0.9"), 40000},
                 {QStringLiteral("adb-B"), QStringLiteral("127.0.0.2"), 41000}});
    StandInExecutable adb(connectingAdb(0));
    // The serial is the endpoint's host and port joined by a colon.
    EXPECT_EQ(h.run(adb.path(), QStringLiteral("127.0.0.2")), QStringLiteral("127.0.0.2:41000"));
    EXPECT_EQ(adb.calls(), (QList<QStringList>{{"connect", "127.0.0.2:41000"}}));
    EXPECT_EQ(h.services.trusted, QStringList{QStringLiteral("127.0.0.2:41000")});
    ASSERT_EQ(h.services.pairings.size(), 1);
    EXPECT_EQ(h.services.pairings.first(),
              (FakeSetupServices::Pairing{QStringLiteral("127.0.0.2:41000"), QStringLiteral("adb-B"),
                                          QStringLiteral("127.0.0.2"), 41000}));
}

TEST(PairingFollowUp, ALoneStrangerIsNeverTakenAndTheWaitEndsInNotAdvertising) {
    Harness h;
    h.advertise({{QStringLiteral("adb-stranger"), QStringLiteral("10.0.0.9"), 40000}});
    StandInExecutable adb(connectingAdb(0));
    const auto error = caught<PairingFollowUpError>([&] { h.run(adb.path(), QStringLiteral("127.0.0.2")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PairingFollowUpError::Kind::notAdvertising);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("Paired, but the phone isn't advertising")));
    // Every look waited 500 ms, and the count must equal PairingFollowUp::looks, so the follow-up
    // ran through all its looks before giving up.
    EXPECT_EQ(h.delaysOf(500ms), PairingFollowUp::looks);
    EXPECT_TRUE(adb.calls().isEmpty());
    EXPECT_TRUE(h.services.trusted.isEmpty());
    EXPECT_TRUE(h.services.pairings.isEmpty());
}

TEST(PairingFollowUp, AServiceThatAppearsLaterOrUnderThePairedNameIsTaken) {
    Harness h;
    StandInExecutable adb(connectingAdb(0));
    // Nothing is listed at first. At step 4 the paired name appears on another host, and it is
    // still taken.
    const QString serial = h.run(adb.path(), QStringLiteral("127.0.0.2"), QStringLiteral("adb-R5-x"), [&h](int step) {
        if (step == 4)
            h.advertise({{QStringLiteral("adb-R5-x"), QStringLiteral("127.0.0.5"), 42000}});
    });
    EXPECT_EQ(serial, QStringLiteral("127.0.0.5:42000"));
    EXPECT_EQ(h.services.pairings.first().serviceName, QStringLiteral("adb-R5-x"));
}

TEST(PairingFollowUp, TwoFailedConnectsThenOneThatWorks) {
    Harness h;
    h.advertise({{QStringLiteral("adb-B"), QStringLiteral("127.0.0.2"), 41000}});
    StandInExecutable adb(connectingAdb(2));
    EXPECT_EQ(h.run(adb.path(), QStringLiteral("127.0.0.2")), QStringLiteral("127.0.0.2:41000"));
    EXPECT_EQ(adb.calls().size(), 3);
    // Three connects with two 1000 ms pauses, one before each retry.
    EXPECT_EQ(h.delaysOf(1000ms), 2);
    EXPECT_EQ(h.services.trusted, QStringList{QStringLiteral("127.0.0.2:41000")});
}

TEST(PairingFollowUp, ThreeFailedConnectsThrowTheLastErrorAndKeepNothing) {
    Harness h;
    h.advertise({{QStringLiteral("adb-B"), QStringLiteral("127.0.0.2"), 41000}});
    StandInExecutable adb(connectingAdb(3));
    const auto error = caught<ADBWirelessClient::WirelessError>([&] { h.run(adb.path(), QStringLiteral("127.0.0.2")); });
    ASSERT_TRUE(error);
    // The kind is that of the last failed connect, rethrown unchanged.
    EXPECT_EQ(error->kind(), ADBWirelessClient::WirelessError::Kind::clientIsolationSuspected);
    EXPECT_EQ(adb.calls().size(), 3);
    // Three pauses for three failures, so a 1000 ms delay follows the last failed connect too.
    EXPECT_EQ(h.delaysOf(1000ms), 3);
    EXPECT_TRUE(h.services.trusted.isEmpty());
    EXPECT_TRUE(h.services.pairings.isEmpty());
}

TEST(PairingFollowUp, ACancelledWaitEndsAtOnce) {
    Harness h;
    StandInExecutable adb(connectingAdb(0));
    const auto error = caught<PairingFollowUpError>([&] {
        h.run(adb.path(), QStringLiteral("127.0.0.2"), std::nullopt, [&h](int step) {
            // Cancelling mid-wait must end the follow-up before it would have used up six looks.
            if (step == 2) h.wait->cancel();
        });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PairingFollowUpError::Kind::cancelled);
    EXPECT_LT(h.delaysOf(500ms), 6);
    EXPECT_TRUE(h.services.trusted.isEmpty());
}
