#pragma once

#include "Veltrane/Services/Shortcuts/KeyEvent.h"

#include <QString>
#include <QtGlobal>

class QKeyEvent;

namespace veltrane {

// The modifier bits of the key tables: the stored bindings' own (Command is
// Qt's Control key, Control is Qt's Meta key, Option is Alt).
namespace MacModifier = ModifierFlag;

// A key event in the terms the key tables are written in (the stored
// bindings' key codes and modifier bits), with the typed text and the text
// of the key itself.
struct MacKeyEvent {
    quint16 keyCode = 0xFFFF; // 0xFFFF: a key no table knows
    quint64 modifierFlags = 0;
    QString characters;
    QString charactersIgnoringModifiers;
    bool isARepeat = false;

    bool has(quint64 flag) const { return (modifierFlags & flag) != 0; }
};

// The Mac virtual key codes of the modifier keys and Caps Lock.
namespace MacKeyCode {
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
inline constexpr quint16 unknown = 0xFFFF;
} // namespace MacKeyCode

// A Qt key event in those terms, through the shortcuts' one key table (which
// tells left and right modifier keys apart by their scan codes).
MacKeyEvent macKeyEvent(const QKeyEvent& event);
// The same event as the shortcut stores read it.
KeyEvent shortcutKeyEvent(const MacKeyEvent& event);

} // namespace veltrane
