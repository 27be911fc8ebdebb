#pragma once

#include "DeviceDiscovery/DnsServiceDiscovery.h"
#include "SharedModels/Clock.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

template <typename T>
class QFutureWatcher;

namespace veltrane {

// Turns one Bonjour service into a host and a port, with a time-out. Prefers
// the host's IPv4 address in dotted-decimal form (as the reply brings it, else
// looked up by name), else the host name without its final dot. One resolver serves one resolution and completes it exactly
// once: with a host, or with none and port 0 on error, silence or time-out.
class ServiceResolver : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<QString> host, std::int64_t port)>;

    ServiceResolver(QString name, QString type, QString domain, DnsServiceDiscovery& dnsSd,
                    Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~ServiceResolver() override;

    // Returns at once; the completion runs later on the main loop.
    void resolve(double timeout, Completion completion);

    // The first IPv4 address the system resolver lists for the name. Blocks.
    static std::optional<QString> ipv4(const QString& host);

private:
    void reply(const DnsServiceDiscovery::ResolveReply& reply);
    void end(std::optional<QString> host, std::int64_t port);

    QString name_;
    QString type_;
    QString domain_;
    DnsServiceDiscovery* dnsSd_;
    Clock* clock_;
    std::unique_ptr<DnsServiceDiscovery::Operation> sdRef_;
    Completion completion_;
    // A good reply came and its address lookup runs: later replies, errors
    // included, change nothing.
    bool answered_ = false;
    QFutureWatcher<std::optional<QString>>* lookup_ = nullptr;
};

} // namespace veltrane
