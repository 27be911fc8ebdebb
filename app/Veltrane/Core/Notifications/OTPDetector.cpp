/*
 * Pulls a one-time code out of notification text by trying three patterns in turn, each candidate
 * checked by isValid(). The patterns are a keyword followed by 4 to 8 digits, then two three-digit
 * groups split by a hyphen or a space, then a lone six-digit number. The last is tried only when
 * the text holds one of the context words. The first candidate that passes wins, and a failing
 * candidate lets the next pattern try.
 */
#include "Veltrane/Core/Notifications/OTPDetector.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace veltrane {

namespace {

// Digits and word boundaries as the patterns mean them across scripts.
constexpr auto options = QRegularExpression::UseUnicodePropertiesOption;

// Only the first match is looked at: "Your code is 48213" gives "48213", and because the separator
// is optional "PIN1234" matches too.
const QRegularExpression& keywordPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(?i)(?:code|otp|verification|verify|pin|passcode|c[o\u00F3]digo|pass)\\s*(?:is|:|=|-)?\\s*([0-9]{4,8})\\b"),
        options);
    return pattern;
}

const QRegularExpression& hyphenatedPattern() {
    static const QRegularExpression pattern(QStringLiteral("\\b([0-9]{3})[- ]([0-9]{3})\\b"), options);
    return pattern;
}

const QRegularExpression& standalonePattern() {
    static const QRegularExpression pattern(QStringLiteral("\\b([0-9]{6})\\b"), options);
    return pattern;
}

} // namespace

// Accepts 4 to 8 characters with at least two distinct ones, so "111111" is refused and "112233"
// passes; three fixed four-digit values are refused outright.
bool OTPDetector::isValid(const QString& code) {
    if (code.size() < 4 || code.size() > 8) return false;
    if (code == QLatin1String("2024") || code == QLatin1String("2025") || code == QLatin1String("2026")) return false;
    QSet<QChar> characters(code.cbegin(), code.cend());
    return characters.size() > 1;
}

std::optional<QString> OTPDetector::detect(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    if (keywordPattern().isValid()) {
        const auto match = keywordPattern().match(text);
        if (match.hasMatch() && match.capturedStart(1) >= 0) {
            const QString candidate = match.captured(1);
            if (isValid(candidate)) return candidate;
        }
    }
    if (hyphenatedPattern().isValid()) {
        const auto match = hyphenatedPattern().match(text);
        if (match.hasMatch()) {
            // The two groups are joined, so "123-456" is returned as "123456".
            const QString candidate = match.captured(1) + match.captured(2);
            if (isValid(candidate)) return candidate;
        }
    }
    // "verification" is not a substring of "verify": the commonest wording,
    // "482913 is your verification code", needs it named.
    static const QStringList contextWords{QStringLiteral("security"), QStringLiteral("login"),
                                          QStringLiteral("auth"),     QStringLiteral("verify"),
                                          QStringLiteral("verification"), QStringLiteral("account"),
                                          QStringLiteral("confirm")};
    // Context words are searched case-insensitively anywhere in the text, so "Login alert" unlocks
    // the six-digit pattern.
    const QString lower = text.toLower();
    bool context = false;
    for (const QString& word : contextWords) context = context || lower.contains(word);
    if (!context) return std::nullopt;
    if (standalonePattern().isValid()) {
        const auto match = standalonePattern().match(text);
        if (match.hasMatch() && isValid(match.captured(0))) return match.captured(0);
    }
    return std::nullopt;
}

} // namespace veltrane
