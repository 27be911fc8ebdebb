#include "DeviceDiscovery/AvahiServiceDiscovery.h"

#include "DeviceDiscovery/ServiceResolver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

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

class Resolve final : public Watched {
public:
    explicit Resolve(std::function<void(const DnsServiceDiscovery::ResolveReply&)> onReply)
        : onReply_(std::move(onReply)) {}

    bool start(const DnsServiceDiscovery::Service& service) {
        DNSServiceRef ref = nullptr;
        const QByteArray name = service.name.toUtf8();
        const QByteArray type = service.type.toUtf8();
        const QByteArray domain = service.domain.toUtf8();
        const DNSServiceErrorType error = DNSServiceResolve(&ref, 0, 0, name.constData(), type.constData(),
                                                            domain.constData(), &Resolve::reply, this);
        if (error != kDNSServiceErr_NoError || !ref) return false;
        watch(ref);
        return true;
    }

private:
    static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*,
                                const char* hostTarget, uint16_t port, uint16_t, const unsigned char*, void* context) {
        DnsServiceDiscovery::ResolveReply r;
        r.errorCode = error;
        // With an error the other arguments are undefined.
        if (error == kDNSServiceErr_NoError && hostTarget) {
            r.hostTarget = QByteArray(hostTarget);
            r.portNetworkOrder = port; // as it came off the wire
        }
        static_cast<Resolve*>(context)->hand(r);
    }

    void hand(const DnsServiceDiscovery::ResolveReply& r) {
        later([this, r] {
            if (onReply_) onReply_(r);
        });
    }

    void processingFailed(int error) override { hand(DnsServiceDiscovery::ResolveReply{error, std::nullopt, 0}); }

    std::function<void(const DnsServiceDiscovery::ResolveReply&)> onReply_;
};

} // namespace

AvahiServiceDiscovery::AvahiServiceDiscovery() {
    // The compatibility library warns on every first use unless told not to.
    if (!qEnvironmentVariableIsSet("AVAHI_COMPAT_NOWARN")) qputenv("AVAHI_COMPAT_NOWARN", "1");
}

std::unique_ptr<DnsServiceDiscovery::Operation> AvahiServiceDiscovery::browse(const QString& type,
                                                                              BrowseHandlers handlers) {
    return std::make_unique<Browse>(type, std::move(handlers));
}

std::unique_ptr<DnsServiceDiscovery::Operation>
AvahiServiceDiscovery::resolve(const Service& service, std::function<void(const ResolveReply&)> onReply) {
    auto operation = std::make_unique<Resolve>(std::move(onReply));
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
