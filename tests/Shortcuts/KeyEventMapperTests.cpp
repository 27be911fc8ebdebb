/*
 * Checks how KeyEventMapper turns Qt key events into key events with Mac-style key codes and
 * modifier flags, and how KeyCombo names the results. Each table-driven test builds a QKeyEvent
 * with the local event helper and passes it to KeyEventMapper::map. It then compares type, keyCode
 * and modifierFlags with the row, and KeyCombo::fromEvent plus display() give the text a user
 * would see. Events with a scan code go through the evdev table, and events without one fall back
 * to the Qt key. The display tests pass stored KeyCombo values straight to display(), with no
 * event involved.
 */
#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Shortcuts/KeyCombo.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Short names for the combo flag bits so the tables stay on one line each. The desktop's Ctrl sets
// command, Meta sets control and Alt sets option, as the expected rows below show.
constexpr quint64 cmd = ModifierFlag::command;
constexpr quint64 shift = ModifierFlag::shift;
constexpr quint64 ctrl = ModifierFlag::control;
constexpr quint64 opt = ModifierFlag::option;

// A key event as X11 or Wayland delivers it: the scan code is the evdev code plus 8.
QKeyEvent event(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 evdev,
                const QString& text = QString()) {
    // An evdev of 0 passes a scan code of 0 rather than 8, which is how the no-scan-code test
    // reaches the Qt-key fallback. For example, evdev 35 for H becomes native scan code 43.
    return QKeyEvent(type, key, modifiers, evdev ? evdev + 8 : 0, 0, 0, text);
}

} // namespace

// Each row pairs a platform key event with the key code, combo flags and display text it must
// produce. The release of the same key must keep the same code.
TEST(KeyEventMapperTest, KeysWithScanCodesGiveTheirMacCodesAndLabels) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 evdev;
        QString text;
        quint16 code;
        quint64 flags;
        QString display;
    };
    // Fields in order are name, Qt key, reported modifiers, evdev code, typed text, expected key
    // code, expected combo flags and expected display.
    const Case cases[] = {
        {"Ctrl+H", Qt::Key_H, Qt::ControlModifier, 35, "\x08", 4, cmd, "Ctrl+H"},
        {"Ctrl+Shift+O", Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, 24, "O", 31, shift | cmd, "Ctrl+Shift+O"},
        {"Super+Ctrl+L", Qt::Key_L, Qt::ControlModifier | Qt::MetaModifier, 38, "", 37, ctrl | cmd, "Meta+Ctrl+L"},
        {"Alt+Ctrl+P", Qt::Key_P, Qt::ControlModifier | Qt::AltModifier, 25, "", 35, opt | cmd, "Ctrl+Alt+P"},
        {"Ctrl+[", Qt::Key_BracketLeft, Qt::ControlModifier, 26, "", 33, cmd, "Ctrl+["},
        {"Ctrl+.", Qt::Key_Period, Qt::ControlModifier, 52, "", 47, cmd, "Ctrl+."},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 15, "", 48, cmd, "Ctrl+Tab"},
        {"F1", Qt::Key_F1, Qt::NoModifier, 59, "", 122, 0, "F1"},
        {"F5", Qt::Key_F5, Qt::NoModifier, 63, "", 96, 0, "F5"},
        {"F12", Qt::Key_F12, Qt::NoModifier, 88, "", 111, 0, "F12"},
        {"F13", Qt::Key_F13, Qt::NoModifier, 183, "", 105, 0, "F13"},
        {"F20", Qt::Key_F20, Qt::NoModifier, 190, "", 90, 0, "F20"},
        {"Left", Qt::Key_Left, Qt::NoModifier, 105, "", 123, 0, "Left"},
        {"Right", Qt::Key_Right, Qt::NoModifier, 106, "", 124, 0, "Right"},
        {"Down", Qt::Key_Down, Qt::NoModifier, 108, "", 125, 0, "Down"},
        {"Up", Qt::Key_Up, Qt::NoModifier, 103, "", 126, 0, "Up"},
        {"Shift+Space", Qt::Key_Space, Qt::ShiftModifier, 57, " ", 49, shift, "Shift+Space"},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, 1, "", 53, 0, "Esc"},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, 14, "", 51, 0, "Backspace"},
        {"Enter", Qt::Key_Return, Qt::NoModifier, 28, "", 36, 0, "Return"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 96, "", 76, 0, "Enter"},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, 109, "", 121, 0, "PgDown"},
        {"ISO key", Qt::Key_Less, Qt::NoModifier, 86, "<", 10, 0, "<"},
        // A layout whose key at the position of A types Q keeps the key code of A.
        {"AZERTY A key", Qt::Key_Q, Qt::ControlModifier, 30, "", 0, cmd, "Ctrl+Q"},
    };
    // SCOPED_TRACE puts the row's name on every failure inside the loop, so a failing row can be
    // found in the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent press = event(QEvent::KeyPress, c.key, c.modifiers, c.evdev, c.text);
        // map returns an optional, so it is checked before being dereferenced; every key in this
        // table is expected to map.
        const auto mapped = KeyEventMapper::map(press);
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->type, KeyEvent::keyDown);
        EXPECT_EQ(mapped->keyCode, c.code);
        // Only the bits inside comboMask are compared. The keypad Enter row reports KeypadModifier
        // and still expects 0, so any extra bit it may cause falls outside the mask.
        EXPECT_EQ(mapped->modifierFlags & ModifierFlag::comboMask, c.flags);
        // The combo is built from the mapped event, so its display depends on the key code and
        // flags computed above and not on the Qt key. In the AZERTY row, code 0 with Ctrl shows
        // "Ctrl+Q".
        const auto combo = KeyCombo::fromEvent(*mapped);
        ASSERT_TRUE(combo);
        EXPECT_EQ(combo->display(), c.display);

        // The release is mapped from a fresh event with the same arguments and must give keyUp
        // with the press's key code.
        const auto release = KeyEventMapper::map(event(QEvent::KeyRelease, c.key, c.modifiers, c.evdev, c.text));
        ASSERT_TRUE(release);
        EXPECT_EQ(release->type, KeyEvent::keyUp);
        EXPECT_EQ(release->keyCode, c.code);
    }
}

// Modifier keys map to flagsChanged events instead of key downs. The left and right keys of a pair
// get distinct codes but set the same flag bit.
TEST(KeyEventMapperTest, ModifierKeysGiveModifierChangesWithTheirOwnFlags) {
    struct Case {
        const char* name;
        int key;
        quint32 evdev;
        Qt::KeyboardModifiers ownModifier;
        quint16 code;
        quint64 bit;
    };
    // Right Alt and AltGr share evdev 100 and both give code 61 with the option bit. AltGr does
    // this even though Qt reports no modifier for it.
    const Case cases[] = {
        {"right Ctrl", Qt::Key_Control, 97, Qt::ControlModifier, 54, cmd},
        {"left Ctrl", Qt::Key_Control, 29, Qt::ControlModifier, 55, cmd},
        {"right Shift", Qt::Key_Shift, 54, Qt::ShiftModifier, 60, shift},
        {"left Shift", Qt::Key_Shift, 42, Qt::ShiftModifier, 56, shift},
        {"right Alt", Qt::Key_Alt, 100, Qt::AltModifier, 61, opt},
        {"AltGr", Qt::Key_AltGr, 100, Qt::NoModifier, 61, opt},
        {"left Alt", Qt::Key_Alt, 56, Qt::AltModifier, 58, opt},
        {"right Super", Qt::Key_Meta, 126, Qt::MetaModifier, 62, ctrl},
        {"left Super", Qt::Key_Super_L, 125, Qt::MetaModifier, 59, ctrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether the platform already counts the key in its own modifiers
        // varies; the result must not.
        for (Qt::KeyboardModifiers reported : {Qt::KeyboardModifiers(Qt::NoModifier), c.ownModifier}) {
            const auto down = KeyEventMapper::map(event(QEvent::KeyPress, c.key, reported, c.evdev));
            ASSERT_TRUE(down);
            EXPECT_EQ(down->type, KeyEvent::flagsChanged);
            EXPECT_EQ(down->keyCode, c.code);
            // On a press the flags are exactly the key's own bit, whether or not the platform
            // reported it.
            EXPECT_EQ(down->modifierFlags, c.bit);
            const auto up = KeyEventMapper::map(event(QEvent::KeyRelease, c.key, reported, c.evdev));
            ASSERT_TRUE(up);
            EXPECT_EQ(up->type, KeyEvent::flagsChanged);
            EXPECT_EQ(up->keyCode, c.code);
            // On a release the key's own bit is cleared even when the platform still reports it,
            // so the flags come out as 0.
            EXPECT_EQ(up->modifierFlags, 0u);
        }
    }
    // Another modifier still held stays in the flags of a release.
    const auto up = KeyEventMapper::map(
        event(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier, 97));
    // Releasing right Ctrl while Ctrl and Shift are reported clears only the command bit, leaving
    // shift.
    EXPECT_EQ(up->modifierFlags, shift);

    // Caps Lock: a change on its press only.
    const auto caps = KeyEventMapper::map(event(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, 58));
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->type, KeyEvent::flagsChanged);
    // Caps Lock gives code 57 as a flags change, and it can also be recorded as a lone key.
    EXPECT_EQ(caps->keyCode, 57);
    EXPECT_EQ(KeyCombo::fromEvent(*caps), (KeyCombo{57, 0, "Caps Lock"}));
    // The Caps Lock release maps to nothing at all, so callers see one change per toggle.
    EXPECT_EQ(KeyEventMapper::map(event(QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier, 58)), std::nullopt);

    // A lone right Ctrl press becomes a combo with no flags. Its own command bit is not kept as a
    // modifier of itself, and the label names the right-hand key.
    EXPECT_EQ(KeyCombo::fromEvent(*KeyEventMapper::map(event(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 97))),
              (KeyCombo{54, 0, "Right ⌘"}));
}

// With a scan code of 0 the Qt key decides the key code. Shifted symbols land on their unshifted
// key: BraceLeft gives 33, the same code as "[".
TEST(KeyEventMapperTest, WithoutScanCodesTheQtKeyStandsIn) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int type;
        quint16 code;
        quint64 flags;
    };
    const Case cases[] = {
        {Qt::Key_K, Qt::ControlModifier, KeyEvent::keyDown, 40, cmd},
        {Qt::Key_A, Qt::NoModifier, KeyEvent::keyDown, 0, 0},
        {Qt::Key_Z, Qt::NoModifier, KeyEvent::keyDown, 6, 0},
        {Qt::Key_0, Qt::NoModifier, KeyEvent::keyDown, 29, 0},
        {Qt::Key_9, Qt::NoModifier, KeyEvent::keyDown, 25, 0},
        {Qt::Key_BraceLeft, Qt::ShiftModifier | Qt::ControlModifier, KeyEvent::keyDown, 33, shift | cmd},
        {Qt::Key_Escape, Qt::AltModifier, KeyEvent::keyDown, 53, opt},
        {Qt::Key_Backspace, Qt::ControlModifier, KeyEvent::keyDown, 51, cmd},
        {Qt::Key_F5, Qt::NoModifier, KeyEvent::keyDown, 96, 0},
        {Qt::Key_Control, Qt::NoModifier, KeyEvent::flagsChanged, 55, cmd},
        {Qt::Key_Meta, Qt::NoModifier, KeyEvent::flagsChanged, 59, ctrl},
        {Qt::Key_CapsLock, Qt::NoModifier, KeyEvent::flagsChanged, 57, ModifierFlag::capsLock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto mapped = KeyEventMapper::map(event(QEvent::KeyPress, c.key, c.modifiers, 0));
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->type, c.type);
        EXPECT_EQ(mapped->keyCode, c.code);
        EXPECT_EQ(mapped->modifierFlags, c.flags);
    }
    // A Qt key that has no position in the fallback table maps to nullopt and is not turned into
    // some default code.
    EXPECT_EQ(KeyEventMapper::map(event(QEvent::KeyPress, Qt::Key_LaunchMail, Qt::NoModifier, 0)), std::nullopt);
    // The combo's label comes from the mapped code. Ctrl+J with no scan code yields code 38 and
    // label "J", and the command flag stays in the combo.
    EXPECT_EQ(KeyCombo::fromEvent(*KeyEventMapper::map(event(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier, 0))),
              (KeyCombo{38, cmd, "J"}));
}

// The code 63, which this test names the Fn code, must never be produced. This is checked for
// every evdev value below 768 and for the listed Super, Hyper, Meta and Menu keys.
TEST(KeyEventMapperTest, NoKeyGivesTheFnCode) {
    for (quint32 evdev = 0; evdev < 768; ++evdev) EXPECT_NE(KeyEventMapper::keyCodeForEvdev(evdev), 63) << evdev;
    for (int key : {Qt::Key_Hyper_L, Qt::Key_Hyper_R, Qt::Key_Super_L, Qt::Key_Super_R, Qt::Key_Meta, Qt::Key_Menu})
        EXPECT_NE(KeyEventMapper::keyCodeForQtKey(key), 63);
}

// The mirror window's modifier reports take a modifier key's bit from here too,
// the Fn key's included.
TEST(KeyEventMapperTest, EachModifierKeyStandsForItsOwnBit) {
    // modifierBit gives the flag for each modifier key code, left or right, including Caps Lock
    // and Fn. It gives 0 for ordinary keys and for KeyCode::unknown.
    const struct {
        quint16 keyCode;
        quint64 bit;
    } cases[] = {
        {KeyCode::command, cmd},      {KeyCode::rightCommand, cmd},
        {KeyCode::shift, shift},      {KeyCode::rightShift, shift},
        {KeyCode::option, opt},       {KeyCode::rightOption, opt},
        {KeyCode::control, ctrl},     {KeyCode::rightControl, ctrl},
        {KeyCode::capsLock, ModifierFlag::capsLock}, {KeyCode::function, ModifierFlag::function},
        {0, 0} /* A */,               {36, 0} /* Return */,
        {49, 0} /* Space */,          {KeyCode::unknown, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyEventMapper::modifierBit(c.keyCode), c.bit) << c.keyCode;
    // The codes the tables give for the modifier keys are these.
    EXPECT_EQ(KeyEventMapper::keyCodeForEvdev(29), KeyCode::command);
    EXPECT_EQ(KeyEventMapper::keyCodeForEvdev(97), KeyCode::rightCommand);
    EXPECT_EQ(KeyEventMapper::keyCodeForEvdev(125), KeyCode::control);
    EXPECT_EQ(KeyEventMapper::keyCodeForEvdev(126), KeyCode::rightControl);
    EXPECT_EQ(KeyEventMapper::keyCodeForEvdev(58), KeyCode::capsLock);
}

// Stored combinations are shown with the desktop's key names; the stored key
// codes and labels are not touched.
TEST(KeyComboDisplayTest, StoredCombosShowTheDesktopsKeyNames) {
    // Each row gives a stored combo of key code, flags and label, and the text display() must
    // return for it.
    struct Case {
        KeyCombo combo;
        QString shown;
    };
    // Letters take their text from the stored label and are upper-cased, so {0, cmd, "a"} shows
    // "Ctrl+A". Keys that type nothing are named by code whatever their label is, and modifiers
    // always appear in the order Meta, Ctrl, Alt, Shift.
    const Case cases[] = {
        // Letters and digits, by the character recorded with them.
        {{4, cmd, "H"}, "Ctrl+H"},
        {{0, cmd, "a"}, "Ctrl+A"},
        {{0, cmd, "Q"}, "Ctrl+Q"},
        {{18, cmd, "1"}, "Ctrl+1"},
        {{29, opt, "0"}, "Alt+0"},
        {{33, cmd, "["}, "Ctrl+["},
        {{43, cmd, ","}, "Ctrl+,"},
        {{10, 0, "<"}, "<"},
        // Function keys.
        {{122, 0, "F1"}, "F1"},
        {{96, shift, "F5"}, "Shift+F5"},
        {{90, 0, "F20"}, "F20"},
        // Arrows and the other keys that type nothing, by their position.
        {{123, cmd, "←"}, "Ctrl+Left"},
        {{124, 0, "→"}, "Right"},
        {{125, opt, "↓"}, "Alt+Down"},
        {{126, ctrl, "↑"}, "Meta+Up"},
        {{48, cmd, "⇥"}, "Ctrl+Tab"},
        {{36, cmd, "↩"}, "Ctrl+Return"},
        {{53, 0, "⎋"}, "Esc"},
        {{51, opt, "⌫"}, "Alt+Backspace"},
        {{116, 0, "⇞"}, "PgUp"},
        {{117, 0, "⌦"}, "Del"},
        // Space.
        {{49, 0, "Space"}, "Space"},
        {{49, shift, "Space"}, "Shift+Space"},
        {{49, cmd, "Space"}, "Ctrl+Space"},
        // Modifiers in combination, in the desktop's order.
        {{37, ctrl | cmd, "L"}, "Meta+Ctrl+L"},
        {{31, shift | cmd, "O"}, "Ctrl+Shift+O"},
        {{35, opt | cmd, "P"}, "Ctrl+Alt+P"},
        {{12, shift | opt, "Q"}, "Alt+Shift+Q"},
        {{12, ctrl | opt | shift | cmd, "Q"}, "Meta+Ctrl+Alt+Shift+Q"},
        // Lone keys that a key sequence cannot name.
        {{54, 0, "Right ⌘"}, "Right Ctrl"},
        {{60, 0, "Right ⇧"}, "Right Shift"},
        {{61, 0, "Right ⌥"}, "Right Alt"},
        {{62, 0, "Right ⌃"}, "Right Meta"},
        {{57, 0, "Caps Lock"}, "Caps Lock"},
        {{63, 0, "Fn / 🌐"}, "Fn / 🌐"},
        // A key no table names keeps its label.
        {{71, cmd, "Clear"}, "Ctrl+Clear"},
    };
    for (const Case& c : cases) {
        // The stored label is streamed on failure because several rows share a key code.
        EXPECT_EQ(c.combo.display(), c.shown) << c.combo.label.toStdString();
        // What a key sequence can hold reads back the same.
        if (!c.shown.contains(QLatin1Char(' '))) {
            // Shown strings without a space are parsed back with QKeySequence and must print
            // identically in native text. Rows like "Right Ctrl", "Caps Lock" and "Fn / 🌐" are
            // skipped because a key sequence cannot hold them.
            EXPECT_EQ(QKeySequence(c.shown).toString(QKeySequence::NativeText), c.shown);
        }
    }
}

// The single-flag names match the mapping used throughout: command is Ctrl, control is Meta and
// option is Alt.
TEST(KeyComboDisplayTest, ModifierNamesAreTheDesktops) {
    EXPECT_EQ(KeyCombo::modifierName(cmd), QStringLiteral("Ctrl"));
    EXPECT_EQ(KeyCombo::modifierName(ctrl), QStringLiteral("Meta"));
    EXPECT_EQ(KeyCombo::modifierName(opt), QStringLiteral("Alt"));
    EXPECT_EQ(KeyCombo::modifierName(shift), QStringLiteral("Shift"));
}
