/*
 * Holds the wizard's stateless rules. It turns adb serials into Wi-Fi hosts, picks the serial that
 * the finishing button mirrors, and derives each step header item's icon and emphasis from two
 * indexes.
 */
#include "Veltrane/Core/Setup/SetupRules.h"

#include <QHostAddress>

namespace veltrane {

namespace {

constexpr int handOverPort = 5555;

// toInt accepts a leading "+", which is refused here, so "+5555" fails; "0" and "65536" fail the
// range check.
bool isPort(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}

} // namespace

bool SetupRules::isBareAddress(const QString& text) {
    // Text that is empty, has surrounding whitespace or has a "%" scope suffix is never taken as
    // an address.
    if (text.isEmpty() || text.trimmed() != text || text.contains(QLatin1Char('%'))) return false;
    QHostAddress address;
    if (!address.setAddress(text)) return false;
    // QHostAddress takes "1" or "1.2" as IPv4 shorthands; a serial of digits is no address.
    return text.contains(QLatin1Char(':')) || text.count(QLatin1Char('.')) == 3;
}

QString SetupRules::wifiHostOfSerial(const QString& serial) {
    if (serial.startsWith(QLatin1Char('['))) {
        const qsizetype close = serial.indexOf(QStringLiteral("]:"));
        if (close < 0) return {};
        const QString host = serial.mid(1, close - 1);
        return isBareAddress(host) && isPort(serial.mid(close + 2)) ? host : QString();
    }
    if (isBareAddress(serial)) return serial;
    if (serial.count(QLatin1Char(':')) != 1) return {};
    const QString host = serial.section(QLatin1Char(':'), 0, 0);
    if (host.isEmpty() || !isPort(serial.section(QLatin1Char(':'), 1))) return {};
    // The host may hold only ASCII letters, digits, dots and hyphens.
    for (const QChar c : host)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')) || c.unicode() > 0x7f) return {};
    return host;
}

std::optional<QString> SetupRules::finishingTarget(const std::optional<QString>& finalDeviceSerial,
                                                   const std::optional<QString>& wifiAddress) {
    const std::optional<QString> target = finalDeviceSerial ? finalDeviceSerial : wifiAddress;
    if (!target || target->isEmpty()) return std::nullopt;
    // Any serial that is not a bare address, such as "host:port", is returned unchanged.
    if (!isBareAddress(*target)) return target;
    const QString host = target->contains(QLatin1Char(':')) ? QLatin1Char('[') + *target + QLatin1Char(']') : *target;
    return host + QLatin1Char(':') + QString::number(handOverPort);
}

// With current 2, step 1 gives an accented checkmark; step 2 gives "3.circle.fill", accented with
// the primary title; step 3 gives "4.circle", with neither.
SetupRules::HeaderItem SetupRules::headerItem(int step, int current) {
    HeaderItem item;
    if (current > step)
        item.symbol = QStringLiteral("checkmark.circle.fill");
    else
        item.symbol = QString::number(step + 1) +
                      (current == step ? QStringLiteral(".circle.fill") : QStringLiteral(".circle"));
    item.accent = current >= step;
    item.primaryTitle = current == step;
    return item;
}

} // namespace veltrane
