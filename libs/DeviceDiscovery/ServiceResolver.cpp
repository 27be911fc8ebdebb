/*
 * Resolves one Bonjour service to a host and port through the injected DnsServiceDiscovery, racing
 * the reply against a clock time-out. resolve starts the operation and the timer. reply takes the
 * first good answer and, when that answer lacks an IPv4 address, starts an asynchronous lookup.
 * Every path finishes in end, which drops the operation and hands the result to the completion
 * once. sdRef_ doubles as the "still running" flag that the timer, late replies and the lookup all
 * check.
 */
#include "DeviceDiscovery/ServiceResolver.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace veltrane {

ServiceResolver::ServiceResolver(QString name, QString type, QString domain, DnsServiceDiscovery& dnsSd, Clock& clock,
                                 QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      type_(std::move(type)),
      domain_(std::move(domain)),
      dnsSd_(&dnsSd),
      clock_(&clock) {}

ServiceResolver::~ServiceResolver() = default;

void ServiceResolver::resolve(double timeout, Completion completion) {
    completion_ = std::move(completion);
    sdRef_ = dnsSd_->resolve(DnsServiceDiscovery::Service{name_, type_, domain_},
                             [this](const DnsServiceDiscovery::ResolveReply& r) { reply(r); });
    if (!sdRef_) {
        // Could not even start: no host, but still not inside the caller's call.
        QTimer::singleShot(0, this, [this] {
            // Moved out and cleared before the call, so the completion runs at most once and may
            // delete this resolver.
            Completion done = std::move(completion_);
            completion_ = nullptr;
            if (done) done(std::nullopt, 0);
        });
        return;
    }
    // Seconds become a count of the clock's duration: 5.0 gives 5000, and the cast drops any
    // fraction of a unit. The timer always fires; after end it finds sdRef_ empty and does
    // nothing.
    clock_->singleShot(Clock::Duration(static_cast<Clock::Duration::rep>(timeout * 1000.0)), this, [this] {
        if (sdRef_) end(std::nullopt, 0);
    });
}

void ServiceResolver::reply(const DnsServiceDiscovery::ResolveReply& r) {
    // Ignored once the resolution has ended, or once a good answer is being looked up.
    if (!sdRef_ || answered_) return;
    // An error, or a reply without a host target, ends the resolution with no host.
    if (r.errorCode != 0 || !r.hostTarget) {
        end(std::nullopt, 0);
        return;
    }
    answered_ = true;
    QString host = QString::fromUtf8(*r.hostTarget);
    if (host.endsWith(QLatin1Char('.'))) host.chop(1);
    // The port arrives in network byte order: the bytes 0x15 0xB3 give 5555.
    const std::int64_t port = qFromBigEndian(r.portNetworkOrder);
    if (r.ipv4Address) {
        end(*r.ipv4Address, port); // came with the reply
        return;
    }
    // Parented to the resolver, so the watcher goes with it.
    lookup_ = new QFutureWatcher<std::optional<QString>>(this);
    connect(lookup_, &QFutureWatcherBase::finished, this, [this, host, port] {
        if (!sdRef_) return; // the time-out came first
        const auto future = lookup_->future();
        const std::optional<QString> address = future.resultCount() > 0 ? future.result() : std::nullopt;
        // A failed or empty lookup falls back to the host name with its final dot removed.
        end(address.value_or(host), port);
    });
    lookup_->setFuture(dnsSd_->lookUpIPv4(host));
}

void ServiceResolver::end(std::optional<QString> host, std::int64_t port) {
    sdRef_.reset(); // no further replies
    Completion done = std::move(completion_);
    completion_ = nullptr;
    if (done) done(std::move(host), port); // may destroy this resolver: nothing follows
}

std::optional<QString> ServiceResolver::ipv4(const QString& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray name = host.toUtf8();
    // Only the first IPv4 entry of the list is used; a failed lookup returns no address.
    if (getaddrinfo(name.constData(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<QString> address;
    char buffer[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    if (in && inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) address = QString::fromUtf8(buffer);
    freeaddrinfo(list);
    return address;
}

} // namespace veltrane
