#pragma once

#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Core/Shortcuts/KeyCombo.h"

#include <QJsonObject>

#include <optional>

namespace veltrane {

// One hotkey: a key combination and what it does. Its identity is its action.
struct HotkeyBinding {
    KeyCombo combo;
    HotkeyAction action;

    // {"combo":{"keyCode":…,"modifiers":…,"label":…},"action":{…}}
    QJsonObject toJson() const;
    // Nothing when a field is missing, of the wrong type or out of range
    // (key codes above 65535, negative or fractional numbers).
    static std::optional<HotkeyBinding> fromJson(const QJsonValue& value);

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

inline size_t qHash(const HotkeyBinding& binding, size_t seed = 0) {
    return qHashMulti(seed, binding.combo, binding.action);
}

} // namespace veltrane
