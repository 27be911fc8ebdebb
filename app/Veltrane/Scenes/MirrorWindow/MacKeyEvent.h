#pragma once

#include <QString>
#include <QtGlobal>

class QKeyEvent;

namespace veltrane {

// The modifier bits stored key bindings use (the Mac's event flags), so that
// stored files keep their format. Command is Qt's Control key, Control is
// Qt's Meta key, Option is Alt.
namespace MacModifier {
inline constexpr quint64 capsLock = 1ull << 16;
inline constexpr quint64 shift = 1ull << 17;
inline constexpr quint64 control = 1ull << 18;
inline constexpr quint64 option = 1ull << 19;
inline constexpr quint64 command = 1ull << 20;
inline constexpr quint64 numericPad = 1ull << 21;
inline constexpr quint64 function = 1ull << 23;
} // namespace MacModifier

// A key event in the terms the key tables are written in: the Mac's virtual
// key code and modifier bits, the typed text and the text of the key itself.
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

// The Mac modifier bits of Qt's modifiers.
quint64 macModifierFlags(Qt::KeyboardModifiers modifiers);

// A Qt key event in those terms. Left and right modifier keys are told
// apart by the X11 key code when the platform gives one.
MacKeyEvent macKeyEvent(const QKeyEvent& event);

} // namespace veltrane
