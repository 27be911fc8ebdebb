#pragma once

#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include <QtGlobal>

#include <optional>

class QKeyEvent;

namespace veltrane {

// Turns Qt's key events into the events stored shortcuts and keymaps are
// written in (macOS virtual key codes and modifier bits), so bindings keep
// one format on every desktop. The key's position comes from its evdev code
// (the native scan code less 8, on X11 and Wayland alike); where the platform
// gives no scan code (the offscreen platform) the Qt key stands in. Ctrl is ⌘,
// Super ⌃, Alt ⌥, Shift ⇧.
struct KeyEventMapper {
    // A press or release of a modifier key is a modifier change (type 12)
    // whose flags come from the key itself: its own bit while it goes down,
    // plus the other modifiers still held; Caps Lock gives one on its press
    // only. Other keys give key down (10) or key up (11) with the event's
    // modifiers. Nothing for keys without a code, or for other events.
    static std::optional<KeyEvent> map(const QKeyEvent& event);
    // The event as the mirror's input view reads it: map()'s, with the text
    // the key types and whether it repeats; a key without a code is a key
    // down or up of KeyCode::unknown that only types its text.
    static KeyEvent input(const QKeyEvent& event);

    // The macOS key code of a Linux evdev key code, if the key has one.
    static std::optional<quint16> keyCodeForEvdev(quint32 evdevCode);
    // The macOS key code of a Qt key, assuming a US layout and the left-hand
    // modifier keys.
    static std::optional<quint16> keyCodeForQtKey(int qtKey);
    // The other way: the Qt key that names a key code (the unshifted one of
    // a US layout), if any.
    static std::optional<int> qtKeyForKeyCode(quint16 keyCode);
    // The modifier bit a modifier key's code (or Caps Lock's) stands for; 0
    // for other keys.
    static quint64 modifierBit(quint16 keyCode);
};

} // namespace veltrane
