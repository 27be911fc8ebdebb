#include "DeviceDiscovery/AvahiServiceDiscovery.h"

#include "DeviceDiscovery/ServiceResolver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>
#include <QtConcurrent/QtConcurrentRun>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <dns_sd.h>

#include <map>
#include <tuple>

namespace veltrane {

namespace {

// One DNS-SD reference with its socket watched on the main loop. Replies are
// processed in the notifier's slot; what they produce is handed on in a
// later turn, so a handler may end the operation safely.
class Watched : public QObject, public DnsServiceDiscovery::Operation {
public:
    ~Watched() override { release(); }

protected:
    // Takes over the reference and starts watching its socket.
    void watch(DNSServiceRef ref) {
        ref_ = ref;
        notifier_ = new QSocketNotifier(DNSServiceRefSockFD(ref), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
            if (error != kDNSServiceErr_NoError) {
                notifier_->setEnabled(false);
                processingFailed(error);
            }
        });
    }
    virtual void processingFailed(int error) = 0;
    void release() {
        if (notifier_) notifier_->setEnabled(false);
        if (ref_) DNSServiceRefDeallocate(ref_);
        ref_ = nullptr;
    }
    // Runs `f` in a later turn of the main loop unless this operation ends first.
    template <typename F>
    void later(F f) {
        QTimer::singleShot(0, this, std::move(f));
    }

private:
    DNSServiceRef ref_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

class Browse final : public Watched {
public:
    Browse(const QString& type, DnsServiceDiscovery::BrowseHandlers handlers) : handlers_(std::move(handlers)) {
        DNSServiceRef ref = nullptr;
        const QByteArray typeBytes = type.toUtf8();
        const DNSServiceErrorType error =
            DNSServiceBrowse(&ref, 0, 0, typeBytes.constData(), nullptr, &Browse::reply, this);
        if (error != kDNSServiceErr_NoError || !ref) {
            fail(error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown);
            return;
        }
        watch(ref);
        later([this] {
            if (handlers_.ready) handlers_.ready();
        });
    }

private:
    using Key = std::tuple<QString, QString, QString, uint32_t>;

    static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                                void* context) {
        auto* self = static_cast<Browse*>(context);
        if (error != kDNSServiceErr_NoError) {
            self->processingFailed(error);
            return;
        }
        // One entry per interface: a service stays listed while any interface has it.
        const Key key{QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain), interfaceIndex};
        if (flags & kDNSServiceFlagsAdd)
            self->found_[key] = true;
        else
            self->found_.erase(key);
        if (!(flags & kDNSServiceFlagsMoreComing)) self->deliver();
    }

    void deliver() {
        QList<DnsServiceDiscovery::Service> services;
        for (const auto& [key, present] : found_) {
            DnsServiceDiscovery::Service s{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
            if (!services.contains(s)) services.append(s);
        }
        later([this, services] {
            if (handlers_.results) handlers_.results(services);
        });
    }

    void processingFailed(int error) override { fail(error); }

    void fail(int error) {
        later([this, error] {
            release();
            if (handlers_.failed)
                handlers_.failed(DnsServiceDiscovery::Error{error, AvahiServiceDiscovery::describe(error)});
        });
    }

    DnsServiceDiscovery::BrowseHandlers handlers_;
    std::map<Key, bool> found_;
};

} // namespace

// One connection to the Avahi daemon through its client library, served by
// Avahi's own poll thread. Made on first use and kept; when no daemon
// answers, nothing is made and the next use tries again.
class AvahiServiceDiscovery::Client {
public:
    ~Client() {
        if (poll_) avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_threaded_poll_free(poll_);
    }

    static std::shared_ptr<Client> connect() {
        auto client = std::shared_ptr<Client>(new Client);
        client->poll_ = avahi_threaded_poll_new();
        if (!client->poll_) return nullptr;
        int error = 0;
        client->client_ =
            avahi_client_new(avahi_threaded_poll_get(client->poll_), AvahiClientFlags(0), &Client::stateChanged,
                             nullptr, &error);
        if (!client->client_ || avahi_threaded_poll_start(client->poll_) < 0) return nullptr;
        return client;
    }

    AvahiClient* get() const { return client_; }
    // The daemon went away (or restarted): this connection is over.
    bool failed() const {
        lock();
        const bool over = avahi_client_get_state(client_) == AVAHI_CLIENT_FAILURE;
        unlock();
        return over;
    }
    // Everything that touches Avahi objects from another thread than the
    // poll's holds this.
    void lock() const { avahi_threaded_poll_lock(poll_); }
    void unlock() const { avahi_threaded_poll_unlock(poll_); }

private:
    Client() = default;
    // A daemon that goes away ends the running resolutions by their time-outs.
    static void stateChanged(AvahiClient*, AvahiClientState, void*) {}

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
};

namespace {

// One resolution through the client library: the address protocol is IPv4,
// so the daemon returns the host's IPv4 address with the service. Replies
// come on Avahi's thread and are handed to the main loop; none is handed on
// once the operation is gone.
class Resolve final : public QObject, public DnsServiceDiscovery::Operation {
public:
    Resolve(std::shared_ptr<AvahiServiceDiscovery::Client> client,
            std::function<void(const DnsServiceDiscovery::ResolveReply&)> onReply)
        : client_(std::move(client)), onReply_(std::move(onReply)) {}

    ~Resolve() override {
        client_->lock();
        if (resolver_) avahi_service_resolver_free(resolver_);
        client_->unlock();
    }

    bool start(const DnsServiceDiscovery::Service& service) {
        const QByteArray name = service.name.toUtf8();
        const QByteArray type = service.type.toUtf8();
        const QByteArray domain = service.domain.toUtf8();
        client_->lock();
        resolver_ = avahi_service_resolver_new(client_->get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.constData(),
                                               type.constData(), domain.isEmpty() ? nullptr : domain.constData(),
                                               AVAHI_PROTO_INET, AvahiLookupFlags(0), &Resolve::reply, this);
        client_->unlock();
        return resolver_ != nullptr;
    }

private:
    // On Avahi's thread, with its lock held.
    static void reply(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                      const char*, const char*, const char*, const char* hostName, const AvahiAddress* address,
                      uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* context) {
        DnsServiceDiscovery::ResolveReply r;
        if (event == AVAHI_RESOLVER_FOUND && hostName) {
            r.hostTarget = QByteArray(hostName);
            r.portNetworkOrder = qToBigEndian(port); // Avahi gives it in host order
            if (address && address->proto == AVAHI_PROTO_INET) {
                char text[AVAHI_ADDRESS_STR_MAX] = {};
                if (avahi_address_snprint(text, sizeof text, address)) r.ipv4Address = QString::fromLatin1(text);
            }
        } else {
            const int error = avahi_client_errno(avahi_service_resolver_get_client(resolver));
            r.errorCode = error != 0 ? error : AVAHI_ERR_FAILURE;
        }
        auto* self = static_cast<Resolve*>(context);
        QMetaObject::invokeMethod(
            self, [self, r] {
                if (self->onReply_) self->onReply_(r);
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<AvahiServiceDiscovery::Client> client_;
    std::function<void(const DnsServiceDiscovery::ResolveReply&)> onReply_;
    AvahiServiceResolver* resolver_ = nullptr;
};

} // namespace

AvahiServiceDiscovery::AvahiServiceDiscovery() {
    // The compatibility library warns on every first use unless told not to.
    if (!qEnvironmentVariableIsSet("AVAHI_COMPAT_NOWARN")) qputenv("AVAHI_COMPAT_NOWARN", "1");
}

AvahiServiceDiscovery::~AvahiServiceDiscovery() = default;

std::unique_ptr<DnsServiceDiscovery::Operation> AvahiServiceDiscovery::browse(const QString& type,
                                                                              BrowseHandlers handlers) {
    return std::make_unique<Browse>(type, std::move(handlers));
}

std::unique_ptr<DnsServiceDiscovery::Operation>
AvahiServiceDiscovery::resolve(const Service& service, std::function<void(const ResolveReply&)> onReply) {
    if (client_ && client_->failed()) client_.reset();
    if (!client_) client_ = Client::connect();
    if (!client_) return nullptr; // no daemon to ask
    auto operation = std::make_unique<Resolve>(client_, std::move(onReply));
    if (!operation->start(service)) return nullptr;
    return operation;
}

QFuture<std::optional<QString>> AvahiServiceDiscovery::lookUpIPv4(const QString& host) {
    return QtConcurrent::run([host] { return ServiceResolver::ipv4(host); });
}

bool AvahiServiceDiscovery::daemonRunning() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Avahi")).value();
}

QString AvahiServiceDiscovery::describe(int code) {
    // Avahi reports a missing daemon as an unknown error; ask the bus which it is.
    if (code == kDNSServiceErr_Unknown && !daemonRunning())
        return QStringLiteral("the Avahi daemon is not running (DNS-SD error %1)").arg(code);
    return QStringLiteral("DNS-SD error %1").arg(code);
}

} // namespace veltrane
