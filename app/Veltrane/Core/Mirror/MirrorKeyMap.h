#pragma once

#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include <optional>

namespace veltrane {

// The keys that travel as Android key codes, and the Android meta state of
// the held modifiers.
namespace MirrorKeyMap {

std::optional<qint32> androidKeycode(quint16 macKeyCode);
inline std::optional<qint32> androidKeycode(const KeyEvent& event) { return androidKeycode(event.keyCode); }
quint32 metaState(quint64 macModifierFlags);
inline quint32 metaState(const KeyEvent& event) { return metaState(event.modifierFlags); }

// The ⌘ shortcuts that become Android Ctrl shortcuts: the key code for the
// lowercased key, none for others.
std::optional<qint32> commandShortcutKeycode(const QString& charactersIgnoringModifiers);

} // namespace MirrorKeyMap

} // namespace veltrane
