#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"

#include <QHash>
#include <QKeyEvent>

namespace veltrane {

namespace {

// Linux evdev codes (input-event-codes.h) to macOS virtual key codes.
const QHash<quint32, quint16>& evdevTable() {
    static const QHash<quint32, quint16> table{
        {1, 53},    // Esc
        {2, 18},    {3, 19},   {4, 20},   {5, 21},  {6, 23},  {7, 22},  {8, 26}, {9, 28}, {10, 25}, {11, 29}, // 1…0
        {12, 27},   // -
        {13, 24},   // =
        {14, 51},   // Backspace
        {15, 48},   // Tab
        {16, 12},   {17, 13},  {18, 14},  {19, 15}, {20, 17}, {21, 16}, {22, 32}, {23, 34}, {24, 31}, {25, 35}, // Q…P
        {26, 33},   // [
        {27, 30},   // ]
        {28, 36},   // Enter
        {29, 55},   // left Ctrl: ⌘
        {30, 0},    {31, 1},   {32, 2},   {33, 3},  {34, 5},  {35, 4},  {36, 38}, {37, 40}, {38, 37}, // A…L
        {39, 41},   // ;
        {40, 39},   // '
        {41, 50},   // `
        {42, 56},   // left Shift
        {43, 42},   // backslash
        {44, 6},    {45, 7},   {46, 8},   {47, 9},  {48, 11}, {49, 45}, {50, 46}, // Z…M
        {51, 43},   // ,
        {52, 47},   // .
        {53, 44},   // /
        {54, 60},   // right Shift
        {55, 67},   // keypad *
        {56, 58},   // left Alt: ⌥
        {57, 49},   // Space
        {58, 57},   // Caps Lock
        {59, 122},  {60, 120}, {61, 99},  {62, 118}, {63, 96}, {64, 97}, {65, 98}, {66, 100}, {67, 101}, {68, 109}, // F1…F10
        {69, 71},   // Num Lock: keypad clear
        {71, 89},   {72, 91},  {73, 92},  // keypad 7 8 9
        {74, 78},   // keypad -
        {75, 86},   {76, 87},  {77, 88},  // keypad 4 5 6
        {78, 69},   // keypad +
        {79, 83},   {80, 84},  {81, 85},  {82, 82}, // keypad 1 2 3 0
        {83, 65},   // keypad .
        {86, 10},   // ISO section key
        {87, 103},  {88, 111}, // F11 F12
        {96, 76},   // keypad Enter
        {97, 54},   // right Ctrl: right ⌘
        {98, 75},   // keypad /
        {100, 61},  // right Alt: right ⌥
        {102, 115}, // Home
        {103, 126}, // Up
        {104, 116}, // Page Up
        {105, 123}, // Left
        {106, 124}, // Right
        {107, 119}, // End
        {108, 125}, // Down
        {109, 121}, // Page Down
        {110, 114}, // Insert: Help
        {111, 117}, // Delete
        {113, 74},  {114, 73}, {115, 72}, // mute, volume down, volume up
        {117, 81},  // keypad =
        {125, 59},  // left Super: ⌃
        {126, 62},  // right Super: right ⌃
        {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64}, {188, 79}, {189, 80}, {190, 90}, // F13…F20
    };
    return table;
}

// The keys of a US layout, each under the one Qt key that names it.
const QList<std::pair<int, quint16>>& namedQtKeys() {
    static const QList<std::pair<int, quint16>> keys = [] {
        QList<std::pair<int, quint16>> list{
            {Qt::Key_Escape, 53},      {Qt::Key_Tab, 48},         {Qt::Key_Backspace, 51},  {Qt::Key_Return, 36},
            {Qt::Key_Enter, 76},       {Qt::Key_Insert, 114},     {Qt::Key_Delete, 117},    {Qt::Key_Home, 115},
            {Qt::Key_End, 119},        {Qt::Key_Left, 123},       {Qt::Key_Up, 126},        {Qt::Key_Right, 124},
            {Qt::Key_Down, 125},       {Qt::Key_PageUp, 116},     {Qt::Key_PageDown, 121},  {Qt::Key_Shift, 56},
            {Qt::Key_Control, 55},     {Qt::Key_Meta, 59},        {Qt::Key_Super_R, 62},    {Qt::Key_Alt, 58},
            {Qt::Key_AltGr, 61},       {Qt::Key_CapsLock, 57},    {Qt::Key_Space, 49},      {Qt::Key_Minus, 27},
            {Qt::Key_Equal, 24},       {Qt::Key_BracketLeft, 33}, {Qt::Key_BracketRight, 30}, {Qt::Key_Semicolon, 41},
            {Qt::Key_Apostrophe, 39},  {Qt::Key_QuoteLeft, 50},   {Qt::Key_Backslash, 42},  {Qt::Key_Comma, 43},
            {Qt::Key_Period, 47},      {Qt::Key_Slash, 44},       {Qt::Key_VolumeMute, 74}, {Qt::Key_VolumeDown, 73},
            {Qt::Key_VolumeUp, 72},
        };
        const quint16 letters[26] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46,
                                     45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
        for (int i = 0; i < 26; ++i) list.append({Qt::Key_A + i, letters[i]});
        const quint16 digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        for (int i = 0; i < 10; ++i) list.append({Qt::Key_0 + i, digits[i]});
        const quint16 functions[20] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                       103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
        for (int i = 0; i < 20; ++i) list.append({Qt::Key_F1 + i, functions[i]});
        return list;
    }();
    return keys;
}

const QHash<int, quint16>& qtKeyTable() {
    static const QHash<int, quint16> table = [] {
        QHash<int, quint16> t{
            // Other names of the same keys: Shift+Tab, the left Super key,
            // the shifted punctuation and, on a US layout, the shifted digits.
            {Qt::Key_Backtab, 48},    {Qt::Key_Super_L, 59},    {Qt::Key_Underscore, 27}, {Qt::Key_Plus, 24},
            {Qt::Key_BraceLeft, 33},  {Qt::Key_BraceRight, 30}, {Qt::Key_Colon, 41},      {Qt::Key_QuoteDbl, 39},
            {Qt::Key_AsciiTilde, 50}, {Qt::Key_Bar, 42},        {Qt::Key_Less, 43},       {Qt::Key_Greater, 47},
            {Qt::Key_Question, 44},
            {Qt::Key_Exclam, 18},     {Qt::Key_At, 19},         {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
            {Qt::Key_Percent, 23},    {Qt::Key_AsciiCircum, 22}, {Qt::Key_Ampersand, 26}, {Qt::Key_Asterisk, 28},
            {Qt::Key_ParenLeft, 25},  {Qt::Key_ParenRight, 29},
        };
        for (const auto& [key, code] : namedQtKeys()) t.insert(key, code);
        return t;
    }();
    return table;
}

quint64 flagsOf(Qt::KeyboardModifiers modifiers) {
    quint64 flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= ModifierFlag::command;
    if (modifiers & Qt::MetaModifier) flags |= ModifierFlag::control;
    if (modifiers & Qt::AltModifier) flags |= ModifierFlag::option;
    if (modifiers & Qt::ShiftModifier) flags |= ModifierFlag::shift;
    if (modifiers & Qt::KeypadModifier) flags |= ModifierFlag::numericPad;
    return flags;
}

// The characters of a key without modifiers other than Shift, as the Qt key
// names them: printable keys only.
std::optional<QString> charactersOf(const QKeyEvent& event) {
    const int key = event.key();
    if (key >= 0x20 && key < 0x110000 && key != Qt::Key_unknown) {
        const char32_t code = static_cast<char32_t>(key);
        return QString::fromUcs4(&code, 1);
    }
    const QString text = event.text();
    if (!text.isEmpty() && text.at(0).isPrint()) return text;
    return std::nullopt;
}

} // namespace

std::optional<quint16> KeyEventMapper::keyCodeForEvdev(quint32 evdevCode) {
    auto it = evdevTable().constFind(evdevCode);
    if (it == evdevTable().constEnd()) return std::nullopt;
    return *it;
}

std::optional<quint16> KeyEventMapper::keyCodeForQtKey(int qtKey) {
    auto it = qtKeyTable().constFind(qtKey);
    if (it == qtKeyTable().constEnd()) return std::nullopt;
    return *it;
}

std::optional<int> KeyEventMapper::qtKeyForKeyCode(quint16 keyCode) {
    for (const auto& [key, code] : namedQtKeys())
        if (code == keyCode) return key;
    return std::nullopt;
}

quint64 KeyEventMapper::modifierBit(quint16 keyCode) {
    switch (keyCode) {
    case KeyCode::command:
    case KeyCode::rightCommand: return ModifierFlag::command;
    case KeyCode::shift:
    case KeyCode::rightShift: return ModifierFlag::shift;
    case KeyCode::option:
    case KeyCode::rightOption: return ModifierFlag::option;
    case KeyCode::control:
    case KeyCode::rightControl: return ModifierFlag::control;
    case KeyCode::capsLock: return ModifierFlag::capsLock;
    case KeyCode::function: return ModifierFlag::function;
    default: return 0;
    }
}

std::optional<KeyEvent> KeyEventMapper::map(const QKeyEvent& event) {
    const bool press = event.type() == QEvent::KeyPress;
    if (!press && event.type() != QEvent::KeyRelease) return std::nullopt;

    std::optional<quint16> code;
    // X11 and Wayland key codes are evdev codes plus 8.
    if (event.nativeScanCode() > 8) code = keyCodeForEvdev(event.nativeScanCode() - 8);
    if (!code) code = keyCodeForQtKey(event.key());
    if (!code) return std::nullopt;

    KeyEvent mapped;
    mapped.keyCode = *code;
    const quint64 ownBit = modifierBit(*code);
    if (ownBit != 0) {
        if (*code == KeyCode::capsLock && !press) return std::nullopt;
        mapped.type = KeyEvent::flagsChanged;
        // Whether the event's own modifiers already count this key differs
        // between platforms, so its bit comes from the press or release alone.
        quint64 others = flagsOf(event.modifiers()) & ~ModifierFlag::numericPad;
        if (ownBit != ModifierFlag::capsLock) others &= ~ownBit;
        mapped.modifierFlags = others | (press ? ownBit : 0);
        return mapped;
    }
    mapped.type = press ? KeyEvent::keyDown : KeyEvent::keyUp;
    mapped.modifierFlags = flagsOf(event.modifiers());
    mapped.charactersIgnoringModifiers = charactersOf(event);
    return mapped;
}

KeyEvent KeyEventMapper::input(const QKeyEvent& event) {
    KeyEvent key;
    if (const auto mapped = map(event)) {
        key = *mapped;
    } else {
        key.type = event.type() == QEvent::KeyPress ? KeyEvent::keyDown : KeyEvent::keyUp;
        key.keyCode = KeyCode::unknown;
    }
    key.characters = event.text();
    key.isARepeat = event.isAutoRepeat();
    return key;
}

} // namespace veltrane
