#pragma once

#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include <QHashFunctions>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace veltrane {

// One key with its modifiers, as a hotkey binds it: the virtual key code, the
// kept modifier bits (⇧⌃⌥⌘) and the key's name as the user sees it.
struct KeyCombo {
    quint16 keyCode = 0;
    quint64 modifiers = 0;
    QString label;

    // A modifier change of a key with a solo label gives (code, 0, solo label);
    // a key down gives (code, flags & 0x1E0000, labelFor(event)); anything
    // else gives nothing.
    static std::optional<KeyCombo> fromEvent(const KeyEvent& event);
    // The name of the key of a key-down event.
    static QString labelFor(const KeyEvent& event);
    // The name of a modifier key that can be a shortcut on its own.
    static std::optional<QString> soloModifierLabel(quint16 keyCode);

    // How the desktop names it: "Ctrl+H", "Meta+Ctrl+L", "Shift+Space", "F5",
    // "Right Ctrl" for a lone right-hand modifier. Modifier bits map as the
    // key events do (⌘ Ctrl, ⌃ Meta, ⌥ Alt, ⇧ Shift).
    QString display() const;
    // The desktop's name of one modifier bit: "Ctrl" for ⌘.
    static QString modifierName(quint64 flag);
    // F1–F20 and the ISO section key.
    bool isStandaloneLanguageKey() const;

    friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

inline size_t qHash(const KeyCombo& combo, size_t seed = 0) {
    return qHashMulti(seed, combo.keyCode, combo.modifiers, combo.label);
}

} // namespace veltrane
