/*
 * Turns a Qt key event into the key codes and modifier bits the stored bindings are written in.
 * Modifier keys are told left from right by their key or by comparing the native scan code with
 * the X11 codes below. Keys carrying the keypad modifier are looked up in the keypad table first.
 * Every other key goes through the main table, and a key found in neither gets
 * MacKeyCode::unknown. macKeyEvent adds the modifier flags, the typed text, the key's own
 * lower-case character and the repeat flag.
 */
#include "Veltrane/Scenes/MirrorWindow/MacKeyEvent.h"

#include <QHash>
#include <QKeyEvent>

namespace veltrane {

namespace {

// X11 key codes of the right-hand modifier keys.
constexpr quint32 x11ControlR = 105;
constexpr quint32 x11ShiftR = 62;
constexpr quint32 x11AltR = 108;
constexpr quint32 x11SuperR = 134;

// Built once, on first use. A shifted symbol shares its key's code: Key_Exclam and Key_1 both give
// 18, so Shift+1 finds the same code whichever key Qt reports.
const QHash<int, quint16>& mainKeys() {
    static const QHash<int, quint16> table = {
        {Qt::Key_A, 0}, {Qt::Key_S, 1}, {Qt::Key_D, 2}, {Qt::Key_F, 3}, {Qt::Key_H, 4}, {Qt::Key_G, 5},
        {Qt::Key_Z, 6}, {Qt::Key_X, 7}, {Qt::Key_C, 8}, {Qt::Key_V, 9}, {Qt::Key_B, 11}, {Qt::Key_Q, 12},
        {Qt::Key_W, 13}, {Qt::Key_E, 14}, {Qt::Key_R, 15}, {Qt::Key_Y, 16}, {Qt::Key_T, 17}, {Qt::Key_O, 31},
        {Qt::Key_U, 32}, {Qt::Key_I, 34}, {Qt::Key_P, 35}, {Qt::Key_L, 37}, {Qt::Key_J, 38}, {Qt::Key_K, 40},
        {Qt::Key_N, 45}, {Qt::Key_M, 46},
        {Qt::Key_1, 18}, {Qt::Key_2, 19}, {Qt::Key_3, 20}, {Qt::Key_4, 21}, {Qt::Key_6, 22}, {Qt::Key_5, 23},
        {Qt::Key_9, 25}, {Qt::Key_7, 26}, {Qt::Key_8, 28}, {Qt::Key_0, 29},
        // the shifted symbols of a US layout sit on their digit or punctuation key
        {Qt::Key_Exclam, 18}, {Qt::Key_At, 19}, {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
        {Qt::Key_AsciiCircum, 22}, {Qt::Key_Percent, 23}, {Qt::Key_ParenLeft, 25}, {Qt::Key_Ampersand, 26},
        {Qt::Key_Asterisk, 28}, {Qt::Key_ParenRight, 29},
        {Qt::Key_Equal, 24}, {Qt::Key_Plus, 24}, {Qt::Key_Minus, 27}, {Qt::Key_Underscore, 27},
        {Qt::Key_BracketRight, 30}, {Qt::Key_BraceRight, 30}, {Qt::Key_BracketLeft, 33}, {Qt::Key_BraceLeft, 33},
        {Qt::Key_Apostrophe, 39}, {Qt::Key_QuoteDbl, 39}, {Qt::Key_Semicolon, 41}, {Qt::Key_Colon, 41},
        {Qt::Key_Backslash, 42}, {Qt::Key_Bar, 42}, {Qt::Key_Comma, 43}, {Qt::Key_Less, 43},
        {Qt::Key_Slash, 44}, {Qt::Key_Question, 44}, {Qt::Key_Period, 47}, {Qt::Key_Greater, 47},
        {Qt::Key_QuoteLeft, 50}, {Qt::Key_AsciiTilde, 50},
        {Qt::Key_Return, 36}, {Qt::Key_Enter, 76}, {Qt::Key_Tab, 48}, {Qt::Key_Backtab, 48}, {Qt::Key_Space, 49},
        {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_Help, 114}, {Qt::Key_Home, 115},
        {Qt::Key_PageUp, 116}, {Qt::Key_Delete, 117}, {Qt::Key_End, 119}, {Qt::Key_PageDown, 121},
        {Qt::Key_Left, 123}, {Qt::Key_Right, 124}, {Qt::Key_Down, 125}, {Qt::Key_Up, 126},
        {Qt::Key_F1, 122}, {Qt::Key_F2, 120}, {Qt::Key_F3, 99}, {Qt::Key_F4, 118}, {Qt::Key_F5, 96},
        {Qt::Key_F6, 97}, {Qt::Key_F7, 98}, {Qt::Key_F8, 100}, {Qt::Key_F9, 101}, {Qt::Key_F10, 109},
        {Qt::Key_F11, 103}, {Qt::Key_F12, 111}, {Qt::Key_F13, 105}, {Qt::Key_F14, 107}, {Qt::Key_F15, 113},
        {Qt::Key_CapsLock, MacKeyCode::capsLock},
    };
    return table;
}

// Consulted only for events with the keypad modifier: there Key_5 gives 87, where the main table
// gives 23.
const QHash<int, quint16>& keypadKeys() {
    static const QHash<int, quint16> table = {
        {Qt::Key_0, 82}, {Qt::Key_1, 83}, {Qt::Key_2, 84}, {Qt::Key_3, 85}, {Qt::Key_4, 86},
        {Qt::Key_5, 87}, {Qt::Key_6, 88}, {Qt::Key_7, 89}, {Qt::Key_8, 91}, {Qt::Key_9, 92},
        {Qt::Key_Period, 65}, {Qt::Key_Asterisk, 67}, {Qt::Key_Plus, 69}, {Qt::Key_Slash, 75},
        {Qt::Key_Enter, 76}, {Qt::Key_Return, 76}, {Qt::Key_Minus, 78}, {Qt::Key_Equal, 81},
    };
    return table;
}

quint16 keyCodeOf(const QKeyEvent& event) {
    const int key = event.key();
    const quint32 native = event.nativeScanCode();
    switch (key) {
    // Qt's Control key is read as Command, and only the right-hand scan code gives the right-hand
    // code.
    case Qt::Key_Control: return native == x11ControlR ? MacKeyCode::rightCommand : MacKeyCode::command;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        // Super_R is right-hand by its key alone; Meta and Super_L become right-hand only through
        // the scan code.
        return (key == Qt::Key_Super_R || native == x11SuperR) ? MacKeyCode::rightControl : MacKeyCode::control;
    case Qt::Key_Alt: return native == x11AltR ? MacKeyCode::rightOption : MacKeyCode::option;
    // AltGr is always taken as the right-hand Option key.
    case Qt::Key_AltGr: return MacKeyCode::rightOption;
    case Qt::Key_Shift: return native == x11ShiftR ? MacKeyCode::rightShift : MacKeyCode::shift;
    default: break;
    }
    // A keypad key missing from the keypad table falls through to the main table.
    if (event.modifiers() & Qt::KeypadModifier) {
        const auto pad = keypadKeys().constFind(key);
        if (pad != keypadKeys().constEnd()) return *pad;
    }
    return mainKeys().value(key, MacKeyCode::unknown);
}

} // namespace

// Each Qt modifier sets one flag, so Control+Shift gives shift | command, and Meta gives control.
quint64 macModifierFlags(Qt::KeyboardModifiers modifiers) {
    quint64 flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= MacModifier::shift;
    if (modifiers & Qt::ControlModifier) flags |= MacModifier::command;
    if (modifiers & Qt::MetaModifier) flags |= MacModifier::control;
    if (modifiers & Qt::AltModifier) flags |= MacModifier::option;
    if (modifiers & Qt::KeypadModifier) flags |= MacModifier::numericPad;
    return flags;
}

MacKeyEvent macKeyEvent(const QKeyEvent& event) {
    MacKeyEvent mac;
    mac.keyCode = keyCodeOf(event);
    mac.modifierFlags = macModifierFlags(event.modifiers());
    mac.characters = event.text();
    const int key = event.key();
    // Keys in printable ASCII give their own character in lower case: Shift+A has key 0x41 and
    // text "A", so charactersIgnoringModifiers is "a". Keys outside that range reuse the typed
    // text.
    if (key >= 0x20 && key < 0x7F) mac.charactersIgnoringModifiers = QString(QChar(key)).toLower();
    else mac.charactersIgnoringModifiers = event.text();
    mac.isARepeat = event.isAutoRepeat();
    return mac;
}

} // namespace veltrane
