/*
 * Converts a Qt key event into the key code and modifier bits the shortcut tables use, keeps Qt's
 * typed text and repeat flag, and repackages the result as a key-down event for the shortcut
 * stores.
 */
#include "Veltrane/Core/Mirror/MacKeyEvent.h"

#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"

#include <QKeyEvent>

namespace veltrane {

MacKeyEvent macKeyEvent(const QKeyEvent& event) {
    MacKeyEvent mac;
    // When the mapper gives nothing, the key code stays unknown and the modifiers stay zero, but
    // the text and repeat flag are still filled.
    if (const auto mapped = KeyEventMapper::map(event)) {
        mac.keyCode = mapped->keyCode;
        mac.modifierFlags = mapped->modifierFlags;
        mac.charactersIgnoringModifiers = mapped->charactersIgnoringModifiers.value_or(QString());
    }
    mac.characters = event.text();
    mac.isARepeat = event.isAutoRepeat();
    return mac;
}

KeyEvent shortcutKeyEvent(const MacKeyEvent& event) {
    KeyEvent key;
    // Always a key-down; the typed text and the repeat flag are not carried over.
    key.type = KeyEvent::keyDown;
    key.keyCode = event.keyCode;
    key.modifierFlags = event.modifierFlags;
    key.charactersIgnoringModifiers = event.charactersIgnoringModifiers;
    return key;
}

} // namespace veltrane
