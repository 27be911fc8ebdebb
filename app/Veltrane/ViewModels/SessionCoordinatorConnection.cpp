// The coordinator's Wi-Fi side: bringing saved phones back, moving a USB
// phone onto Wi-Fi, disconnecting phones and looking after the adb server.

#include "Veltrane/ViewModels/SessionCoordinator.h"

#include <QRegularExpression>

namespace veltrane {

namespace {

// Splits on LF, CR, vertical tab, form feed, NEL and the Unicode line and paragraph separators,
// dropping empty pieces. So CRLF output gives no blank entries.
QStringList outputLines(const QString& output) {
    static const QRegularExpression breaks(QStringLiteral("[\\n\\v\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return output.split(breaks, Qt::SkipEmptyParts);
}

QStringList words(const QString& line) {
    // Only spaces and tabs separate words, and runs of them give no empty words.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]"));
    return line.split(blanks, Qt::SkipEmptyParts);
}

// "192.168.1.23/24" → "192.168.1.23".
QString addressPart(const QString& word) {
    // Leading slashes are skipped, so "/24" gives "24", which isPrivateLAN then rejects. A word of
    // only slashes gives an empty string.
    const QStringList pieces = word.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* needle : needles)
        if (text.contains(QLatin1String(needle)))
            return true;
    return false;
}

} // namespace

bool SessionCoordinator::isPrivateLAN(const QString& text) {
    // Exactly four decimal parts from 0 to 255: anything looser would let
    // phone output such as "10.a.1.2.3" become a host, a trusted serial and
    // a saved record.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // The length cap keeps toInt in range. The digit check rejects signs, spaces and letters,
        // so "+1" or "1e2" never pass.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        octets[i] = part.toInt();
        if (octets[i] > 255)
            return false;
    }
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

std::optional<QString> SessionCoordinator::parseWiFiIPv4(const QString& output) {
    QStringList fallback;
    for (const QString& line : outputLines(output)) {
        const QString lowered = line.toLower();
        // Lines naming loopback, cellular or virtual interfaces are skipped before any address on
        // them is read.
        if (containsAny(lowered, {" lo ", "rmnet", "ccmni", "pdp", "dummy", "tun"}))
            continue;
        // A private address on a Wi-Fi-named line is returned at once. Others are kept in order,
        // so the first non-Wi-Fi one is returned only when no Wi-Fi line had one.
        const bool wifiLine = containsAny(lowered, {"wlan", "wifi", "swlan"});
        const QStringList parts = words(line);
        // The bound leaves room for the word after "inet".
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] != QLatin1String("inet"))
                continue;
            const QString candidate = addressPart(parts[i + 1]);
            if (!isPrivateLAN(candidate))
                continue;
            if (wifiLine)
                return candidate;
            fallback << candidate;
        }
    }
    if (fallback.isEmpty())
        return std::nullopt;
    return fallback.first();
}

// Has no Wi-Fi preference and does not skip "tun" or " lo " lines. The first private address after
// "src" or "inet" on any remaining line wins.
std::optional<QString> SessionCoordinator::parseRouteIPv4(const QString& output) {
    for (const QString& line : outputLines(output)) {
        if (containsAny(line.toLower(), {"rmnet", "ccmni", "pdp", "dummy"}))
            continue;
        const QStringList parts = words(line);
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i] != QLatin1String("src") && parts[i] != QLatin1String("inet"))
                continue;
            const QString candidate = addressPart(parts[i + 1]);
            if (isPrivateLAN(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

} // namespace veltrane
