/*
 * Tests HUDShortcutManager's quick-bar settings through the ShortcutSettingsTest fixture's
 * `defaults_` store, and tests the action and dock-position tables. Loading a stored action list
 * runs a set of migration rules: it drops names it does not know, adds rotate and audioOutput, and
 * caps the list at 16. Loading also sets the migrated flag and, on a first load, may rewrite the
 * stored list. NoticeLog collects the names of the notices sent while it exists. Each test checks
 * that successful saves send one notice, that loads send none, and that a failed write sends
 * nothing.
 */
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "ShortcutSettings.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/QuickBarPreferences.h"
#include "Veltrane/Core/Shortcuts/HotkeyPreferences.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace veltrane;
using namespace veltrane::test;
using A = HUDShortcutAction;

namespace {

// Actions are turned into their raw names so mismatches show readable strings.
QStringList names(const QList<A>& actions) {
    QStringList list;
    for (A a : actions) list << HUDShortcutActions::rawValue(a);
    return list;
}

// Builds the stored value as a QVariantList of strings.
QVariantList stored(const QStringList& raw) {
    QVariantList list;
    for (const QString& s : raw) list << s;
    return list;
}

class HUDShortcutManagerTest : public ShortcutSettingsTest {
protected:
    // Returns nullopt when `defaults_.array` gives nothing, so an absent key can be told apart
    // from an empty list.
    std::optional<QStringList> storedList() const {
        auto array = defaults_.array(QuickBarPreferences::actions.key);
        if (!array) return std::nullopt;
        QStringList list;
        for (const QVariant& v : *array) list << v.toString();
        return list;
    }
};

} // namespace

TEST_F(HUDShortcutManagerTest, WithNothingStoredTheDefaultsLoadAndOnlyTheFlagIsWritten) {
    EXPECT_EQ(names(HUDShortcutManager::loadActions()), names(HUDShortcutManager::defaultActions()));
    // With nothing stored, there are 11 defaults, and the only key written is the migrated flag.
    EXPECT_EQ(HUDShortcutManager::defaultActions().size(), 11);
    EXPECT_EQ(defaults_.boolValue(QuickBarPreferences::migratedLongBar.key), true);
    EXPECT_FALSE(defaults_.contains(QuickBarPreferences::actions.key));
    EXPECT_EQ(HUDShortcutManager::dockPosition(), HUDDockPosition::top);
    EXPECT_FALSE(HUDShortcutManager::alwaysVisible());
    const QStringList powerUser =
        names(HUDShortcutManager::defaultActions()) + QStringList{"record", "gamingMode", "privacyLock", "ringPhone"};
    EXPECT_EQ(names(HUDShortcutManager::powerUserActions()), powerUser);
}

TEST_F(HUDShortcutManagerTest, LoadingAStoredListFollowsTheRules) {
    const QStringList nine{"back", "home", "recents", "popUp", "dex", "camera", "files", "screenshot", "record"};
    QStringList twenty;
    for (A a : HUDShortcutActions::allCases().mid(0, 20)) twenty << HUDShortcutActions::rawValue(a);
    QStringList others;
    for (A a : HUDShortcutActions::allCases())
        if (a != A::rotate && a != A::audioOutput) others << HUDShortcutActions::rawValue(a);
    ASSERT_GE(others.size(), 18);
    // This makes 16 entries: the first 15 actions other than rotate and audioOutput, with rotate
    // last.
    const QStringList rotateLast = others.mid(0, 15) + QStringList{"rotate"};
    // This makes 20 entries: the first 18 others, then audioOutput and rotate.
    const QStringList bothPastTheEnd = others.mid(0, 18) + QStringList{"audioOutput", "rotate"};
    struct Case {
        const char* name;
        QStringList stored;
        bool migrated;
        QStringList loaded;
        // The list in the settings afterwards.
        QStringList afterwards;
    };
    // Unknown names and names in another case, such as "Home", are dropped, and duplicates are
    // kept. Missing rotate and audioOutput are added to the loaded list, and the list is cut to
    // 16. Where the migrated flag is set, the stored list is left alone. For example, in the
    // sixteen-entry case, audioOutput goes in after the third entry and the fifteenth other drops
    // out, so rotate still ends at slot 16.
    const Case cases[] = {
        {"short list, first load", {"home", "back"}, false,
         {"home", "back", "recents", "rotate", "audioOutput", "switchLanguage", "screenshot"},
         {"home", "back", "recents", "rotate", "audioOutput", "switchLanguage", "screenshot"}},
        {"nine without rotate and sound", nine, false,
         {"back", "home", "rotate", "audioOutput", "recents", "popUp", "dex", "camera", "files", "screenshot", "record"},
         nine},
        {"unknown names, migrated", {"nope", "Home"}, true, {"rotate", "audioOutput"}, {"nope", "Home"}},
        {"unknown names, first load", {"nope"}, false,
         {"rotate", "audioOutput", "recents", "switchLanguage", "screenshot"},
         {"rotate", "audioOutput", "recents", "switchLanguage", "screenshot"}},
        {"rotate removed", {"back", "home", "audioOutput", "dex"}, true,
         {"back", "home", "rotate", "audioOutput", "dex"}, {"back", "home", "audioOutput", "dex"}},
        {"one entry", {"home"}, true, {"home", "rotate", "audioOutput"}, {"home"}},
        {"duplicates kept", {"home", "home", "rotate", "audioOutput"}, true, {"home", "home", "rotate", "audioOutput"},
         {"home", "home", "rotate", "audioOutput"}},
        {"twenty entries", twenty, false, twenty.mid(0, 16), twenty},
        {"sixteen without sound, rotate last", rotateLast, true,
         others.mid(0, 3) + QStringList{"audioOutput"} + others.mid(3, 11) + QStringList{"rotate"}, rotateLast},
        {"twenty with both past the sixteenth", bothPastTheEnd, true,
         others.mid(0, 14) + QStringList{"audioOutput", "rotate"}, bothPastTheEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored list and the flag are reset for each case, so no case sees the result of the
        // one before.
        defaults_.set(QuickBarPreferences::actions.key, stored(c.stored));
        if (c.migrated)
            defaults_.set(QuickBarPreferences::migratedLongBar.key, true);
        else
            defaults_.remove(QuickBarPreferences::migratedLongBar.key);
        NoticeLog notices;
        EXPECT_EQ(names(HUDShortcutManager::loadActions()), c.loaded);
        EXPECT_EQ(storedList(), c.afterwards);
        // Every load leaves the migrated flag true.
        EXPECT_EQ(defaults_.boolValue(QuickBarPreferences::migratedLongBar.key), true);
        // A second load returns the same and changes nothing.
        EXPECT_EQ(names(HUDShortcutManager::loadActions()), c.loaded);
        EXPECT_EQ(storedList(), c.afterwards);
        // Loading, even when it rewrites the list, must send no notice.
        EXPECT_TRUE(notices.names.isEmpty());
    }
}

TEST_F(HUDShortcutManagerTest, AStoredValueOfAnotherTypeReadsAsAbsent) {
    // The two values are a bare string and a list containing a number; both must read as absent.
    for (const QVariant& value : {QVariant(QStringLiteral("home")), QVariant(QVariantList{QStringLiteral("home"), 3})}) {
        defaults_.set(QuickBarPreferences::actions.key, value);
        defaults_.remove(QuickBarPreferences::migratedLongBar.key);
        EXPECT_EQ(names(HUDShortcutManager::loadActions()), names(HUDShortcutManager::defaultActions()));
        // The stored value of the wrong type is left exactly as it was.
        EXPECT_EQ(defaults_.object(QuickBarPreferences::actions.key), value);
    }
}

TEST_F(HUDShortcutManagerTest, SavingKeepsSixteenAndAnnouncesOnce) {
    QList<A> eighteen = HUDShortcutActions::allCases().mid(0, 18);
    NoticeLog notices;
    EXPECT_TRUE(HUDShortcutManager::saveActions(eighteen));
    // Saving 18 actions stores only the first 16 and sends one notice.
    EXPECT_EQ(storedList(), names(eighteen.mid(0, 16)));
    EXPECT_EQ(notices.names, QStringList{"HUDShortcutsDidChangeNotification"});

    EXPECT_TRUE(HUDShortcutManager::saveActions({}));
    // An empty list is stored as an empty array, not removed, so storedList gives {} rather than
    // nullopt.
    EXPECT_EQ(storedList(), QStringList{});
}

TEST_F(HUDShortcutManagerTest, DockPositionAndVisibilityAreStoredAndAnnounced) {
    NoticeLog notices;
    EXPECT_TRUE(HUDShortcutManager::setDockPosition(HUDDockPosition::left));
    // The position is stored as a lower-case name.
    EXPECT_EQ(defaults_.string(QuickBarPreferences::dockPosition.key), QStringLiteral("left"));
    EXPECT_EQ(HUDShortcutManager::dockPosition(), HUDDockPosition::left);
    EXPECT_TRUE(HUDShortcutManager::setAlwaysVisible(true));
    EXPECT_TRUE(HUDShortcutManager::alwaysVisible());
    EXPECT_EQ(notices.names.size(), 2);

    // Names in another case, and values that are not strings, read as the default top position.
    for (const QVariant& other : {QVariant(QStringLiteral("Left")), QVariant(QStringLiteral("RIGHT")), QVariant(1)}) {
        defaults_.set(QuickBarPreferences::dockPosition.key, other);
        EXPECT_EQ(HUDShortcutManager::dockPosition(), HUDDockPosition::top);
    }
    defaults_.set(QuickBarPreferences::dockPosition.key, QStringLiteral("right"));
    EXPECT_EQ(HUDShortcutManager::dockPosition(), HUDDockPosition::right);
}

TEST_F(HUDShortcutManagerTest, AWriteThatFailsAnnouncesNothing) {
    UnwritableSettings unwritable;
    // The Scope points the shortcut code at a store that cannot be written while it lives.
    ShortcutDefaults::Scope scope(*unwritable.defaults);
    NoticeLog notices;
    // Each setter reports the failed write with false and sends no notice.
    EXPECT_FALSE(HUDShortcutManager::saveActions(HUDShortcutManager::defaultActions()));
    EXPECT_FALSE(HUDShortcutManager::setDockPosition(HUDDockPosition::right));
    EXPECT_FALSE(HUDShortcutManager::setAlwaysVisible(true));
    EXPECT_TRUE(notices.names.isEmpty());
}

TEST_F(HUDShortcutManagerTest, TheTablesNameEveryActionAndPosition) {
    // There are exactly 22 actions, and the order below is the order allCases() returns.
    ASSERT_EQ(HUDShortcutActions::allCases().size(), 22);
    const QStringList order{"back",          "home",          "recents",   "audioOutput",    "popUp",
                            "dex",           "camera",        "files",     "screenshot",     "record",
                            "rotate",        "hideScreen",    "switchDisplay", "notifications", "quickSettings",
                            "clipboard",     "switchLanguage", "gamingMode", "privacyLock",   "ringPhone",
                            "phoneCall",     "disconnect"};
    EXPECT_EQ(names(HUDShortcutActions::allCases()), order);
    for (A a : HUDShortcutActions::allCases()) {
        // Every raw name maps back to its action, and each action has a title and a symbol.
        EXPECT_EQ(HUDShortcutActions::fromRawValue(HUDShortcutActions::rawValue(a)), a);
        EXPECT_FALSE(HUDShortcutActions::title(a).isEmpty());
        EXPECT_FALSE(HUDShortcutActions::symbol(a).isEmpty());
    }
    // Raw names are matched case-sensitively.
    EXPECT_EQ(HUDShortcutActions::fromRawValue(QStringLiteral("Back")), std::nullopt);
    EXPECT_EQ(HUDShortcutActions::title(A::recents), QStringLiteral("App Switcher"));
    EXPECT_EQ(HUDShortcutActions::symbol(A::ringPhone), QStringLiteral("bell.and.waves.left.and.right.fill"));
    EXPECT_EQ(HUDDockPositions::title(HUDDockPosition::left), QStringLiteral("Left Side (Vertical)"));
    EXPECT_EQ(HUDDockPositions::shortTitle(HUDDockPosition::right), QStringLiteral("Right"));
    EXPECT_EQ(HUDDockPositions::symbol(HUDDockPosition::top), QStringLiteral("rectangle.topthird.inset.filled"));
    EXPECT_FALSE(HUDDockPositions::isVertical(HUDDockPosition::top));
    EXPECT_TRUE(HUDDockPositions::isVertical(HUDDockPosition::left));
    EXPECT_TRUE(HUDDockPositions::isVertical(HUDDockPosition::right));
}

TEST_F(HUDShortcutManagerTest, HintsShowTheBoundHotkey) {
    struct Case {
        A action;
        QString hint;
    };
    const Case cases[] = {
        {A::files, ""},           {A::gamingMode, "Ctrl+G"},   {A::back, "Ctrl+["},         {A::popUp, "Ctrl+Shift+O"},
        {A::privacyLock, "Meta+Ctrl+L"}, {A::switchLanguage, "Caps Lock"}, {A::phoneCall, ""}, {A::rotate, ""},
    };
    // An action with no bound hotkey has an empty hint.
    for (const Case& c : cases) EXPECT_EQ(HUDShortcutActions::shortcutHint(c.action), c.hint) << HUDShortcutActions::rawValue(c.action).toStdString();
    // Seeding ran for the hints.
    EXPECT_EQ(defaults_.boolValue(HotkeyPreferences::seeded.key), true);

    const HotkeyAction dialer = HotkeyAction::builtin(BuiltinHotkey::quickDialer);
    // The combo binds the quick dialer, and the hint then reads Ctrl+Alt+P. Clearing the binding
    // empties the hint again.
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{35, ModifierFlag::command | ModifierFlag::option, "P"}, dialer));
    EXPECT_EQ(HUDShortcutActions::shortcutHint(A::phoneCall), QStringLiteral("Ctrl+Alt+P"));
    ASSERT_TRUE(HotkeyStore::clear(dialer));
    EXPECT_EQ(HUDShortcutActions::shortcutHint(A::phoneCall), QString());
}

TEST_F(HUDShortcutManagerTest, ALanguageChangeIsAnnouncedToTheQuickBarsByName) {
    QTemporaryDir tables;
    QFile ko(QDir(tables.path()).filePath(QStringLiteral("ko.json")));
    ASSERT_TRUE(ko.open(QIODevice::WriteOnly));
    // The Korean table is written into a temporary folder, and the system language list is en-US
    // only.
    ko.write(R"({"Back": "뒤로"})");
    ko.close();
    AppLanguageManager manager(defaults_, tables.path(), [] { return QStringList{QStringLiteral("en-US")}; });
    NoticeLog notices;
    manager.setLanguage(QStringLiteral("ko"));
    // The notices come through the event loop, so events are processed until two have been logged.
    ASSERT_TRUE(veltrane::test::processEventsUntil([&] { return notices.names.size() >= 2; }));
    // The app's language notice comes first, and the quick bars are told to redraw after it.
    EXPECT_EQ(notices.names,
              (QStringList{"AppLanguageDidChangeNotification", "HUDShortcutsDidChangeNotification"}));
}
