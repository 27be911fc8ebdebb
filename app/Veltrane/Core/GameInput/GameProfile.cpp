#include "Veltrane/Core/GameInput/GameProfile.h"

#include "Veltrane/Core/Shortcuts/JsonWholeNumber.h"

#include <QJsonArray>
#include <QJsonValue>

namespace veltrane {

QJsonObject GameKeyBinding::toJson() const {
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
    const auto keyCode = jsonWholeNumber(o.value(QStringLiteral("keyCode")), 65535);
    const auto pointerId = jsonWholeNumber(o.value(QStringLiteral("pointerId")), jsonWholeNumberLimit);
    if (!id.isString() || !label.isString() || !keyLabel.isString() || !x.isDouble() || !y.isDouble() || !keyCode ||
        !pointerId)
        return std::nullopt;
    const QString idText = id.toString();
    // The standard text form only: 36 characters with hyphens.
    if (idText.size() != 36) return std::nullopt;
    const QUuid uuid = QUuid::fromString(idText);
    if (uuid.isNull() && idText != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return GameKeyBinding{uuid,          label.toString(), keyLabel.toString(), static_cast<quint16>(*keyCode),
                          x.toDouble(), y.toDouble(),     *pointerId};
}

QJsonObject GameProfile::toJson() const {
    QJsonArray array;
    for (const GameKeyBinding& binding : bindings) array.append(binding.toJson());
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
