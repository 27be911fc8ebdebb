#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

// The few DNS service discovery operations the Bonjour browser needs: browse
// one service type, resolve one service, look a host name up as IPv4. The
// program uses Avahi's implementation (resolution through Avahi's client
// library, which returns the IPv4 address with the service); tests use a scripted one. Handlers run
// on the main loop, never inside the call that started the operation.
class DnsServiceDiscovery {
public:
    struct Service {
        QString name;
        QString type;
        QString domain;
        bool operator==(const Service&) const = default;
    };

    struct Error {
        int code = 0;
        QString description;
    };

    // A browse or resolution in progress; destroying it ends it, and none of
    // its handlers runs afterwards.
    class Operation {
    public:
        virtual ~Operation() = default;
    };

    struct BrowseHandlers {
        std::function<void()> ready;
        // The browse has stopped for good.
        std::function<void(const Error&)> failed;
        // The whole current set of services, after every change.
        std::function<void(const QList<Service>&)> results;
    };

    // One reply to a resolution, as the discovery service gives it: the port
    // still in network byte order.
    struct ResolveReply {
        int errorCode = 0;
        std::optional<QByteArray> hostTarget;
        quint16 portNetworkOrder = 0;
        // The host's IPv4 address in dotted-decimal form, when the discovery
        // service looked it up with the service; no separate lookup is then
        // needed.
        std::optional<QString> ipv4Address;
    };

    virtual ~DnsServiceDiscovery() = default;

    virtual std::unique_ptr<Operation> browse(const QString& type, BrowseHandlers handlers) = 0;
    // Nothing when the resolution could not start.
    virtual std::unique_ptr<Operation> resolve(const Service& service,
                                               std::function<void(const ResolveReply&)> onReply) = 0;
    // The first IPv4 address of the name in dotted-decimal form, or nothing;
    // off the main thread, since the system resolver blocks.
    virtual QFuture<std::optional<QString>> lookUpIPv4(const QString& host) = 0;
};

} // namespace veltrane
