/*
 * Converts a hotkey binding to and from its stored JSON object. The action part is handed to
 * HotkeyAction, and the combo's numbers are range-checked through jsonWholeNumber before any cast.
 */
#include "Veltrane/Core/Shortcuts/HotkeyBinding.h"

#include "Veltrane/Core/Shortcuts/JsonWholeNumber.h"

#include <QJsonValue>

namespace veltrane {

QJsonObject HotkeyBinding::toJson() const {
    // The key code fits in int. The modifiers go in as qint64 so the whole flag value is written
    // and not cut down to int.
    const QJsonObject comboObject{{QStringLiteral("keyCode"), static_cast<int>(combo.keyCode)},
                                  {QStringLiteral("modifiers"), static_cast<qint64>(combo.modifiers)},
                                  {QStringLiteral("label"), combo.label}};
    return {{QStringLiteral("combo"), comboObject}, {QStringLiteral("action"), action.toJson()}};
}

std::optional<HotkeyBinding> HotkeyBinding::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue comboValue = object.value(QStringLiteral("combo"));
    if (!comboValue.isObject()) return std::nullopt;
    const QJsonObject comboObject = comboValue.toObject();
    // The bound of 65535 keeps the code inside quint16, so the cast at the end cannot wrap; 65536,
    // -1 or 3.5 all give nothing.
    const auto keyCode = jsonWholeNumber(comboObject.value(QStringLiteral("keyCode")), 65535);
    const auto modifiers = jsonWholeNumber(comboObject.value(QStringLiteral("modifiers")), jsonWholeNumberLimit);
    const QJsonValue label = comboObject.value(QStringLiteral("label"));
    // A missing field reads as an undefined value, which fails these same checks, so an absent key
    // code, modifiers or label rejects the whole binding.
    if (!keyCode || !modifiers || !label.isString()) return std::nullopt;
    auto action = HotkeyAction::fromJson(object.value(QStringLiteral("action")));
    if (!action) return std::nullopt;
    return HotkeyBinding{KeyCombo{static_cast<quint16>(*keyCode), *modifiers, label.toString()}, *action};
}

} // namespace veltrane
