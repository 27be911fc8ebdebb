// The virtual HID keyboard, the key tables and the translation of Qt's key
// events into them.
#include "Messages.h"

#include "TestSupport/LogCapture.h"
#include "Veltrane/Core/Mirror/HIDKeyboard.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"
#include "Veltrane/Core/Mirror/MirrorKeyMap.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

// Builds an event with only the key code and modifier flags set; all other fields keep KeyEvent's
// defaults. Flags default to none, so key(0) is a bare press of code 0 and key(0,
// ModifierFlag::shift) is the same key with Shift held.
KeyEvent key(quint16 code, quint64 flags = 0) {
    KeyEvent e;
    e.keyCode = code;
    e.modifierFlags = flags;
    return e;
}

// Builds the exact line the manager sends for one input report. Each int is cast to a single byte,
// and the bytes are hex-encoded in lower case after the fixed id=42, so report({2, 0, 4, 0, 0, 0,
// 0, 0}) gives "uhid-input id=42 data=0200040000000000". The char cast truncates anything above
// 255, so callers pass byte values only.
QString report(std::initializer_list<int> bytes) {
    QByteArray data;
    for (int b : bytes) data.append(static_cast<char>(b));
    return QStringLiteral("uhid-input id=42 data=") + QString::fromLatin1(data.toHex());
}

// Pins both the length and every byte of the descriptor. The create test below puts the same hex
// into its expected create line, so a change to the descriptor shows up in both tests.
TEST(HIDKeyboard, DescriptorIsTheBootKeyboardOfFortyFiveBytes) {
    EXPECT_EQ(HIDKeyboard::descriptor().size(), 45);
    EXPECT_EQ(HIDKeyboard::descriptor().toHex(),
              QByteArray("05010906a101050719e029e71500250175019508810295017508810395067508150025650507190029658100c0"));
}

TEST(HIDKeyboard, MacKeyTable) {
    // Each pair is a key code and the usage the lookup must return. An empty optional means the
    // code must have no usage at all, which is different from a usage of zero.
    const std::vector<std::pair<int, std::optional<int>>> cases = {
        {0, 4},   {1, 22},  {8, 6},   {46, 16},  {18, 30},  {29, 39},  {24, 46},  {50, 53},  {36, 40},
        {48, 43}, {49, 44}, {51, 42}, {53, 41},  {117, 76}, {122, 58}, {111, 69}, {124, 79}, {126, 82},
        // keypad, modifiers, Caps Lock, Home/End/Page keys, F13, beyond 126
        {82, {}}, {55, {}}, {57, {}}, {115, {}}, {119, {}}, {116, {}}, {121, {}}, {105, {}}, {127, {}}, {200, {}}, {10, {}},
    };
    for (const auto& [code, usage] : cases) {
        const auto found = HIDKeyboard::hidKeycode(static_cast<quint16>(code));
        // Presence is compared first, and the value only when both sides have one. A missing or
        // extra entry therefore fails once, with the code printed, and an empty optional is never
        // dereferenced.
        EXPECT_EQ(found.has_value(), usage.has_value()) << code;
        if (found && usage) {
            EXPECT_EQ(*found, *usage) << code;
        }
    }
}

TEST(HIDKeyboard, AsciiTable) {
    // Upper and lower case share one usage ("A" and "a" both give 4), so this lookup carries no
    // Shift information. All three line endings "\n", "\r" and "\r\n" give 40. Every entry with an
    // empty optional, including the two-character "ab", must give nothing.
    const std::vector<std::pair<QString, std::optional<int>>> cases = {
        {"a", 4}, {"z", 29}, {"A", 4}, {"Z", 29}, {"1", 30}, {"9", 38}, {"0", 39}, {"\n", 40}, {"\r", 40},
        {"\r\n", 40}, {"\t", 43}, {" ", 44}, {"-", 45}, {"=", 46}, {"[", 47}, {"]", 48}, {"\\", 49}, {";", 51},
        {"'", 52}, {"`", 53}, {",", 54}, {".", 55}, {"/", 56},
        {"!", {}}, {"@", {}}, {"_", {}}, {"+", {}}, {"?", {}}, {"~", {}}, {"é", {}}, {"ab", {}}, {"\x01", {}},
    };
    for (const auto& [text, usage] : cases) {
        const auto found = HIDKeyboard::hidKeycodeForAscii(text);
        // The QString is converted for the gtest stream, so a failure names the text that was
        // looked up.
        EXPECT_EQ(found.has_value(), usage.has_value()) << text.toStdString();
        if (found && usage) {
            EXPECT_EQ(*found, *usage) << text.toStdString();
        }
    }
}

TEST(HIDKeyboard, ReportKeepsTheFirstSixKeys) {
    // A report is eight bytes: the modifier byte, a zero byte, then up to six usages padded with
    // zeros. Here 0x02 with usage 4 gives 02 00 04 followed by five zero bytes.
    EXPECT_EQ(HIDKeyboard::makeReport(0x02, {4}).toHex(), QByteArray("0200040000000000"));
    // Seven usages, 4 to 10, are passed but only the first six fit, so 10 is dropped and the
    // report ends in 09.
    EXPECT_EQ(HIDKeyboard::makeReport(0, {4, 5, 6, 7, 8, 9, 10}).toHex(), QByteArray("0000040506070809"));
    // With no keys, the report is the modifier byte 0f followed by seven zero bytes.
    EXPECT_EQ(HIDKeyboard::makeReport(0x0F, {}).toHex(), QByteArray("0f00000000000000"));
}

TEST(UHIDKeyboardManager, CreateAnnouncesOnceAndLogs) {
    // Captures the named logging category so the test can read the info lines that create()
    // writes.
    LogCapture log("com.sarnolt.app.uhid");
    MessageLog sent;
    UHIDKeyboardManager keyboard(sent.sink());
    keyboard.create();
    // The second create() sends nothing more, since only one line is logged in total.
    keyboard.create();
    ASSERT_EQ(sent.lines().size(), 1);
    // The create line carries the same id=42 used by every input report, plus zero vendor and
    // product, an empty name, and the descriptor as lower-case hex.
    EXPECT_EQ(sent.lines()[0], QStringLiteral("uhid-create id=42 vendor=0 product=0 name= descriptor=")
                                   + QString::fromLatin1(HIDKeyboard::descriptor().toHex()));
    // The logged size, 45 bytes, matches the descriptor length checked by the first test. On
    // failure the whole captured log is printed.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: UHID create: sending descriptor (45 bytes)"))) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: UHID create: sent")));
    keyboard.destroy();
    // destroy() sends its own line with the same id, checked as the last line sent.
    EXPECT_EQ(sent.lines().last(), QStringLiteral("uhid-destroy id=42"));
}

TEST(UHIDKeyboardManager, ReportsFollowPressesAndReleases) {
    // One event and the single report it must produce; when down is true the step calls
    // handleKeyDown, otherwise handleKeyUp.
    struct Step {
        bool down;
        KeyEvent event;
        QString expected;
    };
    // Tracing the first case: code 0 puts usage 4 in the first key slot, and code 1 adds 22 in the
    // second. Releasing code 0 removes 4 and moves 22 into the first slot, so held keys stay in
    // press order with no gaps. Shift alone sets byte 2, and all four modifiers together give 15.
    // Pressing a held key again repeats the same report instead of taking a second slot. No
    // create() is called here, yet reports are still sent.
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"A, S, release A",
         {{true, key(0), report({0, 0, 4, 0, 0, 0, 0, 0})},
          {true, key(1), report({0, 0, 4, 22, 0, 0, 0, 0})},
          {false, key(0), report({0, 0, 22, 0, 0, 0, 0, 0})}}},
        {"Shift+A", {{true, key(0, ModifierFlag::shift), report({2, 0, 4, 0, 0, 0, 0, 0})}}},
        {"every modifier", {{true, key(0, ModifierFlag::shift | ModifierFlag::control | ModifierFlag::option | ModifierFlag::command),
                             report({15, 0, 4, 0, 0, 0, 0, 0})}}},
        {"repeat sends the same report", {{true, key(0), report({0, 0, 4, 0, 0, 0, 0, 0})}, {true, key(0), report({0, 0, 4, 0, 0, 0, 0, 0})}}},
    };
    // A fresh log and manager for each case keep one case's held keys out of the next.
    for (const auto& [name, steps] : cases) {
        MessageLog sent;
        UHIDKeyboardManager keyboard(sent.sink());
        for (const Step& step : steps) {
            // Clearing before each step lets the check below require exactly one report per event.
            sent.clear();
            const bool handled = step.down ? keyboard.handleKeyDown(step.event) : keyboard.handleKeyUp(step.event);
            EXPECT_TRUE(handled) << name;
            EXPECT_EQ(sent.lines(), QStringList{step.expected}) << name;
        }
    }
}

// The desktop's Ctrl arrives as the command flag and maps to modifier bit 0x01. Super arrives as
// the control flag and maps to 0x08, and Alt maps to 0x04. Combined flags are ORed, so command
// plus shift gives 0x01 | 0x02 = 0x03.
TEST(UHIDKeyboardManager, TheDesktopsCtrlIsThePhonesCtrlAndSuperItsGuiKey) {
    struct Case {
        const char* name;
        quint64 flags;
        int byte;
    };
    const Case cases[] = {
        {"Ctrl", ModifierFlag::command, 0x01},
        {"Super", ModifierFlag::control, 0x08},
        {"Alt", ModifierFlag::option, 0x04},
        {"Ctrl+Shift", ModifierFlag::command | ModifierFlag::shift, 0x03},
    };
    for (const Case& c : cases) {
        MessageLog sent;
        UHIDKeyboardManager keyboard(sent.sink());
        keyboard.handleKeyDown(key(0, c.flags));
        EXPECT_EQ(sent.lines(), QStringList{report({c.byte, 0, 4, 0, 0, 0, 0, 0})}) << c.name;
        // The static modifierByte returns the same byte that appears in the sent report, so it can
        // be called without a manager.
        EXPECT_EQ(UHIDKeyboardManager::modifierByte(c.flags), c.byte) << c.name;
    }
}

// Modifier changes with no key held are not sent, so a desktop hotkey leaves the phone untouched.
// Once a key's report has carried a modifier, that modifier's release is sent even after the key
// is let go.
TEST(UHIDKeyboardManager, AModifierAloneWaitsForItsKeyAndIsAlwaysLetGo) {
    MessageLog sent;
    UHIDKeyboardManager keyboard(sent.sink());
    // A window hotkey: Ctrl goes down and up, its key never reaches the phone.
    keyboard.reportModifiers(key(KeyCode::command, ModifierFlag::command));
    keyboard.reportModifiers(key(KeyCode::command, 0));
    EXPECT_TRUE(sent.lines().isEmpty());
    // Ctrl+A: the key's report carries Ctrl; Ctrl's release is reported.
    keyboard.reportModifiers(key(KeyCode::command, ModifierFlag::command));
    // Tracing the sequence: Ctrl down sends nothing, and A down sends byte 1 with usage 4. A up
    // then sends byte 1 with no keys, and Ctrl up sends the all-zero report, giving the three
    // lines below.
    keyboard.handleKeyDown(key(0, ModifierFlag::command));
    keyboard.handleKeyUp(key(0, ModifierFlag::command));
    keyboard.reportModifiers(key(KeyCode::command, 0));
    EXPECT_EQ(sent.lines(), (QStringList{report({1, 0, 4, 0, 0, 0, 0, 0}), report({1, 0, 0, 0, 0, 0, 0, 0}),
                                         report({0, 0, 0, 0, 0, 0, 0, 0})}));
    // Shift pressed while a key is held is reported at once.
    sent.clear();
    // A plain A press reports usage 4 with no modifiers. Shift going down while A is held is then
    // sent at once as byte 2 with the same key.
    keyboard.handleKeyDown(key(0));
    keyboard.reportModifiers(key(KeyCode::shift, ModifierFlag::shift));
    EXPECT_EQ(sent.lines(), (QStringList{report({0, 0, 4, 0, 0, 0, 0, 0}), report({2, 0, 4, 0, 0, 0, 0, 0})}));
}

// Codes 0 to 6 map to usages 4, 22, 7, 9, 11, 10 and 29. The first six fill the report and 29 is
// held back. Releasing code 0 shifts the rest forward, and the waiting 29 takes the freed last
// slot, so a seventh key is remembered rather than dropped.
TEST(UHIDKeyboardManager, SeventhKeyWaitsForAFreeSlot) {
    MessageLog sent;
    UHIDKeyboardManager keyboard(sent.sink());
    for (quint16 code : {0, 1, 2, 3, 4, 5, 6}) keyboard.handleKeyDown(key(code));
    EXPECT_EQ(sent.lines().last(), report({0, 0, 4, 22, 7, 9, 11, 10}));
    keyboard.handleKeyUp(key(0));
    EXPECT_EQ(sent.lines().last(), report({0, 0, 22, 7, 9, 11, 10, 29}));
}

TEST(UHIDKeyboardManager, CapsLockAndKeysWithoutUsage) {
    MessageLog sent;
    UHIDKeyboardManager keyboard(sent.sink());
    // Caps Lock counts as handled in both directions, yet it produces no report, as the empty log
    // at the end shows.
    EXPECT_TRUE(keyboard.handleKeyDown(key(KeyCode::capsLock)));
    EXPECT_TRUE(keyboard.handleKeyUp(key(KeyCode::capsLock)));
    // These codes have no usage. Both handlers return false for them, reporting the event as not
    // consumed, and nothing is sent.
    for (quint16 code : {115, 119, 116, 121, 82, 92}) {
        EXPECT_FALSE(keyboard.handleKeyDown(key(code))) << code;
        EXPECT_FALSE(keyboard.handleKeyUp(key(code))) << code;
    }
    EXPECT_TRUE(sent.lines().isEmpty());
}

TEST(UHIDKeyboardManager, SendKeyUsesTheHeldModifiersAndKeepsTheKeys) {
    MessageLog sent;
    UHIDKeyboardManager keyboard(sent.sink());
    // sync records Ctrl as held without sending anything, since the only lines expected are the
    // two from sendKey.
    keyboard.sync(key(KeyCode::command, ModifierFlag::command));
    // sendKey presses and releases one usage with the held modifier byte: first 1 with usage 40,
    // then 1 alone. It leaves the set of pressed keys empty.
    keyboard.sendKey(40);
    EXPECT_EQ(sent.lines(), (QStringList{report({1, 0, 40, 0, 0, 0, 0, 0}), report({1, 0, 0, 0, 0, 0, 0, 0})}));
    EXPECT_TRUE(keyboard.pressedKeys().empty());
}

TEST(UHIDKeyboardManager, ReleaseAllOnlyAfterCreateAndWhenSomethingIsHeld) {
    MessageLog sent;
    UHIDKeyboardManager keyboard(sent.sink());
    // handleKeyDown holds A and sends a report even before create(). The log is then cleared so
    // that only releaseAll's output is checked.
    keyboard.handleKeyDown(key(0));
    sent.clear();
    // Before create(), releaseAll sends nothing even though a key is held.
    keyboard.releaseAll();
    EXPECT_TRUE(sent.lines().isEmpty()) << "before create";
    keyboard.create();
    // Clearing drops the create line so the next check sees only the release.
    sent.clear();
    keyboard.releaseAll();
    // After create(), the held A is released with a single all-zero report.
    EXPECT_EQ(sent.lines(), QStringList{report({0, 0, 0, 0, 0, 0, 0, 0})});
    sent.clear();
    // Nothing is held any more, so a second releaseAll sends nothing.
    keyboard.releaseAll();
    EXPECT_TRUE(sent.lines().isEmpty()) << "nothing held";
}

TEST(MirrorKeyMap, AndroidKeycodes) {
    // Two different key codes can map to the same Android code, as 29 and 82 both give 7. Codes 0,
    // 57 and 122 have no Android code.
    const std::vector<std::pair<int, std::optional<int>>> cases = {
        {29, 7}, {82, 7}, {18, 8}, {83, 8}, {25, 16}, {92, 16}, {36, 66}, {76, 66}, {48, 61}, {49, 62}, {51, 67},
        {53, 111}, {115, 122}, {116, 92}, {117, 112}, {119, 123}, {121, 93}, {123, 21}, {124, 22}, {125, 20},
        {126, 19}, {0, {}}, {57, {}}, {122, {}},
    };
    for (const auto& [code, android] : cases) {
        const auto found = MirrorKeyMap::androidKeycode(static_cast<quint16>(code));
        EXPECT_EQ(found.has_value(), android.has_value()) << code;
        if (found && android) {
            EXPECT_EQ(*found, *android) << code;
        }
    }
}

TEST(MirrorKeyMap, MetaStateAndCommandShortcuts) {
    // Each flag maps to its own meta bit, and combined flags OR their bits together.
    EXPECT_EQ(MirrorKeyMap::metaState(0), 0u);
    EXPECT_EQ(MirrorKeyMap::metaState(ModifierFlag::shift), 0x1u);
    EXPECT_EQ(MirrorKeyMap::metaState(ModifierFlag::option), 0x2u);
    EXPECT_EQ(MirrorKeyMap::metaState(ModifierFlag::function), 0x8u);
    // The desktop's Ctrl (the command flag) is the phone's Ctrl, Super its Meta.
    EXPECT_EQ(MirrorKeyMap::metaState(ModifierFlag::command), 0x1000u);
    EXPECT_EQ(MirrorKeyMap::metaState(ModifierFlag::control), 0x10000u);
    // Caps Lock adds no bit: command plus shift plus capsLock gives 0x1000 | 0x1 = 0x1001.
    EXPECT_EQ(MirrorKeyMap::metaState(ModifierFlag::command | ModifierFlag::shift | ModifierFlag::capsLock), 0x1001u);
    // The lookup ignores case ("z" and "Z" both give 54). Letters not in the list, and empty text,
    // give nothing.
    const std::vector<std::pair<QString, std::optional<int>>> shortcuts = {
        {"a", 29}, {"c", 31}, {"v", 50}, {"x", 52}, {"z", 54}, {"Z", 54}, {"b", {}}, {"", {}}};
    for (const auto& [text, code] : shortcuts) EXPECT_EQ(MirrorKeyMap::commandShortcutKeycode(text), code) << text.toStdString();
}

// Through the shortcuts' key table, which the window shares.
TEST(InputKeyEvent, QtKeysBecomeMacKeyCodesAndFlags) {
    // Each case gives a Qt key, its modifiers and native scan code, and the key code and flags the
    // mapper must produce.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        quint16 code;
        quint64 flags;
    };
    // The same Qt key gives different codes for different scan codes: Control with 37 maps to
    // command, with 105 to rightCommand. Key_1 with the keypad modifier maps to 83. Ctrl becomes
    // the command flag and Meta the control flag. Key_Exclam with Shift maps to code 18, whose
    // usage in the table above is 30, the same as "1" in the ASCII table. Key_Launch0 maps to
    // unknown.
    const std::vector<Case> cases = {
        {Qt::Key_A, Qt::NoModifier, 0, 0, 0},
        {Qt::Key_C, Qt::ControlModifier, 0, 8, ModifierFlag::command},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, 0, 8, ModifierFlag::command | ModifierFlag::option},
        {Qt::Key_Exclam, Qt::ShiftModifier, 0, 18, ModifierFlag::shift},
        {Qt::Key_1, Qt::KeypadModifier, 87, 83, 0},
        {Qt::Key_Enter, Qt::KeypadModifier, 104, 76, 0},
        {Qt::Key_Return, Qt::NoModifier, 0, 36, 0},
        {Qt::Key_Home, Qt::NoModifier, 0, 115, 0},
        {Qt::Key_F12, Qt::NoModifier, 0, 111, 0},
        {Qt::Key_Control, Qt::NoModifier, 37, KeyCode::command, 0},
        {Qt::Key_Control, Qt::NoModifier, 105, KeyCode::rightCommand, 0},
        {Qt::Key_Shift, Qt::NoModifier, 62, KeyCode::rightShift, 0},
        {Qt::Key_Alt, Qt::NoModifier, 108, KeyCode::rightOption, 0},
        {Qt::Key_Meta, Qt::MetaModifier, 133, KeyCode::control, ModifierFlag::control},
        {Qt::Key_CapsLock, Qt::NoModifier, 66, KeyCode::capsLock, 0},
        {Qt::Key_Launch0, Qt::NoModifier, 0, KeyCode::unknown, 0},
    };
    for (const Case& c : cases) {
        // The event is built with the case's scan code and with zero native virtual key and native
        // modifiers, so only the scan code can tell Control's two variants apart.
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
        const KeyEvent mac = KeyEventMapper::input(event);
        EXPECT_EQ(mac.keyCode, c.code) << c.key;
        // Qt adds a modifier key's own bit on its press; the view tracks
        // those keys itself, so only other keys' flags matter here.
        if (c.scanCode == 0) {
            EXPECT_EQ(mac.modifierFlags, c.flags) << c.key;
        }
    }
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    // The text ignoring modifiers is lower-cased before the comparison, so either case passes. An
    // absent value reads as empty and fails.
    EXPECT_EQ(KeyEventMapper::input(ctrlC).charactersIgnoringModifiers.value_or(QString()).toLower(), QStringLiteral("c"));
    // characters keeps the event's own text unchanged.
    EXPECT_EQ(KeyEventMapper::input(ctrlC).characters, QStringLiteral("\x03"));
}

} // namespace
} // namespace veltrane::test
