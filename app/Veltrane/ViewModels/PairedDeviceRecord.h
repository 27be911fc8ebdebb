#pragma once

#include "SharedModels/Clock.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrane {

// One phone once connected over Wi-Fi, as the paired-device store keeps it.
struct PairedDeviceRecord {
    QString serial; // the record's identity
    QString serviceName;
    QString lastHost;
    std::int64_t lastPort = 0;
    Clock::TimePoint pairedAt;

    const QString& id() const { return serial; }

    // The stored form: an object with exactly the five keys, the date as
    // seconds since 1 January 2001 00:00:00 UTC. Decoding needs all five with
    // the right JSON types and ignores other keys.
    QJsonObject toJson() const;
    static std::optional<PairedDeviceRecord> fromJson(const QJsonValue& value);

    bool operator==(const PairedDeviceRecord&) const = default;
};

} // namespace veltrane
