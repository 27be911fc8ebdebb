#pragma once

#include "Veltrane/Core/Shortcuts/KeyEvent.h"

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
    quint16 keyCode = KeyCode::unknown;
    quint64 modifierFlags = 0;
    QString characters;
    QString charactersIgnoringModifiers;
    bool isARepeat = false;

    bool has(quint64 flag) const { return (modifierFlags & flag) != 0; }
};

// The key codes of the modifier keys and Caps Lock, likewise the stored
// bindings' own.
namespace MacKeyCode = KeyCode;

// A Qt key event in those terms, through the shortcuts' one key table (which
// tells left and right modifier keys apart by their scan codes).
MacKeyEvent macKeyEvent(const QKeyEvent& event);
// The same event as the shortcut stores read it.
KeyEvent shortcutKeyEvent(const MacKeyEvent& event);

} // namespace veltrane
