/*
 * Picks the phone's panels out of "dumpsys window" text, line by line, with one regular
 * expression. A matching line is turned into a display field by field. A line is skipped when its
 * numbers do not parse, its rotation is not a quarter turn, or its display number was already kept
 * or is 50 or above; the displays that remain are ordered by id.
 */
#include "ADBKit/DisplayInfoParser.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace veltrane {

namespace {

// Numbers from 50 up are virtual and overlay displays, not panels of the phone.
constexpr std::int64_t firstNonPhysicalId = 50;

// Base 10 only; digits too many for 64 bits make toLongLong fail, so the line is skipped rather
// than read as a wrapped number.
std::optional<std::int64_t> decimal(const QString& digits) {
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// A panel turns in quarter turns only; any other angle is a line we cannot
// trust, and DisplayInfo promises a rotation of 0 to 3.
std::optional<std::int64_t> quarterTurns(std::int64_t degrees) {
    switch (degrees) {
    case 0: return 0;
    case 90: return 1;
    case 180: return 2;
    case 270: return 3;
    default: return std::nullopt;
    }
}

} // namespace

QList<DisplayInfo> DisplayInfoParser::parseWindowDump(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(Display\{#(\d+)\s+state=([A-Z_]+)\s+size=(\d+)x(\d+)\s+ROTATION_(\d+)\})"));
    if (!pattern.isValid()) return {};

    QList<DisplayInfo> displays;
    QSet<std::int64_t> seen;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = pattern.match(line);
        // All five groups must have captured. For example "Display{#0 state=ON size=1080x2400
        // ROTATION_90}" gives id 0, width 1080, height 2400 and rotation 1.
        if (!match.hasMatch() || match.lastCapturedIndex() != 5) continue;
        const auto id = decimal(match.captured(1));
        const auto width = decimal(match.captured(3));
        const auto height = decimal(match.captured(4));
        const auto degrees = decimal(match.captured(5));
        if (!id || !width || !height || !degrees) continue;
        const auto rotation = quarterTurns(*degrees);
        if (!rotation) continue;
        if (seen.contains(*id)) continue;
        if (*id >= firstNonPhysicalId) continue;
        // A state word the model does not know becomes unknown instead of dropping the display.
        const DisplayInfo::State state =
            DisplayInfo::stateFromRaw(match.captured(2)).value_or(DisplayInfo::State::unknown);
        displays.append(DisplayInfo{*id, *width, *height, state, true, *rotation});
        seen.insert(*id);
    }
    // The dump may list displays in any order; ids are unique here, so the result runs in
    // increasing id.
    std::stable_sort(displays.begin(), displays.end(),
                     [](const DisplayInfo& a, const DisplayInfo& b) { return a.id < b.id; });
    return displays;
}

} // namespace veltrane
