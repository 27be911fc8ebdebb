#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace veltrane {

// A key event as the shortcut logic and the mirror's input read it, in the
// codes stored bindings and keymaps keep: the event type, the keyboard
// position as a macOS virtual key code, the macOS modifier-flag bits (Command
// is Qt's Control key, Control is Qt's Meta key, Option is Alt), the
// characters the key types without modifiers, and for the input also the
// text it types with them and whether it is an auto-repeat. KeyEventMapper
// makes them from Qt's events.
struct KeyEvent {
    enum Type : int { other = 0, keyDown = 10, keyUp = 11, flagsChanged = 12 };

    int type = other;
    quint16 keyCode = 0;
    quint64 modifierFlags = 0;
    std::optional<QString> charactersIgnoringModifiers;
    QString characters;
    bool isARepeat = false;

    bool has(quint64 flag) const { return (modifierFlags & flag) != 0; }
    // The same key as a key down: how the window's hotkeys are looked up,
    // a modifier key's press included.
    KeyEvent asKeyDown() const {
        KeyEvent down = *this;
        down.type = keyDown;
        return down;
    }
};

// Modifier-flag bits of a key event.
namespace ModifierFlag {
inline constexpr quint64 capsLock = 0x10000;
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 numericPad = 0x200000;
inline constexpr quint64 function = 0x800000;
// The four a key combination keeps.
inline constexpr quint64 comboMask = 0x1E0000;
} // namespace ModifierFlag

// The key codes of the modifier keys and Caps Lock.
namespace KeyCode {
inline constexpr quint16 command = 55;
inline constexpr quint16 rightCommand = 54;
inline constexpr quint16 shift = 56;
inline constexpr quint16 rightShift = 60;
inline constexpr quint16 option = 58;
inline constexpr quint16 rightOption = 61;
inline constexpr quint16 control = 59;
inline constexpr quint16 rightControl = 62;
inline constexpr quint16 capsLock = 57;
inline constexpr quint16 function = 63;
// A key no table knows.
inline constexpr quint16 unknown = 0xFFFF;
} // namespace KeyCode

} // namespace veltrane
