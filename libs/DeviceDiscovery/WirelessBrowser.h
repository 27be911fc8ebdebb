#pragma once

#include "DeviceDiscovery/DnsServiceDiscovery.h"
#include "DeviceDiscovery/WirelessEndpoint.h"
#include "SharedModels/Clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

// Watches the three service types under which adb advertises over Bonjour,
// resolves every advertised service and publishes one sorted list of
// endpoints. Connects to nothing. Main thread; every signal fires only when
// its value changed.
class WirelessBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr double resolveTimeout = 5.0;

    // Browses through Avahi.
    explicit WirelessBrowser(QObject* parent = nullptr);
    WirelessBrowser(std::shared_ptr<DnsServiceDiscovery> dnsSd, Clock& clock, QObject* parent = nullptr);
    ~WirelessBrowser() override;

    // Browses the three types unless browsing already.
    void start();
    // Ends browsing and empties the list; the two status values stay.
    void stop();

    // Sorted by id: adb, then tlsConnect, then tlsPairing, each by service name.
    const QList<WirelessEndpoint>& endpoints() const { return endpoints_; }
    // The last browse problem: the service type, ": " and its description.
    const std::optional<QString>& lastError() const { return lastError_; }
    // Linux has no Local Network permission: nothing is ever refused.
    bool localNetworkDenied() const { return false; }
    QList<WirelessEndpoint> pairingCandidates() const;
    QList<WirelessEndpoint> connectableDevices() const;

    // The order of endpoints: ids compared by code point after canonical
    // normalization.
    static bool idLess(const QString& a, const QString& b);

signals:
    void endpointsChanged(const QList<WirelessEndpoint>& endpoints);
    void lastErrorChanged(const std::optional<QString>& lastError);

private:
    void spin(WirelessEndpoint::Kind kind);
    void apply(const QList<DnsServiceDiscovery::Service>& results, WirelessEndpoint::Kind kind);
    void resolve(const DnsServiceDiscovery::Service& service, WirelessEndpoint::Kind kind);
    void store(const WirelessEndpoint& endpoint);
    void publish();
    void setLastError(std::optional<QString> error);

    std::shared_ptr<DnsServiceDiscovery> dnsSd_;
    Clock* clock_;
    QList<WirelessEndpoint> endpoints_;
    std::optional<QString> lastError_;
    std::vector<std::unique_ptr<DnsServiceDiscovery::Operation>> browsers_;
    QHash<QString, WirelessEndpoint> cache_;
    // The service names each type lists now: a resolution that ends after its
    // service went is dropped.
    QHash<WirelessEndpoint::Kind, QSet<QString>> listed_;
    // Counts start() calls, so resolutions of an earlier browse are dropped.
    quint64 generation_ = 0;
};

} // namespace veltrane
