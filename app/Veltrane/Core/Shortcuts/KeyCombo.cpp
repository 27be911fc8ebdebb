#include "Veltrane/Core/Shortcuts/KeyCombo.h"

#include <array>

namespace veltrane {

namespace {

// F1 … F20 in order.
constexpr std::array<quint16, 20> functionKeys{122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                               103, 111, 105, 107, 113, 106, 64,  79,  80,  90};

} // namespace

std::optional<KeyCombo> KeyCombo::fromEvent(const KeyEvent& event) {
    switch (event.type) {
    case KeyEvent::flagsChanged:
        if (auto solo = soloModifierLabel(event.keyCode)) return KeyCombo{event.keyCode, 0, *solo};
        return std::nullopt;
    case KeyEvent::keyDown:
        return KeyCombo{event.keyCode, event.modifierFlags & ModifierFlag::comboMask, labelFor(event)};
    default: return std::nullopt;
    }
}

QString KeyCombo::labelFor(const KeyEvent& event) {
    switch (event.keyCode) {
    case 36:
    case 76: return QStringLiteral("↩");
    case 48: return QStringLiteral("⇥");
    case 49: return QStringLiteral("Space");
    case 51: return QStringLiteral("⌫");
    case 53: return QStringLiteral("⎋");
    case 57: return QStringLiteral("Caps Lock");
    case 115: return QStringLiteral("↖");
    case 116: return QStringLiteral("⇞");
    case 117: return QStringLiteral("⌦");
    case 119: return QStringLiteral("↘");
    case 121: return QStringLiteral("⇟");
    case 123: return QStringLiteral("←");
    case 124: return QStringLiteral("→");
    case 125: return QStringLiteral("↓");
    case 126: return QStringLiteral("↑");
    default: break;
    }
    for (size_t i = 0; i < functionKeys.size(); ++i)
        if (functionKeys[i] == event.keyCode) return QStringLiteral("F%1").arg(i + 1);
    if (!event.charactersIgnoringModifiers || event.charactersIgnoringModifiers->isEmpty()) return QStringLiteral("?");
    return event.charactersIgnoringModifiers->toUpper();
}

std::optional<QString> KeyCombo::soloModifierLabel(quint16 keyCode) {
    switch (keyCode) {
    case 54: return QStringLiteral("Right ⌘");
    case 57: return QStringLiteral("Caps Lock");
    case 60: return QStringLiteral("Right ⇧");
    case 61: return QStringLiteral("Right ⌥");
    case 62: return QStringLiteral("Right ⌃");
    case 63: return QStringLiteral("Fn / 🌐");
    default: return std::nullopt;
    }
}

QString KeyCombo::display() const {
    QString text;
    if (modifiers & ModifierFlag::control) text += QStringLiteral("⌃");
    if (modifiers & ModifierFlag::option) text += QStringLiteral("⌥");
    if (modifiers & ModifierFlag::shift) text += QStringLiteral("⇧");
    if (modifiers & ModifierFlag::command) text += QStringLiteral("⌘");
    return text + label;
}

bool KeyCombo::isStandaloneLanguageKey() const {
    if (keyCode == 10) return true;
    for (quint16 code : functionKeys)
        if (code == keyCode) return true;
    return false;
}

} // namespace veltrane
