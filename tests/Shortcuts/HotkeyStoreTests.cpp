/*
 * Checks HotkeyStore through the settings held by the base fixture: seeding of default bindings on
 * first use, their JSON layout, migration of stores seeded before the seen-defaults list existed,
 * validation rules, matching of key events, KeyCombo labels, and tolerance of unreadable stored
 * data. Helpers read and write the raw JSON under the bindings key and the sorted seen list, so
 * tests can inspect stored bytes or plant exact ones. Writes go through set, clear,
 * resetToDefaults or persist. NoticeLog records the notifications a write sends, and tests with
 * rejected or failing writes expect none.
 */
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "ShortcutSettings.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/HotkeyPreferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// The JSON form stores the sum of these flags as one integer.
constexpr quint64 cmd = ModifierFlag::command;
constexpr quint64 shift = ModifierFlag::shift;
constexpr quint64 ctrl = ModifierFlag::control;
constexpr quint64 opt = ModifierFlag::option;

HotkeyAction builtin(BuiltinHotkey hotkey) { return HotkeyAction::builtin(hotkey); }

// Key events without characters; only the type, code and flags vary in these tests.
KeyEvent keyDown(quint16 code, quint64 flags) { return KeyEvent{KeyEvent::keyDown, code, flags, std::nullopt, {}, false}; }
KeyEvent flagsChanged(quint16 code, quint64 flags) {
    return KeyEvent{KeyEvent::flagsChanged, code, flags, std::nullopt, {}, false};
}

class HotkeyStoreTest : public ShortcutSettingsTest {
protected:
    QJsonArray storedArray() const {
        // A missing key gives an empty byte array, which parses to an empty array.
        return QJsonDocument::fromJson(defaults_.data(HotkeyPreferences::bindings.key).value_or(QByteArray())).array();
    }
    void store(const QJsonArray& array) {
        defaults_.set(HotkeyPreferences::bindings.key, QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    QStringList seen() const {
        QStringList list;
        // Sorted so that comparisons ignore the order in which the store writes identifiers.
        for (const QVariant& v : defaults_.array(HotkeyPreferences::seenDefaults.key).value_or(QVariantList())) list << v.toString();
        list.sort();
        return list;
    }
    // A store seeded before the seen set existed.
    void legacyStore(const QList<HotkeyBinding>& bindings) {
        // Writes the list and marks it seeded but leaves the seen list unset, so seedIfNeeded has
        // to treat it as an older store.
        ASSERT_TRUE(HotkeyStore::persist(bindings));
        defaults_.set(HotkeyPreferences::seeded.key, true);
    }
    static QList<HotkeyAction> actions(const QList<HotkeyBinding>& list) {
        QList<HotkeyAction> result;
        for (const HotkeyBinding& b : list) result << b.action;
        return result;
    }
};

} // namespace

// A lookup alone seeds the store: it writes the defaults, sets seeded and records each default's
// identifier in the seen list.
TEST_F(HotkeyStoreTest, TheFirstLookupSeedsEveryDefault) {
    EXPECT_EQ(HotkeyStore::actionMatching(keyDown(4, cmd)), builtin(BuiltinHotkey::home));
    const QList<HotkeyBinding> list = HotkeyStore::loadStored();
    EXPECT_EQ(list, HotkeyStore::defaultBindings());
    // Every built-in but the dialer, then the launcher.
    ASSERT_EQ(list.size(), 17);
    EXPECT_EQ(list.last().action, HotkeyAction::openLauncher());
    EXPECT_EQ(list.last().combo, (KeyCombo{0, shift | cmd, "A"}));
    EXPECT_EQ(HotkeyStore::binding(builtin(BuiltinHotkey::quickDialer)), std::nullopt);
    EXPECT_EQ(defaults_.boolValue(HotkeyPreferences::seeded.key), true);
    // Identifiers are "launcher", or "builtin." followed by the raw value, for example
    // "builtin.home".
    QStringList expectedSeen{"launcher"};
    for (BuiltinHotkey h : BuiltinHotkeys::allCases())
        if (h != BuiltinHotkey::quickDialer) expectedSeen << "builtin." + BuiltinHotkeys::rawValue(h);
    expectedSeen.sort();
    EXPECT_EQ(seen(), expectedSeen);
}

// Positions follow the default order: 0 language switch, 1 home, 12 pop-out, 15 privacy lock and
// 16 launcher, because the dialer, the last built-in, has no default.
TEST_F(HotkeyStoreTest, TheDefaultsAreStoredInTheSharedJsonForm) {
    HotkeyStore::seedIfNeeded();
    const QJsonArray array = storedArray();
    ASSERT_EQ(array.size(), 17);
    const QJsonObject home = array.at(1).toObject();
    EXPECT_EQ(home.value("combo").toObject(),
              (QJsonObject{{"keyCode", 4}, {"modifiers", 1048576}, {"label", "H"}}));
    // A built-in action is an object keyed by the case name, with the built-in's raw value under
    // "_0"; openLauncher holds an empty object.
    EXPECT_EQ(home.value("action").toObject(), (QJsonObject{{"builtin", QJsonObject{{"_0", "home"}}}}));
    const QJsonObject popOut = array.at(12).toObject();
    // Pop-out's default is ⇧⌘O, so 1179648 is ⌘'s 1048576 plus the shift flag's 131072; privacy
    // lock's ⌃⌘ gives 1310720 in the same way.
    EXPECT_EQ(popOut.value("combo").toObject().value("modifiers").toInteger(), 1179648);
    const QJsonObject lock = array.at(15).toObject();
    EXPECT_EQ(lock.value("combo").toObject().value("modifiers").toInteger(), 1310720);
    const QJsonObject language = array.at(0).toObject();
    EXPECT_EQ(language.value("combo").toObject(),
              (QJsonObject{{"keyCode", 57}, {"modifiers", 0}, {"label", "Caps Lock"}}));
    EXPECT_EQ(array.at(16).toObject().value("action").toObject(), (QJsonObject{{"openLauncher", QJsonObject{}}}));

    // An app binding leaves out an absent component and keeps a present one.
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{35, ctrl | opt, "P"}, HotkeyAction::launchApp("com.a", "A")));
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{11, ctrl | opt, "B"}, HotkeyAction::launchApp("com.b", "B", "com.b/.Main")));
    const QJsonArray after = storedArray();
    EXPECT_EQ(after.at(17).toObject().value("action").toObject(),
              (QJsonObject{{"launchApp", QJsonObject{{"package", "com.a"}, {"label", "A"}}}}));
    EXPECT_EQ(after.at(18).toObject().value("action").toObject(),
              (QJsonObject{{"launchApp", QJsonObject{{"package", "com.b"}, {"label", "B"}, {"component", "com.b/.Main"}}}}));
    // And both read back equal.
    EXPECT_EQ(HotkeyStore::binding(HotkeyAction::launchApp("com.b", "B", "com.b/.Main"))->combo.label, "B");
    // Without the component this is a different action, so the lookup finds nothing.
    EXPECT_EQ(HotkeyStore::binding(HotkeyAction::launchApp("com.b", "B")), std::nullopt);
}

// Home, pop-out and the launcher are missing from the older store. Seeding appends only pop-out,
// at the end, yet still records home as seen even though home is not added.
TEST_F(HotkeyStoreTest, ALegacyStoreGainsOnlyThePopUpDefault) {
    QList<HotkeyBinding> old = HotkeyStore::defaultBindings();
    old.removeIf([](const HotkeyBinding& b) {
        return b.action == builtin(BuiltinHotkey::popOut) || b.action == builtin(BuiltinHotkey::home) ||
               b.action == HotkeyAction::openLauncher();
    });
    legacyStore(old);
    HotkeyStore::seedIfNeeded();
    const QList<HotkeyBinding> list = HotkeyStore::loadStored();
    EXPECT_EQ(list.size(), old.size() + 1);
    EXPECT_EQ(list.last(), (HotkeyBinding{KeyCombo{31, shift | cmd, "O"}, builtin(BuiltinHotkey::popOut)}));
    EXPECT_EQ(HotkeyStore::binding(builtin(BuiltinHotkey::home)), std::nullopt);
    EXPECT_TRUE(seen().contains("builtin.popOut"));
    EXPECT_TRUE(seen().contains("builtin.home"));
}

// Pop-out's ⇧⌘O already belongs to the launcher, so seeding skips it, and freeing the combo
// afterwards does not add it either.
TEST_F(HotkeyStoreTest, ADefaultWhoseComboIsTakenIsNeverAddedLater) {
    // ⇧⌘O given to the launcher before the pop-up default was offered.
    QList<HotkeyBinding> old{{KeyCombo{31, shift | cmd, "O"}, HotkeyAction::openLauncher()}};
    legacyStore(old);
    HotkeyStore::seedIfNeeded();
    EXPECT_EQ(HotkeyStore::binding(builtin(BuiltinHotkey::popOut)), std::nullopt);
    ASSERT_TRUE(HotkeyStore::clear(HotkeyAction::openLauncher()));
    EXPECT_EQ(HotkeyStore::binding(builtin(BuiltinHotkey::popOut)), std::nullopt);
    // Only the launcher's entry was stored, so clearing it leaves the list empty.
    EXPECT_TRUE(HotkeyStore::loadStored().isEmpty());
}

// A cleared default is not reseeded by later lookups; resetToDefaults writes the full default list
// back.
TEST_F(HotkeyStoreTest, AClearedDefaultStaysClearedUntilReset) {
    ASSERT_TRUE(HotkeyStore::clear(builtin(BuiltinHotkey::home)));
    EXPECT_EQ(HotkeyStore::actionMatching(keyDown(4, cmd)), std::nullopt);
    EXPECT_EQ(HotkeyStore::binding(builtin(BuiltinHotkey::home)), std::nullopt);
    EXPECT_EQ(HotkeyStore::loadStored().size(), HotkeyStore::defaultBindings().size() - 1);
    ASSERT_TRUE(HotkeyStore::resetToDefaults());
    EXPECT_EQ(HotkeyStore::actionMatching(keyDown(4, cmd)), builtin(BuiltinHotkey::home));
    EXPECT_EQ(HotkeyStore::loadStored(), HotkeyStore::defaultBindings());
}

// Reset keeps app bindings on combos that no default uses (⌃⌥P), appended after the defaults, and
// drops the app on ⌘H, which home's default takes back.
TEST_F(HotkeyStoreTest, ResetKeepsAppHotkeysThatNoDefaultUses) {
    HotkeyStore::seedIfNeeded();
    QList<HotkeyBinding> list = HotkeyStore::loadStored();
    list.removeIf([](const HotkeyBinding& b) { return b.action == builtin(BuiltinHotkey::home); });
    const HotkeyBinding onHome{KeyCombo{4, cmd, "H"}, HotkeyAction::launchApp("com.home", "Home App")};
    const HotkeyBinding onP{KeyCombo{35, ctrl | opt, "P"}, HotkeyAction::launchApp("com.p", "P App")};
    list << onHome << onP;
    ASSERT_TRUE(HotkeyStore::persist(list));
    NoticeLog notices;
    ASSERT_TRUE(HotkeyStore::resetToDefaults());
    EXPECT_EQ(HotkeyStore::loadStored(), HotkeyStore::defaultBindings() + QList<HotkeyBinding>{onP});
    // A successful write sends both notifications, in this order.
    EXPECT_EQ(notices.names, (QStringList{"HotkeysDidChangeNotification", "HUDShortcutsDidChangeNotification"}));
}

// Setting home to ⌥⌘H removes its ⌘H entry and appends the new one, so the count stays equal to
// the defaults and ⌘H no longer matches.
TEST_F(HotkeyStoreTest, SettingReplacesTheActionsBindingAtTheEnd) {
    NoticeLog notices;
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{4, cmd | opt, "H"}, builtin(BuiltinHotkey::home)));
    const QList<HotkeyBinding> list = HotkeyStore::loadStored();
    EXPECT_EQ(list.size(), HotkeyStore::defaultBindings().size());
    EXPECT_EQ(list.last(), (HotkeyBinding{KeyCombo{4, cmd | opt, "H"}, builtin(BuiltinHotkey::home)}));
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](const HotkeyBinding& b) { return b.action == builtin(BuiltinHotkey::home); }),
              1);
    EXPECT_EQ(HotkeyStore::actionMatching(keyDown(4, cmd)), std::nullopt);
    EXPECT_EQ(notices.names, (QStringList{"HotkeysDidChangeNotification", "HUDShortcutsDidChangeNotification"}));
}

// Shift alone is not enough of a modifier, and only the language switch may use Caps Lock, Right
// ⌘, ⇧Space, a bare F-key or key 10, but not ⇧F5. ⌘Q and ⌘, are reserved, while ⇧⌘Q and ⌥Q pass. A
// combo held by another action is in use, but an action's own combo passes, and a different label
// counts as a different combo.
TEST_F(HotkeyStoreTest, ValidationFollowsTheRulesInOrder) {
    const auto home = builtin(BuiltinHotkey::home);
    const auto language = builtin(BuiltinHotkey::switchLanguage);
    using K = HotkeyStore::RejectReason::Kind;
    struct Case {
        const char* name;
        KeyCombo combo;
        HotkeyAction action;
        std::optional<K> rejected;
    };
    const Case cases[] = {
        {"⇧K for Home", {40, shift, "K"}, home, K::needsModifier},
        {"K alone for Home", {40, 0, "K"}, home, K::needsModifier},
        {"Caps Lock for Home", {57, 0, "Caps Lock"}, home, K::needsModifier},
        {"Caps Lock for the language switch", {57, 0, "Caps Lock"}, language, std::nullopt},
        {"Right ⌘ for the language switch", {54, 0, "Right ⌘"}, language, std::nullopt},
        {"Right ⌘ for Home", {54, 0, "Right ⌘"}, home, K::needsModifier},
        {"⇧Space for the language switch", {49, shift, "Space"}, language, std::nullopt},
        {"⇧Space for Home", {49, shift, "Space"}, home, K::needsModifier},
        {"F5 for the language switch", {96, 0, "F5"}, language, std::nullopt},
        {"ISO key for the language switch", {10, 0, "§"}, language, std::nullopt},
        {"F5 for Home", {96, 0, "F5"}, home, K::needsModifier},
        {"⇧F5 for the language switch", {96, shift, "F5"}, language, K::needsModifier},
        {"⌘Q", {12, cmd, "Q"}, home, K::reserved},
        {"⌘,", {43, cmd, ","}, home, K::reserved},
        {"⇧⌘Q", {12, shift | cmd, "Q"}, home, std::nullopt},
        {"⌥Q", {12, opt, "Q"}, home, std::nullopt},
        {"⌘K held by Stay Awake", {40, cmd, "K"}, home, K::inUse},
        {"⌘H for Home itself", {4, cmd, "H"}, home, std::nullopt},
        {"⌘H under another label", {4, cmd, "Ḩ"}, builtin(BuiltinHotkey::pin), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reason = HotkeyStore::validate(c.combo, c.action);
        // Stops at the first case whose accept or reject outcome is wrong, and SCOPED_TRACE names
        // that case.
        ASSERT_EQ(reason.has_value(), c.rejected.has_value());
        if (reason) {
            EXPECT_EQ(reason->kind(), *c.rejected);
        }
    }
    EXPECT_EQ(HotkeyStore::validate({40, cmd, "K"}, home)->errorDescription(),
              QStringLiteral("Already assigned to “Stay Awake”."));
    // ⇧⌘A is the launcher's default, whose display name is "Apps…".
    EXPECT_EQ(HotkeyStore::validate({0, shift | cmd, "A"}, home)->errorDescription(),
              QStringLiteral("Already assigned to “Apps…”."));
    EXPECT_EQ(HotkeyStore::RejectReason::needsModifier().errorDescription(),
              QStringLiteral("Include Ctrl, Meta or Alt so it doesn't clash with typing on the phone."));
    EXPECT_EQ(HotkeyStore::RejectReason::reserved().errorDescription(),
              QStringLiteral("That shortcut is already used by the program or the desktop."));
}

// A rejected combo makes set throw RejectReason instead of returning a result; the stored bytes
// and notices must stay untouched.
TEST_F(HotkeyStoreTest, ARejectedComboStoresAndAnnouncesNothing) {
    HotkeyStore::seedIfNeeded();
    const QByteArray before = defaults_.data(HotkeyPreferences::bindings.key).value_or(QByteArray());
    NoticeLog notices;
    try {
        HotkeyStore::set(KeyCombo{12, cmd, "Q"}, builtin(BuiltinHotkey::home));
        // Reached only if set returned instead of throwing.
        ADD_FAILURE() << "⌘Q was accepted";
    } catch (const HotkeyStore::RejectReason& reason) {
        EXPECT_EQ(reason.kind(), HotkeyStore::RejectReason::Kind::reserved);
    }
    EXPECT_EQ(defaults_.data(HotkeyPreferences::bindings.key), before);
    EXPECT_TRUE(notices.names.isEmpty());
}

TEST_F(HotkeyStoreTest, MatchingKeyEvents) {
    const auto language = builtin(BuiltinHotkey::switchLanguage);
    // Only the language switch may be a lone modifier; the matching rules
    // hold for any stored binding all the same.
    HotkeyStore::seedIfNeeded();
    // persist skips validation, so pin can hold Right ⌘ even though validation allows a solo key
    // only for the language switch.
    ASSERT_TRUE(HotkeyStore::persist(HotkeyStore::loadStored() +
                                     QList<HotkeyBinding>{{KeyCombo{54, 0, "Right ⌘"}, builtin(BuiltinHotkey::pin)}}));
    struct Case {
        const char* name;
        KeyEvent event;
        std::optional<HotkeyAction> action;
    };
    // Caps Lock and keypad flags are ignored, and other modifiers must match exactly. Key 57
    // matches the language switch even with ⌘ held, a solo key matches on both its down and its up
    // flag change, left ⌘ matches nothing, and a key-up of a bound combo matches too.
    const Case cases[] = {
        {"⌘H", keyDown(4, cmd), builtin(BuiltinHotkey::home)},
        {"⌘H with Caps Lock on", keyDown(4, cmd | ModifierFlag::capsLock), builtin(BuiltinHotkey::home)},
        {"⌘H from the keypad flag", keyDown(4, cmd | ModifierFlag::numericPad), builtin(BuiltinHotkey::home)},
        {"⇧⌘H", keyDown(4, shift | cmd), std::nullopt},
        {"H", keyDown(4, 0), std::nullopt},
        {"key 57 down with ⌘ held", keyDown(57, cmd), language},
        {"Caps Lock modifier change", flagsChanged(57, ModifierFlag::capsLock), language},
        {"right ⌘ down", flagsChanged(54, cmd), builtin(BuiltinHotkey::pin)},
        {"right ⌘ up", flagsChanged(54, 0), builtin(BuiltinHotkey::pin)},
        {"left ⌘ down", flagsChanged(55, cmd), std::nullopt},
        {"left ⌘ up", flagsChanged(55, 0), std::nullopt},
        {"⌃⌘L", keyDown(37, ctrl | cmd), builtin(BuiltinHotkey::privacyLock)},
        {"⌘L", keyDown(37, cmd), builtin(BuiltinHotkey::hideScreen)},
        {"⌘H released", KeyEvent{KeyEvent::keyUp, 4, cmd, std::nullopt, {}, false}, builtin(BuiltinHotkey::home)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HotkeyStore::actionMatching(c.event), c.action);
    }
}

// The second set passes because its label differs; an event carries no label, so both entries fit
// the event and the one stored first wins.
TEST_F(HotkeyStoreTest, CombosDifferingOnlyInLabelBothPassAndTheFirstMatches) {
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{35, ctrl | opt, "P"}, HotkeyAction::launchApp("com.first", "First")));
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{35, ctrl | opt, "З"}, HotkeyAction::launchApp("com.second", "Second")));
    EXPECT_EQ(HotkeyStore::actionMatching(keyDown(35, ctrl | opt)), HotkeyAction::launchApp("com.first", "First"));
}

// display() writes command as Ctrl and control as Meta, in the order Meta, Ctrl, Alt, Shift, then
// the label; a solo label shows ⌘ as Ctrl, and other labels appear unchanged.
TEST_F(HotkeyStoreTest, KeyCombosDisplayAndLabelTheirKeys) {
    EXPECT_EQ((KeyCombo{37, ctrl | cmd, "L"}).display(), "Meta+Ctrl+L");
    EXPECT_EQ((KeyCombo{31, shift | cmd, "O"}).display(), "Ctrl+Shift+O");
    EXPECT_EQ((KeyCombo{12, ctrl | opt | shift | cmd, "Q"}).display(), "Meta+Ctrl+Alt+Shift+Q");
    EXPECT_EQ((KeyCombo{54, 0, "Right ⌘"}).display(), "Right Ctrl");
    EXPECT_EQ((KeyCombo{63, 0, "Fn / 🌐"}).display(), "Fn / 🌐");

    struct Case {
        quint16 code;
        std::optional<QString> characters;
        QString label;
    };
    const Case labels[] = {
        {36, std::nullopt, "↩"}, {76, std::nullopt, "↩"}, {48, std::nullopt, "⇥"}, {49, " ", "Space"},
        {51, std::nullopt, "⌫"}, {53, std::nullopt, "⎋"}, {57, std::nullopt, "Caps Lock"}, {122, std::nullopt, "F1"},
        {96, std::nullopt, "F5"}, {90, std::nullopt, "F20"}, {115, std::nullopt, "↖"}, {116, std::nullopt, "⇞"},
        {117, std::nullopt, "⌦"}, {119, std::nullopt, "↘"}, {121, std::nullopt, "⇟"}, {123, std::nullopt, "←"},
        {124, std::nullopt, "→"}, {125, std::nullopt, "↓"}, {126, std::nullopt, "↑"}, {4, "h", "H"},
        {33, "[", "["}, {4, std::nullopt, "?"}, {4, "", "?"},
    };
    // Named keys get fixed labels; other keys use their typed characters uppercased, or "?" when
    // the characters are missing or empty.
    for (const Case& c : labels) EXPECT_EQ(KeyCombo::labelFor(KeyEvent{KeyEvent::keyDown, c.code, 0, c.characters, {}, false}), c.label);

    const QList<std::pair<quint16, QString>> solos{{54, "Right ⌘"}, {57, "Caps Lock"}, {60, "Right ⇧"},
                                                   {61, "Right ⌥"}, {62, "Right ⌃"},   {63, "Fn / 🌐"}};
    for (const auto& [code, label] : solos) EXPECT_EQ(KeyCombo::soloModifierLabel(code), label);
    // Left-side modifier codes and ordinary keys have no solo label.
    for (quint16 left : {55, 56, 58, 59, 4}) EXPECT_EQ(KeyCombo::soloModifierLabel(left), std::nullopt);

    // fromEvent turns a solo flag change into a combo without modifiers, drops the Caps Lock and
    // function flags from a key-down, and gives nothing for a key-up.
    EXPECT_EQ(KeyCombo::fromEvent(flagsChanged(54, cmd)), (KeyCombo{54, 0, "Right ⌘"}));
    EXPECT_EQ(KeyCombo::fromEvent(flagsChanged(55, cmd)), std::nullopt);
    EXPECT_EQ(KeyCombo::fromEvent(KeyEvent{KeyEvent::keyDown, 4, cmd | ModifierFlag::capsLock | ModifierFlag::function, "h", {}, false}),
              (KeyCombo{4, cmd, "H"}));
    EXPECT_EQ(KeyCombo::fromEvent(KeyEvent{KeyEvent::keyUp, 4, cmd, "h", {}, false}), std::nullopt);
}

// Each planted element is unreadable in its own way: two action keys, an unknown built-in name, a
// key code above quint16's 65535, negative modifiers, and a bare number. Reading skips all five,
// so the defaults still load and ⌘V matches nothing, while a later write keeps them in the array,
// giving the default count plus 5 entries.
TEST_F(HotkeyStoreTest, UnreadableElementsAreSkippedAndWrittenBackUnchanged) {
    HotkeyStore::seedIfNeeded();
    QJsonArray array = storedArray();
    const QJsonObject twoKeys{{"combo", QJsonObject{{"keyCode", 9}, {"modifiers", 1048576}, {"label", "V"}}},
                              {"action", QJsonObject{{"builtin", QJsonObject{{"_0", "home"}}}, {"openLauncher", QJsonObject{}}}}};
    const QJsonObject unknownName{{"combo", QJsonObject{{"keyCode", 11}, {"modifiers", 1048576}, {"label", "B"}}},
                                  {"action", QJsonObject{{"builtin", QJsonObject{{"_0", "teleport"}}}}}};
    const QJsonObject bigKey{{"combo", QJsonObject{{"keyCode", 70000}, {"modifiers", 1048576}, {"label", "?"}}},
                             {"action", QJsonObject{{"builtin", QJsonObject{{"_0", "pin"}}}}}};
    const QJsonObject negativeModifiers{{"combo", QJsonObject{{"keyCode", 3}, {"modifiers", -1}, {"label", "F"}}},
                                        {"action", QJsonObject{{"openLauncher", QJsonObject{}}}}};
    // Placed at the start and in the middle as well as at the end, so skipping has to work
    // wherever an element sits.
    array.insert(0, twoKeys);
    array.insert(3, unknownName);
    array.append(bigKey);
    array.append(negativeModifiers);
    array.append(QJsonValue(42));
    store(array);

    EXPECT_EQ(HotkeyStore::loadStored(), HotkeyStore::defaultBindings());
    EXPECT_EQ(HotkeyStore::actionMatching(keyDown(4, cmd)), builtin(BuiltinHotkey::home));
    EXPECT_EQ(HotkeyStore::actionMatching(keyDown(9, cmd)), std::nullopt);

    ASSERT_TRUE(HotkeyStore::set(KeyCombo{38, cmd | opt, "J"}, builtin(BuiltinHotkey::home)));
    const QJsonArray after = storedArray();
    EXPECT_EQ(after.size(), HotkeyStore::defaultBindings().size() + 5);
    for (const QJsonValue& kept : {QJsonValue(twoKeys), QJsonValue(unknownName), QJsonValue(bigKey),
                                   QJsonValue(negativeModifiers), QJsonValue(42)})
        EXPECT_TRUE(after.contains(kept));
    EXPECT_EQ(HotkeyStore::binding(builtin(BuiltinHotkey::home))->combo, (KeyCombo{38, cmd | opt, "J"}));
    // The replaced home binding keeps the readable count equal to the defaults.
    EXPECT_EQ(HotkeyStore::loadStored().size(), HotkeyStore::defaultBindings().size());
}

// A bindings value that is not a JSON list (bad bytes, a JSON object, or a string rather than
// bytes even though it reads "[]") makes lookups find nothing and is left in place. The first set
// moves it under the unreadable-bindings key, logs a warning and starts a fresh list holding only
// the new binding.
TEST_F(HotkeyStoreTest, AValueThatIsNoListIsKeptAsideBeforeTheFirstWrite) {
    const QList<QVariant> values{QVariant(QByteArray("not json at all")), QVariant(QByteArray(R"({"a":1})")),
                                 QVariant(QStringLiteral("[]"))};
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        defaults_.set(HotkeyPreferences::bindings.key, value);
        // Marked seeded, with every default recorded as seen, so seeding has nothing to add and
        // lookups face the odd value directly.
        defaults_.set(HotkeyPreferences::seeded.key, true);
        defaults_.remove(HotkeyPreferences::unreadableBindings.key);
        QStringList everyDefault;
        for (const HotkeyBinding& b : HotkeyStore::defaultBindings()) everyDefault << HotkeyStore::defaultIdentifier(b.action);
        defaults_.set(HotkeyPreferences::seenDefaults.key, everyDefault);
        EXPECT_EQ(HotkeyStore::actionMatching(keyDown(4, cmd)), std::nullopt);
        // Lookups write nothing over it.
        EXPECT_EQ(defaults_.object(HotkeyPreferences::bindings.key), value);

        // Captures the hotkeys log category so the warning can be checked.
        LogCapture log("com.sarnolt.app.hotkeys");
        ASSERT_TRUE(HotkeyStore::set(KeyCombo{38, cmd | opt, "J"}, builtin(BuiltinHotkey::home)));
        EXPECT_EQ(defaults_.object(HotkeyPreferences::unreadableBindings.key), value);
        EXPECT_EQ(HotkeyStore::loadStored(),
                  (QList<HotkeyBinding>{{KeyCombo{38, cmd | opt, "J"}, builtin(BuiltinHotkey::home)}}));
        EXPECT_FALSE(log.lines("warning").isEmpty());
    }
}

// With settings that refuse writes, set, clear and reset all return false and send no notice.
TEST_F(HotkeyStoreTest, AFailedWriteAnnouncesNothing) {
    UnwritableSettings unwritable;
    // For its lifetime the scope points the shortcut settings at the unwritable ones.
    ShortcutDefaults::Scope scope(*unwritable.defaults);
    NoticeLog notices;
    EXPECT_FALSE(HotkeyStore::set(KeyCombo{38, cmd | opt, "J"}, builtin(BuiltinHotkey::home)));
    EXPECT_FALSE(HotkeyStore::clear(builtin(BuiltinHotkey::home)));
    EXPECT_FALSE(HotkeyStore::resetToDefaults());
    EXPECT_TRUE(notices.names.isEmpty());
}

// Raw values keep the allCases order and round-trip through fromRawValue, which is case-sensitive,
// so "Home" fails. App actions read "Launch" plus their label, and launchApp equality includes the
// component.
TEST_F(HotkeyStoreTest, BuiltinHotkeysKeepTheirOrderNamesAndTitles) {
    const QStringList order{"switchLanguage", "home",          "back",          "recents", "hideScreen", "unlock",
                            "stayAwake",      "switchDisplay", "notifications", "quickSettings", "pin", "moreMenu",
                            "popOut",         "dex",           "camera",        "privacyLock", "quickDialer"};
    QStringList raw;
    for (BuiltinHotkey h : BuiltinHotkeys::allCases()) {
        raw << BuiltinHotkeys::rawValue(h);
        EXPECT_EQ(BuiltinHotkeys::fromRawValue(BuiltinHotkeys::rawValue(h)), h);
    }
    EXPECT_EQ(raw, order);
    EXPECT_EQ(BuiltinHotkeys::fromRawValue("Home"), std::nullopt);
    EXPECT_EQ(BuiltinHotkeys::title(BuiltinHotkey::quickDialer), "Make Phone Call / Quick Dialer");
    EXPECT_EQ(BuiltinHotkeys::title(BuiltinHotkey::unlock), "Wake/Unlock");
    EXPECT_EQ(HotkeyAction::launchApp("p", "Maps").displayName(), "Launch Maps");
    EXPECT_EQ(HotkeyAction::openLauncher().displayName(), "Apps…");
    EXPECT_FALSE(HotkeyAction::launchApp("p", "l", "c") == HotkeyAction::launchApp("p", "l"));
}
