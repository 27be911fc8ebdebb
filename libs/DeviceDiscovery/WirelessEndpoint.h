#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrane {

// One phone's wireless-debugging service found over Bonjour, resolved to an
// address and a port.
struct WirelessEndpoint {
    enum class Kind { adb, tlsConnect, tlsPairing };

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(const QString& raw);
    // The Bonjour service type browsed for the kind ("_adb._tcp", …).
    static QString serviceType(Kind kind);

    QString id; // the kind's raw value, ":" and the service name
    Kind kind = Kind::adb;
    QString serviceName;
    QString host; // dotted-decimal IPv4 when known, else the host name without its final dot
    std::int64_t port = 0;

    static WirelessEndpoint make(Kind kind, const QString& serviceName, const QString& host, std::int64_t port);
    const QString& displayName() const { return serviceName; }

    bool operator==(const WirelessEndpoint&) const = default;
};

size_t qHash(const WirelessEndpoint& endpoint, size_t seed = 0) noexcept;

} // namespace veltrane
