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
    // The phone's hardware serial ("ro.serialno") where it was known when
    // the phone was recorded: an automatic connect to the record's address
    // checks that the same phone answers there.
    std::optional<QString> hardwareID = std::nullopt;

    const QString& id() const { return serial; }

    // The stored form: an object with the five keys, the date as seconds
    // since 1 January 2001 00:00:00 UTC, and "hardwareID" only when known.
    // Decoding needs all five with the right JSON types; a "hardwareID" that
    // is not a non-empty string counts as absent; other keys are ignored.
    QJsonObject toJson() const;
    static std::optional<PairedDeviceRecord> fromJson(const QJsonValue& value);

    bool operator==(const PairedDeviceRecord&) const = default;
};

} // namespace veltrane
