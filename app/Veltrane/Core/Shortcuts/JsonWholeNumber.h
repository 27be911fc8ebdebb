#pragma once

#include <QJsonValue>
#include <QtGlobal>

#include <cmath>
#include <optional>

namespace veltrane {

// A JSON number that is a whole number from 0 to `max`, as the stored key
// bindings and keymaps hold their key codes, modifier bits and pointer ids;
// nothing for any other value (fractions, negatives, too large, not a number).
inline std::optional<quint64> jsonWholeNumber(const QJsonValue& value, double max) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < 0 || d > max || std::floor(d) != d) return std::nullopt;
    return static_cast<quint64>(d);
}

// Doubles hold whole numbers exactly up to 2^53.
inline constexpr double jsonWholeNumberLimit = 9007199254740992.0;

} // namespace veltrane
