#pragma once

#include "DeviceDiscovery/DnsServiceDiscovery.h"

#include <memory>

namespace veltrane {

// DNS service discovery through Avahi. Browsing goes through its Bonjour
// compatibility library (dns_sd.h), each operation's socket watched on the
// main loop; resolution goes through Avahi's own client library, which gives
// the host's IPv4 address with the service, so that no name lookup (and no
// libnss-mdns) is needed. Replies are handed on from the main loop. When the
// Avahi daemon does not run, a browse fails with an error that says so and a
// resolution cannot start.
class AvahiServiceDiscovery final : public DnsServiceDiscovery {
public:
    AvahiServiceDiscovery();
    ~AvahiServiceDiscovery() override;

    std::unique_ptr<Operation> browse(const QString& type, BrowseHandlers handlers) override;
    std::unique_ptr<Operation> resolve(const Service& service, std::function<void(const ResolveReply&)> onReply) override;
    QFuture<std::optional<QString>> lookUpIPv4(const QString& host) override;

    // A readable text for a DNS-SD error code, naming a missing daemon as such.
    static QString describe(int code);
    static bool daemonRunning();

    class Client;

private:
    std::shared_ptr<Client> client_;
};

} // namespace veltrane
