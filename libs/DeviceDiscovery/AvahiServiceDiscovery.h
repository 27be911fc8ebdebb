#pragma once

#include "DeviceDiscovery/DnsServiceDiscovery.h"

namespace veltrane {

// DNS service discovery through Avahi's Bonjour compatibility library
// (dns_sd.h): each operation's socket is watched on the main loop, and its
// replies are handed on from there. When the Avahi daemon does not run, a
// browse fails with an error that says so.
class AvahiServiceDiscovery final : public DnsServiceDiscovery {
public:
    AvahiServiceDiscovery();

    std::unique_ptr<Operation> browse(const QString& type, BrowseHandlers handlers) override;
    std::unique_ptr<Operation> resolve(const Service& service, std::function<void(const ResolveReply&)> onReply) override;
    QFuture<std::optional<QString>> lookUpIPv4(const QString& host) override;

    // A readable text for a DNS-SD error code, naming a missing daemon as such.
    static QString describe(int code);
    static bool daemonRunning();
};

} // namespace veltrane
