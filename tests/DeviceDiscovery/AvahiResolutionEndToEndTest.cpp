// Bonjour resolution against a real Avahi daemon. The daemon runs on a private
// D-Bus and in a network namespace of its own, whose only interface is its
// loopback, so nothing reaches the machine's network or its own daemon; a
// service published there resolves to its IPv4 address and port.
#include "DeviceDiscovery/AvahiServiceDiscovery.h"
#include "DeviceDiscovery/ServiceResolver.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/Clock.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/thread-watch.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::PrivateDbus;
using veltrane::test::processEventsUntil;

namespace {

// This process's Avahi clients reach the private daemon through the process's
// private system bus.
[[maybe_unused]] const bool systemBusTaken = veltrane::test::takePrivateSystemBus();

// avahi-daemon in a network and mount namespace of its own (the latter for
// its fixed pid file and socket folder), attached to the given bus.
class PrivateAvahi {
public:
    explicit PrivateAvahi(const QString& busAddress) {
        const QString daemon =
            QStandardPaths::findExecutable(QStringLiteral("avahi-daemon"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (daemon.isEmpty()) {
            unavailable_ = QStringLiteral("avahi-daemon is not installed");
            return;
        }
        if (geteuid() != 0) {
            unavailable_ = QStringLiteral("only root can give the daemon a network namespace of its own");
            return;
        }
        if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("true")}) != 0) {
            unavailable_ = QStringLiteral("this machine refuses new network namespaces");
            return;
        }
        const QString config = folder_.filePath(QStringLiteral("avahi-daemon.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write("[server]\nhost-name=veltrane-test\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
                   "[wide-area]\nenable-wide-area=no\n"
                   "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        file.close();
        const QString script = QStringLiteral("mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && "
                                              "ip link set lo up && exec %1 -f %2 --no-drop-root --no-chroot --no-rlimits")
                                   .arg(daemon, config);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // unshare and sh both exec: the process is the daemon itself.
        process_.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("sh"),
                                                   QStringLiteral("-c"), script});
        process_.waitForStarted(5000);
    }
    ~PrivateAvahi() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    const QString& unavailable() const { return unavailable_; }
    QString log() { return QString::fromUtf8(process_.readAll()); }

private:
    QTemporaryDir folder_;
    QProcess process_;
    QString unavailable_;
};

// Publishes one service through the daemon, as a phone in wireless debugging
// announces itself.
class Publisher {
public:
    ~Publisher() {
        if (poll_) avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_); // frees the group too
        if (poll_) avahi_threaded_poll_free(poll_);
    }

    bool publish(const char* name, const char* type, quint16 port) {
        poll_ = avahi_threaded_poll_new();
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), nullptr, nullptr, &error);
        if (!client_) return false;
        group_ = avahi_entry_group_new(client_, &Publisher::changed, this);
        if (!group_ ||
            avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), name, type,
                                          nullptr, nullptr, port, static_cast<const char*>(nullptr)) < 0 ||
            avahi_entry_group_commit(group_) < 0)
            return false;
        return avahi_threaded_poll_start(poll_) == 0;
    }
    // 1 once established, -1 on a collision or failure.
    int state() const { return state_; }

private:
    static void changed(AvahiEntryGroup*, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<Publisher*>(context);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) self->state_ = 1;
        if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) self->state_ = -1;
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::atomic<int> state_{0};
};

} // namespace

// Whether an Avahi daemon answers on the system bus this process uses.
bool avahiAnswers() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (client) avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return client != nullptr;
}

// One private daemon for the suite, with a phone's service published; this
// process's Avahi clients use the process's private system bus.
class AvahiResolutionEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PrivateDbus& bus = PrivateDbus::system();
        if (!bus.isRunning()) {
            unavailable = new QString(QStringLiteral("no private bus: ") + bus.error());
            return;
        }
        avahi = new PrivateAvahi(bus.address());
        if (!avahi->unavailable().isEmpty()) {
            unavailable = new QString(avahi->unavailable());
            return;
        }
        if (!processEventsUntil(avahiAnswers, 20s)) {
            failure = new QString(QStringLiteral("the daemon did not come up: ") + avahi->log());
            return;
        }
        phone = new Publisher;
        if (!phone->publish(serviceName, "_adb-tls-connect._tcp", 37099) ||
            !processEventsUntil([] { return phone->state() != 0; }, 20s) || phone->state() != 1)
            failure = new QString(QStringLiteral("the service was not published: ") + avahi->log());
    }
    static void TearDownTestSuite() {
        delete phone;
        delete avahi; // the bus stays, without Avahi, for the rest of the process
        delete unavailable;
        delete failure;
        phone = nullptr;
        avahi = nullptr;
        unavailable = failure = nullptr;
    }
    void SetUp() override {
        if (unavailable) GTEST_SKIP() << unavailable->toStdString();
        ASSERT_EQ(failure, nullptr) << failure->toStdString();
    }

    static constexpr const char* serviceName = "adb-R5CT1-x7Kq2";
    static inline PrivateAvahi* avahi = nullptr;
    static inline Publisher* phone = nullptr;
    static inline QString* unavailable = nullptr;
    static inline QString* failure = nullptr;
};

TEST_F(AvahiResolutionEndToEnd, APublishedServiceResolvesToItsIPv4AddressAndPort) {
    AvahiServiceDiscovery dnsSd;
    ServiceResolver resolver(QString::fromLatin1(serviceName), QStringLiteral("_adb-tls-connect._tcp"),
                             QStringLiteral("local."), dnsSd);
    std::optional<std::pair<std::optional<QString>, std::int64_t>> outcome;
    resolver.resolve(10.0, [&](std::optional<QString> host, std::int64_t port) { outcome.emplace(host, port); });
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }, 20s));
    // The address of the host the service names, from the daemon itself: the
    // name "veltrane-test.local" is known to no system resolver here.
    EXPECT_EQ(outcome->first, QStringLiteral("127.0.0.1")) << avahi->log().toStdString();
    EXPECT_EQ(outcome->second, 37099);
    EXPECT_EQ(ServiceResolver::ipv4(QStringLiteral("veltrane-test.local")), std::nullopt);
}

// The whole way a phone in wireless debugging is found: browsed, resolved,
// listed as an endpoint with its address.
TEST_F(AvahiResolutionEndToEnd, TheBrowserListsThePhoneWithItsAddress) {
    WirelessBrowser browser;
    browser.start();
    ASSERT_TRUE(processEventsUntil([&] { return !browser.endpoints().isEmpty(); }, 20s)) << avahi->log().toStdString();
    EXPECT_EQ(browser.endpoints(), QList<WirelessEndpoint>{WirelessEndpoint::make(
                                       WirelessEndpoint::Kind::tlsConnect, QString::fromLatin1(serviceName),
                                       QStringLiteral("127.0.0.1"), 37099)});
    EXPECT_EQ(browser.lastError(), std::nullopt);
    browser.stop();
}
