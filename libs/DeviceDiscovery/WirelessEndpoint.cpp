/*
 * Maps each endpoint kind to its raw name and its Bonjour service type, and raw names back to
 * kinds. It also builds endpoints with their ids and hashes them.
 */
#include "DeviceDiscovery/WirelessEndpoint.h"

#include <QHashFunctions>

namespace veltrane {

QString WirelessEndpoint::rawValue(Kind kind) {
    switch (kind) {
    case Kind::adb: return QStringLiteral("adb");
    case Kind::tlsConnect: return QStringLiteral("tlsConnect");
    case Kind::tlsPairing: return QStringLiteral("tlsPairing");
    }
    // Reached only for a value outside the enum; it yields an empty string.
    return {};
}

std::optional<WirelessEndpoint::Kind> WirelessEndpoint::kindFromRaw(const QString& raw) {
    // The inverse of rawValue, found by trying each kind; the match is case-sensitive, and an
    // unknown string gives no kind.
    for (Kind kind : {Kind::adb, Kind::tlsConnect, Kind::tlsPairing})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

QString WirelessEndpoint::serviceType(Kind kind) {
    switch (kind) {
    case Kind::adb: return QStringLiteral("_adb._tcp");
    case Kind::tlsConnect: return QStringLiteral("_adb-tls-connect._tcp");
    case Kind::tlsPairing: return QStringLiteral("_adb-tls-pairing._tcp");
    }
    return {};
}

WirelessEndpoint WirelessEndpoint::make(Kind kind, const QString& serviceName, const QString& host, std::int64_t port) {
    // make(Kind::adb, "Pixel", …) gets the id "adb:Pixel".
    return WirelessEndpoint{rawValue(kind) + QLatin1Char(':') + serviceName, kind, serviceName, host, port};
}

size_t qHash(const WirelessEndpoint& e, size_t seed) noexcept {
    // Hashes every field that the defaulted == compares, so equal endpoints hash alike.
    return qHashMulti(seed, e.id, WirelessEndpoint::rawValue(e.kind), e.serviceName, e.host, e.port);
}

} // namespace veltrane
