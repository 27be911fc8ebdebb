/*
 * Browses the three adb Bonjour service types through a DnsServiceDiscovery and keeps one browse
 * operation per type in browsers_. Each results callback replaces that type's set of listed names,
 * drops cached endpoints no longer listed, and starts a ServiceResolver for every listed service.
 * Resolved endpoints enter cache_, keyed by id. publish turns the cache into the id-sorted
 * endpoints_ list and signals only on change. generation_ and listed_ let late resolutions be
 * discarded after stop(), a restart, or a service vanishing.
 */
#include "DeviceDiscovery/WirelessBrowser.h"

#include "DeviceDiscovery/AvahiServiceDiscovery.h"
#include "DeviceDiscovery/ServiceResolver.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace veltrane {

Q_LOGGING_CATEGORY(wlog, "com.sarnolt.app.wireless")

namespace {

// The order here is the order in which the browse operations are started.
const WirelessEndpoint::Kind allKinds[] = {WirelessEndpoint::Kind::adb, WirelessEndpoint::Kind::tlsConnect,
                                           WirelessEndpoint::Kind::tlsPairing};

} // namespace

WirelessBrowser::WirelessBrowser(QObject* parent)
    : WirelessBrowser(std::make_shared<AvahiServiceDiscovery>(), Clock::system(), parent) {}

WirelessBrowser::WirelessBrowser(std::shared_ptr<DnsServiceDiscovery> dnsSd, Clock& clock, QObject* parent)
    : QObject(parent), dnsSd_(std::move(dnsSd)), clock_(&clock) {}

WirelessBrowser::~WirelessBrowser() = default;

void WirelessBrowser::start() {
    // A non-empty browsers_ means browsing is on, so a second start is a no-op.
    if (!browsers_.empty()) return;
    // Both start and stop bump the counter, so any resolution begun before either fails the check
    // in resolve.
    ++generation_;
    for (WirelessEndpoint::Kind kind : allKinds) spin(kind);
}

void WirelessBrowser::stop() {
    // Dropping the operations ends the browses; clearing cache_ and then publishing empties the
    // list and emits endpointsChanged if it held anything.
    browsers_.clear();
    cache_.clear();
    listed_.clear();
    ++generation_;
    publish();
}

QList<WirelessEndpoint> WirelessBrowser::pairingCandidates() const {
    QList<WirelessEndpoint> out;
    for (const auto& e : endpoints_)
        if (e.kind == WirelessEndpoint::Kind::tlsPairing) out.append(e);
    return out;
}

QList<WirelessEndpoint> WirelessBrowser::connectableDevices() const {
    QList<WirelessEndpoint> out;
    for (const auto& e : endpoints_)
        if (e.kind == WirelessEndpoint::Kind::adb || e.kind == WirelessEndpoint::Kind::tlsConnect) out.append(e);
    return out;
}

bool WirelessBrowser::idLess(const QString& a, const QString& b) {
    // Normalizing first makes a precomposed "é" equal to "e" followed by a combining accent;
    // comparing UCS-4 values keeps characters beyond the BMP in code-point order.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

void WirelessBrowser::spin(WirelessEndpoint::Kind kind) {
    const QString type = WirelessEndpoint::serviceType(kind);
    qCDebug(wlog).noquote() << "[wireless] starting browser for" << type;
    // The handlers hold a QPointer, so callbacks that arrive after the browser is destroyed only
    // log.
    QPointer<WirelessBrowser> self(this);
    DnsServiceDiscovery::BrowseHandlers handlers;
    handlers.ready = [self, type] {
        qCDebug(wlog).noquote() << "[wireless]" << type << "browser state: ready";
        // A ready browse clears any earlier error, even one that another type reported, since
        // there is a single error value.
        if (self) self->setLastError(std::nullopt);
    };
    handlers.failed = [self, type](const DnsServiceDiscovery::Error& error) {
        qCDebug(wlog).noquote() << "[wireless]" << type << "browser state: failed:" << error.description;
        // The failed browse stays as it is; only stop() and start() replace it.
        if (self) self->setLastError(type + QStringLiteral(": ") + error.description);
    };
    handlers.results = [self, type, kind](const QList<DnsServiceDiscovery::Service>& results) {
        qCDebug(wlog).noquote() << "[wireless]" << type << "callback:" << results.size() << "result(s)";
        for (const auto& r : results) qCDebug(wlog).noquote() << "[wireless]   -" << r.name << r.type << r.domain;
        if (self) self->apply(results, kind);
    };
    browsers_.push_back(dnsSd_->browse(type, std::move(handlers)));
}

void WirelessBrowser::apply(const QList<DnsServiceDiscovery::Service>& results, WirelessEndpoint::Kind kind) {
    QSet<QString> names;
    for (const auto& r : results) names.insert(r.name);
    // The callback's list is taken as the type's whole current list: names missing from it are
    // removed from the cache right below.
    listed_[kind] = names;
    cache_.removeIf([&](auto it) { return it.value().kind == kind && !names.contains(it.value().serviceName); });
    publish();
    // Every callback resolves every service it lists again: a phone's port
    // changes when wireless debugging restarts.
    for (const auto& r : results) resolve(r, kind);
}

void WirelessBrowser::resolve(const DnsServiceDiscovery::Service& service, WirelessEndpoint::Kind kind) {
    // Parented to the browser, so a resolver still pending is destroyed with it.
    auto* resolver = new ServiceResolver(service.name, service.type, service.domain, *dnsSd_, *clock_, this);
    const quint64 generation = generation_;
    resolver->resolve(resolveTimeout, [this, resolver, service, kind, generation](std::optional<QString> host,
                                                                                  std::int64_t port) {
        // deleteLater rather than delete, because the completion runs from inside the resolver's
        // own call.
        resolver->deleteLater();
        if (!host) {
            qCDebug(wlog).noquote() << "[wireless] resolve FAILED for" << service.name;
            return;
        }
        // A late answer for a service that has gone would bring back a stale phone.
        if (generation != generation_ || !listed_.value(kind).contains(service.name)) {
            qCDebug(wlog).noquote() << "[wireless] dropping resolution of" << service.name << "no longer listed";
            return;
        }
        qCDebug(wlog).noquote() << "[wireless] resolved" << service.name << "->" << *host << ":" << port;
        store(WirelessEndpoint::make(kind, service.name, *host, port));
    });
}

void WirelessBrowser::store(const WirelessEndpoint& endpoint) {
    const auto existing = cache_.constFind(endpoint.id);
    // An identical endpoint changes nothing; a new host or port for the same id replaces the
    // entry.
    if (existing != cache_.constEnd() && *existing == endpoint) return;
    cache_.insert(endpoint.id, endpoint);
    publish();
}

void WirelessBrowser::publish() {
    // Sorted by idLess: "adb:…" comes before "tlsConnect:…", and that before "tlsPairing:…", since
    // 'a' < 't' and 'C' < 'P'.
    QList<WirelessEndpoint> sorted = cache_.values();
    std::sort(sorted.begin(), sorted.end(),
              [](const WirelessEndpoint& a, const WirelessEndpoint& b) { return idLess(a.id, b.id); });
    // Comparing the whole list keeps endpointsChanged from firing when a re-resolution brings the
    // same values.
    if (sorted == endpoints_) return;
    endpoints_ = std::move(sorted);
    emit endpointsChanged(endpoints_);
}

void WirelessBrowser::setLastError(std::optional<QString> error) {
    // Equal errors, including two absent ones, emit nothing.
    if (error == lastError_) return;
    lastError_ = std::move(error);
    emit lastErrorChanged(lastError_);
}

} // namespace veltrane
