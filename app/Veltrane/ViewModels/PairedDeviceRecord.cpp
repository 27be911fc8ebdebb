/*
 * Stores a paired phone record as JSON, turning its time point into seconds since 1 January 2001
 * UTC and back. fromJson checks every field's JSON type before building anything, so a record
 * decodes whole or not at all.
 */
#include "Veltrane/ViewModels/PairedDeviceRecord.h"

#include <QJsonValue>

#include <cmath>

namespace veltrane {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr std::int64_t referenceDate = 978307200;

} // namespace

double PairedDeviceRecord::secondsSinceReferenceDate(Clock::TimePoint time) {
    // A floating duration keeps sub-second parts. For example, a time 978307260 s after the Unix
    // epoch gives 60.
    const auto sinceEpoch = std::chrono::duration<double>(time.time_since_epoch()).count();
    return sinceEpoch - static_cast<double>(referenceDate);
}

Clock::TimePoint PairedDeviceRecord::fromSecondsSinceReferenceDate(double seconds) {
    const auto sinceEpoch = std::chrono::duration<double>(seconds + static_cast<double>(referenceDate));
    // duration_cast truncates toward zero to the clock's tick, so a round trip can lose fractions
    // finer than that tick.
    return Clock::TimePoint(std::chrono::duration_cast<Clock::TimePoint::duration>(sinceEpoch));
}

QJsonObject PairedDeviceRecord::toJson() const {
    return QJsonObject{
        {QStringLiteral("serial"), serial},
        {QStringLiteral("serviceName"), serviceName},
        {QStringLiteral("lastHost"), lastHost},
        {QStringLiteral("lastPort"), QJsonValue(static_cast<qint64>(lastPort))},
        {QStringLiteral("pairedAt"), secondsSinceReferenceDate(pairedAt)},
    };
}

std::optional<PairedDeviceRecord> PairedDeviceRecord::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue serial = o.value(QStringLiteral("serial"));
    const QJsonValue serviceName = o.value(QStringLiteral("serviceName"));
    const QJsonValue lastHost = o.value(QStringLiteral("lastHost"));
    const QJsonValue lastPort = o.value(QStringLiteral("lastPort"));
    const QJsonValue pairedAt = o.value(QStringLiteral("pairedAt"));
    if (!serial.isString() || !serviceName.isString() || !lastHost.isString() || !lastPort.isDouble()
        || !pairedAt.isDouble())
        return std::nullopt;
    // The port is an integer; a fraction is not a port.
    const double port = lastPort.toDouble();
    // NaN fails the equality and infinities fail the bound. The 9e15 limit stays below 2^53, where
    // doubles still hold every whole number, so the int64 cast is exact.
    if (port != std::floor(port) || std::abs(port) > 9.0e15) return std::nullopt;
    return PairedDeviceRecord{serial.toString(), serviceName.toString(), lastHost.toString(),
                              static_cast<std::int64_t>(port), fromSecondsSinceReferenceDate(pairedAt.toDouble())};
}

} // namespace veltrane
