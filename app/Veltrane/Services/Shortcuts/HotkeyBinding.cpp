/*
 * Converts a hotkey binding to and from JSON: a "combo" object (keyCode, modifiers, label) plus an
 * "action" whose form HotkeyAction owns. Decoding is all-or-nothing. Any missing, mistyped or
 * out-of-range field gives no binding, and both numbers pass wholeNumber before they are narrowed.
 */
#include "Veltrane/Services/Shortcuts/HotkeyBinding.h"

#include <QJsonValue>

#include <cmath>

namespace veltrane {

namespace {

// A JSON number that is a whole number within [0, max].
std::optional<quint64> wholeNumber(const QJsonValue& value, double max) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // NaN fails isfinite and the floor test rejects fractions such as 3.5, so the cast below never
    // truncates or overflows.
    if (!std::isfinite(d) || d < 0 || d > max || std::floor(d) != d) return std::nullopt;
    return static_cast<quint64>(d);
}

} // namespace

QJsonObject HotkeyBinding::toJson() const {
    // keyCode is written as an int and modifiers as a 64-bit integer. Read back, both arrive as
    // JSON numbers that isDouble accepts.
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
    // 65535 is the largest quint16, so the static_cast in the return cannot wrap.
    const auto keyCode = wholeNumber(comboObject.value(QStringLiteral("keyCode")), 65535);
    // Doubles hold whole numbers exactly up to 2^53.
    const auto modifiers = wholeNumber(comboObject.value(QStringLiteral("modifiers")), 9007199254740992.0);
    const QJsonValue label = comboObject.value(QStringLiteral("label"));
    if (!keyCode || !modifiers || !label.isString()) return std::nullopt;
    // The action is decoded only after the combo passed, and its failure fails the whole binding.
    auto action = HotkeyAction::fromJson(object.value(QStringLiteral("action")));
    if (!action) return std::nullopt;
    return HotkeyBinding{KeyCombo{static_cast<quint16>(*keyCode), *modifiers, label.toString()}, *action};
}

} // namespace veltrane
