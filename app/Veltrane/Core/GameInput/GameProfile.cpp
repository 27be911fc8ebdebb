/*
 * Converts game key bindings and profiles to and from JSON objects and places a binding on a
 * device screen. Parsing is all-or-nothing: one malformed binding yields no profile, and
 * GameKeymapStore then treats the whole stored list as unreadable. touchPoint maps a binding's
 * fractions to a pixel inside the given size.
 */
#include "Veltrane/Core/GameInput/GameProfile.h"

#include "Veltrane/Core/Shortcuts/JsonWholeNumber.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace veltrane {

QJsonObject GameKeyBinding::toJson() const {
    // Ids are written in upper case without braces, which is the 36-character form fromJson
    // requires.
    return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("label"), label},
            {QStringLiteral("keyLabel"), keyLabel},
            {QStringLiteral("keyCode"), static_cast<int>(keyCode)},
            {QStringLiteral("normalizedX"), normalizedX},
            {QStringLiteral("normalizedY"), normalizedY},
            {QStringLiteral("pointerId"), static_cast<qint64>(pointerId)}};
}

std::optional<GameKeyBinding> GameKeyBinding::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue label = o.value(QStringLiteral("label"));
    const QJsonValue keyLabel = o.value(QStringLiteral("keyLabel"));
    const QJsonValue x = o.value(QStringLiteral("normalizedX"));
    const QJsonValue y = o.value(QStringLiteral("normalizedY"));
    // keyCode is checked against 65535 by jsonWholeNumber before the quint16 cast below.
    const auto keyCode = jsonWholeNumber(o.value(QStringLiteral("keyCode")), 65535);
    const auto pointerId = jsonWholeNumber(o.value(QStringLiteral("pointerId")), jsonWholeNumberLimit);
    if (!id.isString() || !label.isString() || !keyLabel.isString() || !x.isDouble() || !y.isDouble() || !keyCode ||
        !pointerId)
        return std::nullopt;
    const QString idText = id.toString();
    // The standard text form only: 36 characters with hyphens.
    if (idText.size() != 36) return std::nullopt;
    const QUuid uuid = QUuid::fromString(idText);
    // fromString yields a null id for text it cannot parse, so a null result is refused unless the
    // text is itself the null id.
    if (uuid.isNull() && idText != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    // A stored file may say anything: a position is a fraction of the screen.
    const double normalizedX = x.toDouble();
    const double normalizedY = y.toDouble();
    // Infinity and not-a-number are refused; finite values outside 0 … 1 are clamped, so 1.7 gives
    // 1.0 and −0.2 gives 0.0.
    if (!std::isfinite(normalizedX) || !std::isfinite(normalizedY)) return std::nullopt;
    return GameKeyBinding{uuid,
                          label.toString(),
                          keyLabel.toString(),
                          static_cast<quint16>(*keyCode),
                          std::clamp(normalizedX, 0.0, 1.0),
                          std::clamp(normalizedY, 0.0, 1.0),
                          *pointerId};
}

std::optional<QPoint> GameKeyBinding::touchPoint(const QSizeF& size) const {
    if (!std::isfinite(normalizedX) || !std::isfinite(normalizedY)) return std::nullopt;
    // A width or height that is not a number fails the >= 1 test; the 65535 cap keeps the size
    // within the quint16 fields of a touch.
    if (!(size.width() >= 1) || !(size.height() >= 1) || size.width() > 65535 || size.height() > 65535)
        return std::nullopt;
    // The last pixel of a row is width - 1: a fraction of 1 still lands on the screen.
    const auto along = [](double fraction, double extent) {
        // For a width of 1080, fraction 0.15 gives 162, and fraction 1.0 gives 1080, capped to
        // 1079.
        return static_cast<int>(std::min(std::trunc(extent * std::clamp(fraction, 0.0, 1.0)), std::trunc(extent) - 1));
    };
    return QPoint(along(normalizedX, size.width()), along(normalizedY, size.height()));
}

QJsonObject GameProfile::toJson() const {
    QJsonArray array;
    for (const GameKeyBinding& binding : bindings) array.append(binding.toJson());
    // The profile id stays plain text, unlike binding ids, which are UUIDs.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("isEnabled"), isEnabled},
            {QStringLiteral("bindings"), array}};
}

std::optional<GameProfile> GameProfile::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue enabled = o.value(QStringLiteral("isEnabled"));
    const QJsonValue bindings = o.value(QStringLiteral("bindings"));
    if (!id.isString() || !name.isString() || !enabled.isBool() || !bindings.isArray()) return std::nullopt;
    GameProfile profile{id.toString(), name.toString(), enabled.toBool(), {}};
    for (const QJsonValue& element : bindings.toArray()) {
        auto binding = GameKeyBinding::fromJson(element);
        if (!binding) return std::nullopt;
        profile.bindings.append(*binding);
    }
    return profile;
}

} // namespace veltrane
