/*
 * Converts a paired-device record to and from a JSON object. toJson writes the five fixed keys
 * plus hardwareID when it has one. fromJson checks every key's JSON type and that the port is an
 * integer before it builds a record, and returns nothing otherwise.
 */
#include "Veltrane/Core/Coordinator/PairedDeviceRecord.h"

#include "SharedModels/ReferenceDate.h"

#include <QJsonValue>

#include <cmath>

namespace veltrane {

QJsonObject PairedDeviceRecord::toJson() const {
    QJsonObject object{
        {QStringLiteral("serial"), serial},
        {QStringLiteral("serviceName"), serviceName},
        {QStringLiteral("lastHost"), lastHost},
        {QStringLiteral("lastPort"), QJsonValue(static_cast<qint64>(lastPort))},
        {QStringLiteral("pairedAt"), secondsSinceReferenceDate(pairedAt)},
    };
    // Without a hardware serial the key is left out, not written as null.
    if (hardwareID) object.insert(QStringLiteral("hardwareID"), *hardwareID);
    return object;
}

std::optional<PairedDeviceRecord> PairedDeviceRecord::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue serial = o.value(QStringLiteral("serial"));
    const QJsonValue serviceName = o.value(QStringLiteral("serviceName"));
    const QJsonValue lastHost = o.value(QStringLiteral("lastHost"));
    const QJsonValue lastPort = o.value(QStringLiteral("lastPort"));
    const QJsonValue pairedAt = o.value(QStringLiteral("pairedAt"));
    // One missing or wrongly typed key rejects the whole record; there are no defaults.
    if (!serial.isString() || !serviceName.isString() || !lastHost.isString() || !lastPort.isDouble()
        || !pairedAt.isDouble())
        return std::nullopt;
    // The port is an integer; a fraction is not a port.
    const double port = lastPort.toDouble();
    // 5555.0 passes and 5555.5 is refused. Magnitudes above 9e15 are also refused before the cast
    // to int64, which keeps the value within the integers a double holds exactly.
    if (port != std::floor(port) || std::abs(port) > 9.0e15) return std::nullopt;
    PairedDeviceRecord record;
    record.serial = serial.toString();
    record.serviceName = serviceName.toString();
    record.lastHost = lastHost.toString();
    record.lastPort = static_cast<std::int64_t>(port);
    record.pairedAt = fromSecondsSinceReferenceDate(pairedAt.toDouble());
    const QJsonValue hardwareID = o.value(QStringLiteral("hardwareID"));
    // An empty or non-string hardwareID leaves the field unset.
    if (hardwareID.isString() && !hardwareID.toString().isEmpty()) record.hardwareID = hardwareID.toString();
    return record;
}

} // namespace veltrane
