#include "Veltrane/Core/Shortcuts/KeyCombo.h"

#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QList>

#include <array>

namespace veltrane {

namespace {

// F1 … F20 in order.
constexpr std::array<quint16, 20> functionKeys{122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                               103, 111, 105, 107, 113, 106, 64,  79,  80,  90};

// Ctrl is ⌘, Meta (Super) ⌃, Alt ⌥, Shift ⇧.
Qt::KeyboardModifiers qtModifiers(quint64 flags) {
    Qt::KeyboardModifiers modifiers;
    if (flags & ModifierFlag::command) modifiers |= Qt::ControlModifier;
    if (flags & ModifierFlag::control) modifiers |= Qt::MetaModifier;
    if (flags & ModifierFlag::option) modifiers |= Qt::AltModifier;
    if (flags & ModifierFlag::shift) modifiers |= Qt::ShiftModifier;
    return modifiers;
}

// The desktop's modifier names (and the space bar's) are Qt's own words; the language tables spell
// them as their texts do ("Strg+V"), so a key name built here and one written
// in a text agree.
[[maybe_unused]] constexpr const char* desktopModifierWords[] = {
    QT_TRANSLATE_NOOP("QShortcut", "Ctrl"), QT_TRANSLATE_NOOP("QShortcut", "Shift"),
    QT_TRANSLATE_NOOP("QShortcut", "Alt"), QT_TRANSLATE_NOOP("QShortcut", "Meta"),
    QT_TRANSLATE_NOOP("QShortcut", "Space")};

// "Right Ctrl": the modifier's name as the desktop spells it in the chosen language.
QString rightHand(quint64 flag) {
    return QCoreApplication::translate("KeyCombo", "Right %1").arg(KeyCombo::modifierName(flag));
}

QString nativeText(Qt::KeyboardModifiers modifiers, int key) {
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(QKeySequence::NativeText);
}

// The one character a label names, if it is one.
std::optional<char32_t> singleCharacter(const QString& label) {
    const QList<uint> characters = label.toUpper().toUcs4();
    if (characters.size() != 1) return std::nullopt;
    return char32_t(characters.first());
}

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

QString KeyCombo::modifierName(quint64 flag) {
    // The name the desktop puts before a key, without the key.
    return nativeText(qtModifiers(flag), Qt::Key_A).section(QLatin1Char('+'), 0, 0);
}

QString KeyCombo::display() const {
    const Qt::KeyboardModifiers held = qtModifiers(modifiers);
    // A lone right-hand modifier: a key sequence knows no sides.
    if (modifiers == 0) {
        switch (keyCode) {
        case KeyCode::rightCommand: return rightHand(ModifierFlag::command);
        case KeyCode::rightShift: return rightHand(ModifierFlag::shift);
        case KeyCode::rightOption: return rightHand(ModifierFlag::option);
        case KeyCode::rightControl: return rightHand(ModifierFlag::control);
        case KeyCode::capsLock: return QCoreApplication::translate("KeyCombo", "Caps Lock");
        case KeyCode::function: return label;
        default: break;
        }
    }
    // Keys that type nothing are named by their position; a typing key by
    // the character it showed when it was recorded, which follows the
    // user's layout.
    const std::optional<int> named = KeyEventMapper::qtKeyForKeyCode(keyCode);
    if (named && (*named == Qt::Key_Space || *named >= Qt::Key_Escape)) return nativeText(held, *named);
    if (const auto character = singleCharacter(label)) return nativeText(held, int(*character));
    if (named) return nativeText(held, *named);
    QString text;
    for (quint64 flag : {ModifierFlag::control, ModifierFlag::command, ModifierFlag::option, ModifierFlag::shift})
        if (modifiers & flag) text += modifierName(flag) + QLatin1Char('+');
    return text + label;
}

bool KeyCombo::isStandaloneLanguageKey() const {
    if (keyCode == 10) return true;
    for (quint16 code : functionKeys)
        if (code == keyCode) return true;
    return false;
}

} // namespace veltrane
