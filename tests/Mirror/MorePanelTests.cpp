// The More panel on its own (its looks, its actions, the Quick Bar row) and
// as a window opens it: the popover, the hotkeys and the window's panels.
#include "NoActivities.h"
#include "TestSupport/ShownTexts.h"

#include "ADBKit/ADBClient.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/UserDefaults.h"
#include "Shortcuts/ShortcutSettings.h"
#include "Messages.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Gui/Common/WidgetWindow.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"
#include "Veltrane/Gui/Mirror/MirrorWakeUnlock.h"
#include "Veltrane/Gui/Mirror/MoreActionsPanel.h"
#include "Veltrane/Gui/Shortcuts/HUDShortcutCustomizerView.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Privacy/PrivacyPreferences.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrane::test {
namespace {

using Look = MoreActionsPanel::TileLook;
using State = MoreActionsPanel::State;

// Forwards to the panel's own accent colour, so the expected looks compare against the value the
// panel uses instead of a copied colour.
QColor accent() { return MoreActionsPanel::accent(); }
// Forwards a named tint lookup to the panel, so an expectation such as tint("indigo") stays equal
// to whatever colour the panel gives that name.
QColor tint(const char* name) { return MoreActionsPanel::tint(name); }

// Every action of the panel, each writing its name (and frame rate) down.
struct Recorder {
    // Names in the order the actions ran. Tests clear it before each step and compare the whole
    // list, so a second call or a missing call both fail the comparison.
    QStringList calls;
    // Run at every call, before it is written down.
    std::function<void()> onCall;
    // Returns a closure that captures this and the name by value, so the Recorder must outlive
    // every closure it hands out. onCall runs before the name is appended, so a hook sees the
    // world as the action saw it. The popover test uses this to check whether the popover was
    // still visible when its target ran.
    std::function<void()> note(const QString& name) {
        return [this, name] {
            if (onCall) onCall();
            calls << name;
        };
    }
    // The panel's commands under the names they are written down by.
    static const std::map<WindowCommand, const char*>& names() {
        using C = WindowCommand;
        // Built once, on the first call. Commands missing from this table, such as openCamera,
        // expandNotifications and expandSettings, are reported as unperformable by all(), because
        // its canPerform checks count() here.
        static const std::map<WindowCommand, const char*> table{
            {C::sendBack, "back"},
            {C::sendHome, "home"},
            {C::sendRecents, "recents"},
            {C::openFiles, "files"},
            {C::openDesktop, "desktop"},
            {C::takeScreenshot, "screenshot"},
            {C::toggleRecord, "record"},
            {C::rotateDevice, "rotate"},
            {C::toggleClipboardSync, "clipboard"},
            {C::toggleScreenOff, "screenOff"},
            {C::toggleFoldDisplay, "fold"},
            {C::wake, "wake"},
            {C::togglePin, "pin"},
            {C::cycleAudioOutput, "audio"},
            {C::toggleStayOn, "stayOn"},
            {C::customize, "customize"},
            {C::openLauncher, "launchApp"},
            {C::popOutCurrentApp, "popOut"},
            {C::switchKeyboardLanguage, "language"},
            {C::toggleGameKeymapper, "gaming"},
            {C::togglePrivacyLock, "privacy"},
            {C::ringPhone, "ring"},
            {C::showDialer, "call"},
            {C::openPhotoStream, "photoDrop"},
        };
        // Returns a reference to the function-local static, so every caller shares the one table.
        return table;
    }
    // Every command the panel has but those left out.
    MoreActionsPanel::Actions all(QList<WindowCommand> without = {}) {
        // A fresh Actions object, so panels built from different all() calls do not share a
        // without list.
        MoreActionsPanel::Actions a;
        // True only for commands named in the table and not in without. The without list is
        // captured by copy, so the caller's list may go away afterwards.
        a.canPerform = [without](WindowCommand command) { return names().count(command) && !without.contains(command); };
        // Records the command's short name through note(), so onCall runs here too. at() throws
        // std::out_of_range for a command that is not in the table.
        a.perform = [this](WindowCommand command) { note(names().at(command))(); };
        // Writes "fps N" straight into calls, for example "fps 60" for 60. Unlike perform, this
        // skips onCall.
        a.changeFps = [this](int fps) { calls << QStringLiteral("fps %1").arg(fps); };
        return a;
    }
};

// The commands the More panel and the hotkeys reach.
QList<WindowCommand> moreCommands() {
    using C = WindowCommand;
    // The 27 commands the window test reaches. Three of them (openCamera, expandNotifications and
    // expandSettings) have no entry in Recorder::names(). They are reached by hotkeys rather than
    // by panel tiles.
    return {C::sendBack, C::sendHome, C::sendRecents, C::openFiles, C::openDesktop, C::openCamera, C::takeScreenshot,
            C::toggleRecord, C::rotateDevice, C::toggleClipboardSync, C::toggleScreenOff, C::toggleFoldDisplay,
            C::expandNotifications, C::expandSettings, C::wake, C::togglePin, C::cycleAudioOutput, C::toggleStayOn,
            C::toggleGameKeymapper, C::switchKeyboardLanguage, C::togglePrivacyLock, C::ringPhone, C::showDialer,
            C::openPhotoStream, C::popOutCurrentApp, C::customize, C::openLauncher};
}

// Inherits ShortcutSettingsTest, whose defaults_ the gaming test passes to GameKeymapStore. Each
// test gets a fresh Recorder.
class MorePanel : public ShortcutSettingsTest {
protected:
    // Shared by every test of this fixture and of MoreWindow, which derives from it.
    Recorder recorder;
};

// A default State with all three trailing flags false is the baseline that the toggle tests
// compare against.
TEST_F(MorePanel, TilesOfAPlainSnapshotInTheirOrder) {
    // The three bools are, in order, keymap playing, privacy locked and phone ringing, as the
    // lambdas in the next test pass them.
    const QList<Look> looks = MoreActionsPanel::tileLooks(State(), false, false, false);
    // An empty optional marks an untinted tile.
    const std::optional<QColor> none;
    // 24 looks: 20 symbol tiles, then four FPS tiles that have no symbol and carry their rate as
    // text. Even the default state tints two tiles with the accent: the audio tile ("Computer")
    // and 60 FPS.
    const QList<Look> expected{
        {"chevron.backward", "Back", none, {}},
        {"circle", "Home", none, {}},
        {"square.stack", "Recents", none, {}},
        {"folder", "Files", none, {}},
        {"arrow.up.right.square", "Pop-up (DeX)", none, {}},
        {"display.2", "DeX Monitor", none, {}},
        {"camera", "Capture", none, {}},
        {"record.circle", "Record", none, {}},
        {"rotate.right", "Rotate", none, {}},
        {"speaker.wave.2.fill", "Computer", accent(), {}},
        {"eye", "Hide Screen", none, {}},
        {"rectangle.2.swap", "Inner Display", none, {}},
        {"doc.on.clipboard", "Clipboard", none, {}},
        {"pin", "Pin", none, {}},
        {"sun.max", "Allow Sleep", none, {}},
        {"power", "Wake/Unlock", none, {}},
        {"gamecontroller.fill", "Gaming Mode", tint("indigo"), {}},
        {"globe", "Language", tint("cyan"), {}},
        {"lock.shield.fill", "Privacy Lock", tint("purple"), {}},
        {"bell.and.waves.left.and.right.fill", "Ring Phone", tint("orange"), {}},
        {"", "FPS", none, "30"},
        {"", "FPS", accent(), "60"},
        {"", "FPS", none, "90"},
        {"", "FPS", none, "120"},
    };
    // Asserted rather than expected, so the indexing below never runs past either list.
    ASSERT_EQ(looks.size(), expected.size());
    for (int i = 0; i < looks.size(); ++i) {
        // Reports tiles numbered from 1, the same numbering as Case::tile in the next test.
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(looks[i].symbol, expected[i].symbol);
        EXPECT_EQ(looks[i].label, expected[i].label);
        EXPECT_EQ(looks[i].tint, expected[i].tint);
        EXPECT_EQ(looks[i].text, expected[i].text);
    }
}

// Each case flips one input away from the default. Exactly one tile may then differ from the plain
// snapshot.
TEST_F(MorePanel, EveryToggleChangesOnlyItsOwnTile) {
    struct Case {
        const char* name;
        std::function<void(State&, bool&, bool&, bool&)> change;
        // A tile number counted from 1. The check below matches it against i + 1.
        int tile;
        Look look;
    };
    // Three audio cases land on tile 10. A capitalised "Mac" falls through to "Muted", while the
    // lowercase "mac" checked below gives "Computer", so the audio value is matched exactly.
    const Case cases[] = {
        {"recording", [](State& s, bool&, bool&, bool&) { s.isRecording = true; }, 8,
         {"stop.circle.fill", "Stop", tint("red"), {}}},
        {"screen off", [](State& s, bool&, bool&, bool&) { s.isScreenOff = true; }, 11,
         {"eye.slash.fill", "Show Screen", tint("yellow"), {}}},
        {"forced open", [](State& s, bool&, bool&, bool&) { s.isForcedOpen = true; }, 12,
         {"rectangle.2.swap", "Cover Display", tint("green"), {}}},
        {"clipboard", [](State& s, bool&, bool&, bool&) { s.isClipboardSyncing = true; }, 13,
         {"doc.on.clipboard.fill", "Clipboard", accent(), {}}},
        {"pinned", [](State& s, bool&, bool&, bool&) { s.isPinned = true; }, 14, {"pin.fill", "Pin", accent(), {}}},
        {"stay on", [](State& s, bool&, bool&, bool&) { s.isStayOn = true; }, 15,
         {"sun.max.fill", "Stay Awake", tint("orange"), {}}},
        {"earphones", [](State& s, bool&, bool&, bool&) { s.audioOutput = QStringLiteral("phone"); }, 10,
         {"headphones", "Earphones", tint("green"), {}}},
        {"muted", [](State& s, bool&, bool&, bool&) { s.audioOutput = QStringLiteral("none"); }, 10,
         {"speaker.slash.fill", "Muted", tint("orange"), {}}},
        {"unknown output", [](State& s, bool&, bool&, bool&) { s.audioOutput = QStringLiteral("Mac"); }, 10,
         {"speaker.slash.fill", "Muted", tint("orange"), {}}},
        {"keymap playing", [](State&, bool& keymap, bool&, bool&) { keymap = true; }, 17,
         {"gamecontroller.fill", "Gaming ON", tint("green"), {}}},
        {"privacy locked", [](State&, bool&, bool& locked, bool&) { locked = true; }, 19,
         {"lock.open.fill", "Unlock Shield", tint("orange"), {}}},
        {"ringing", [](State&, bool&, bool&, bool& ringing) { ringing = true; }, 20,
         {"bell.slash.fill", "Stop Ring", tint("red"), {}}},
    };
    // The untouched snapshot that every other tile must still equal.
    const QList<Look> plain = MoreActionsPanel::tileLooks(State(), false, false, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        bool keymap = false, locked = false, ringing = false;
        // Changes only what the case names. Every other input keeps its default.
        c.change(state, keymap, locked, ringing);
        const QList<Look> looks = MoreActionsPanel::tileLooks(state, keymap, locked, ringing);
        for (int i = 0; i < looks.size(); ++i) {
            if (i + 1 == c.tile) {
                EXPECT_EQ(looks[i].symbol, c.look.symbol);
                EXPECT_EQ(looks[i].label, c.look.label);
                EXPECT_EQ(looks[i].tint, c.look.tint);
            } else {
                // Compares whole Looks, including text, through Look's equality operator.
                EXPECT_EQ(looks[i], plain[i]) << "tile " << i + 1;
            }
        }
    }
    // An empty audio output also reads as "Muted", like any unknown value.
    EXPECT_EQ(MoreActionsPanel::audioLabel(QStringLiteral("mac")), QStringLiteral("Computer"));
    EXPECT_EQ(MoreActionsPanel::audioLabel(QString()), QStringLiteral("Muted"));
}

// 45, 0 and 121 are not offered rates, so for those limits no frame-rate tile may be tinted.
TEST_F(MorePanel, OnlyTheFrameRateOfTheLimitIsTinted) {
    for (int limit : {30, 60, 90, 120, 45, 0, 121}) {
        SCOPED_TRACE(limit);
        State state;
        state.currentFps = limit;
        const QList<Look> looks = MoreActionsPanel::tileLooks(state, false, false, false);
        // The frame-rate tiles sit at indices 20 to 23, in the order of frameRates (30, 60, 90,
        // 120 in the first test).
        for (int i = 0; i < 4; ++i) {
            const Look& look = looks[20 + i];
            EXPECT_EQ(look.text, QString::number(MoreActionsPanel::frameRates[i]));
            EXPECT_EQ(look.label, QStringLiteral("FPS"));
            EXPECT_TRUE(look.symbol.isEmpty());
            // Tinted exactly when the rate equals the limit. For a limit of 45 all four stay
            // plain.
            EXPECT_EQ(look.tint.has_value(), MoreActionsPanel::frameRates[i] == limit);
            // The one tinted rate uses the accent colour, not a named tint.
            if (look.tint) { EXPECT_EQ(*look.tint, accent()); }
        }
    }
}

// lookOf takes a 0-based index, so 16 is tile 17, the gaming tile.
TEST_F(MorePanel, TheGamingTileFollowsTheKeymapStoreWhileOpen) {
    GameKeymapStore keymapper(defaults_);
    MoreActionsPanel::Observed observed;
    observed.keymapper = &keymapper;
    // The panel keeps the pointer in observed. keymapper is declared first, so it is destroyed
    // after the panel.
    MoreActionsPanel panel(State(), recorder.all(), observed);
    EXPECT_EQ(panel.lookOf(16).label, QStringLiteral("Gaming Mode"));

    // Playing, but the profile is off: still "Gaming Mode" in indigo.
    keymapper.setIsSessionActive(true);
    // Guards the next expectations: in a fresh store an active session alone leaves the active
    // profile disabled.
    ASSERT_FALSE(keymapper.activeProfile().isEnabled);
    EXPECT_EQ(panel.lookOf(16).label, QStringLiteral("Gaming Mode"));
    EXPECT_EQ(panel.lookOf(16).tint, tint("indigo"));

    // No refresh call is made, so this checks that the panel follows the store by itself.
    keymapper.setIsEnabled(true);
    EXPECT_EQ(panel.lookOf(16).label, QStringLiteral("Gaming ON"));
    EXPECT_EQ(panel.lookOf(16).tint, tint("green"));

    // The profile switched off while the session plays.
    GameProfile profile = keymapper.activeProfile();
    // A copy of the active profile, switched off and written back through setActiveProfile.
    profile.isEnabled = false;
    keymapper.setActiveProfile(profile);
    EXPECT_EQ(panel.lookOf(16).label, QStringLiteral("Gaming Mode"));
}

// Unlike the keymap store, these inputs are pulled through callbacks, so the panel sees a change
// only when refreshObserved() is called.
TEST_F(MorePanel, PrivacyAndRingingTilesRedrawWhenTheOwnerSaysSo) {
    bool locked = false;
    bool ringing = false;
    MoreActionsPanel::Observed observed;
    // Both callbacks capture locals by reference, so the panel must not outlive this test body.
    observed.isPrivacyLocked = [&] { return locked; };
    observed.isAnyPhoneRinging = [&] { return ringing; };
    MoreActionsPanel panel(State(), recorder.all(), observed);
    // Indices 18 and 19 are tiles 19 and 20, Privacy Lock and Ring Phone.
    EXPECT_EQ(panel.lookOf(18).label, QStringLiteral("Privacy Lock"));
    EXPECT_EQ(panel.lookOf(19).label, QStringLiteral("Ring Phone"));
    locked = true;
    ringing = true;
    // Re-reads both callbacks, which redraws the two tiles.
    panel.refreshObserved();
    EXPECT_EQ(panel.lookOf(18).label, QStringLiteral("Unlock Shield"));
    EXPECT_EQ(panel.lookOf(18).symbol, QStringLiteral("lock.open.fill"));
    EXPECT_EQ(panel.lookOf(19).label, QStringLiteral("Stop Ring"));
    EXPECT_EQ(panel.lookOf(19).tint, tint("red"));
}

// An empty Observed, so no keymap store or callbacks are involved.
TEST_F(MorePanel, EachTileAndFooterButtonCallsItsActionOnce) {
    MoreActionsPanel panel(State(), recorder.all(), {});
    // Asserted, so tileCalls[i] below stays in range.
    ASSERT_EQ(panel.tiles().size(), 24);
    // Display order, which differs from Recorder::names(): popOut comes before desktop, audio is
    // tile 10 and clipboard is tile 13.
    const QStringList tileCalls{"back",  "home",     "recents",   "files",  "popOut",  "desktop", "screenshot", "record",
                                "rotate", "audio",   "screenOff", "fold",   "clipboard", "pin",   "stayOn",     "wake",
                                "gaming", "language", "privacy",  "ring",   "fps 30",  "fps 60",  "fps 90",     "fps 120"};
    for (int i = 0; i < panel.tiles().size(); ++i) {
        // Cleared per tile, so a tile that fires two actions, or fires another tile's action,
        // fails on its own number.
        recorder.calls.clear();
        EXPECT_TRUE(panel.tiles()[i]->isEnabled());
        panel.tiles()[i]->click();
        EXPECT_EQ(recorder.calls, QStringList{tileCalls[i]}) << "tile " << i + 1;
    }
    recorder.calls.clear();
    for (QToolButton* button : panel.footerButtons()) button->click();
    panel.editButton()->click();
    // Four footer buttons, then the edit button. Both the last footer button (Quick Bar…) and the
    // edit button call customize.
    EXPECT_EQ(recorder.calls, (QStringList{"call", "launchApp", "photoDrop", "customize", "customize"}));
    QStringList titles;
    for (QToolButton* button : panel.footerButtons()) titles << button->text();
    // Footer titles in the order footerButtons() returns them. The other tests index the buttons
    // by this order.
    EXPECT_EQ(titles, (QStringList{"Call…", "Apps…", "Photo Drop", "Quick Bar…"}));
    EXPECT_EQ(panel.editButton()->text(), QStringLiteral("Edit Quick Bar…"));
}

// Three commands are left out and changeFps is removed. The panel must keep every control but
// switch off the ones it cannot serve.
TEST_F(MorePanel, AMissingActionLeavesItsControlInPlaceDisabledAndInert) {
    MoreActionsPanel::Actions actions =
        recorder.all({WindowCommand::ringPhone, WindowCommand::openPhotoStream, WindowCommand::sendBack});
    // With no changeFps, all four frame-rate tiles must be disabled at once.
    actions.changeFps = nullptr;
    MoreActionsPanel panel(State(), actions, {});
    // Shown, so isVisible() reflects real visibility.
    panel.show();
    ASSERT_EQ(panel.tiles().size(), 24);
    // Tile 1 (back), tile 20 (ring) and the four frame-rate tiles, indices 20 to 23.
    for (int tile : {0, 19, 20, 21, 22, 23}) {
        QAbstractButton* button = panel.tiles()[tile];
        EXPECT_TRUE(button->isVisible()) << tile;
        EXPECT_FALSE(button->isEnabled()) << tile;
        EXPECT_EQ(button->toolTip(), QStringLiteral("Not available in this build"));
        // A real mouse event through Qt's delivery, as a user's click would arrive.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Index 2 is Photo Drop, whose command is in the without list.
    QToolButton* photoDrop = panel.footerButtons()[2];
    EXPECT_TRUE(photoDrop->isVisible());
    EXPECT_FALSE(photoDrop->isEnabled());
    QTest::mouseClick(photoDrop, Qt::LeftButton);
    // On failure the stray calls are printed joined by commas.
    EXPECT_TRUE(recorder.calls.isEmpty()) << recorder.calls.join(QLatin1Char(',')).toStdString();
    // The rest still work, through a real click on the tile's cell.
    QTest::mouseClick(panel.tiles()[1], Qt::LeftButton);
    EXPECT_EQ(recorder.calls, QStringList{"home"});
}

// The panel is 340 wide and at most 460 high, with its tiles in rows of four.
TEST_F(MorePanel, LayoutIsFourColumnsInAPanel340WideAndAtMost460High) {
    MoreActionsPanel panel(State(), recorder.all(), {});
    panel.show();
    EXPECT_EQ(panel.width(), 340);
    EXPECT_LE(panel.height(), 460);
    const QList<QAbstractButton*> tiles = panel.tiles();
    // Rows of four, left to right, equal widths, 8 apart.
    for (int i = 0; i < tiles.size(); ++i) {
        const QRect frame = tiles[i]->geometry();
        // The first tile of i's row. For example, i = 6 gives index 4.
        const QRect rowStart = tiles[i - i % 4]->geometry();
        EXPECT_EQ(frame.top(), rowStart.top()) << i;
        if (i % 4) {
            // QRect::right() is inclusive, so right() + 1 is the first pixel past the tile, and 8
            // is the gap. A tile ending at x 79 means the next one starts at 88.
            EXPECT_EQ(frame.left(), tiles[i - 1]->geometry().right() + 1 + 8) << i;
            // Columns may differ by one pixel in width, and by no more.
            EXPECT_LE(std::abs(frame.width() - rowStart.width()), 1) << i;
        }
        // Rows are also 8 apart, measured from the bottom of the tile four places earlier.
        if (i >= 4) { EXPECT_EQ(frame.top(), tiles[i - 4]->geometry().bottom() + 1 + 8) << i; }
    }
    // 24 tiles in rows of four make six rows.
    EXPECT_EQ(tiles.size() / 4, 6);
}

TEST_F(MorePanel, QuickBarRowDocksAtOnceAndKeepVisibleTogglesAndAnnounces) {
    // Starts docked at the top. The setter reports success as a bool.
    ASSERT_TRUE(HUDShortcutManager::setDockPosition(HUDDockPosition::top));
    MoreActionsPanel panel(State(), recorder.all(), {});
    const QList<QToolButton*> docks = panel.dockButtons();
    ASSERT_EQ(docks.size(), 3);
    QStringList texts;
    for (QToolButton* button : docks) texts << button->text();
    EXPECT_EQ(texts, (QStringList{"Top", "Left", "Right"}));
    // The current dock position is the one whose button is bold.
    auto bold = [&](int i) { return docks[i]->font().bold(); };
    EXPECT_TRUE(bold(0));
    EXPECT_FALSE(bold(1));

    // Right, then left, then top, so every click actually changes the position.
    for (const auto& [index, position] : {std::pair{2, HUDDockPosition::right}, std::pair{1, HUDDockPosition::left},
                                          std::pair{0, HUDDockPosition::top}}) {
        // A fresh log per click, so each click must post exactly one change notice.
        NoticeLog log;
        docks[index]->click();
        EXPECT_EQ(HUDShortcutManager::dockPosition(), position);
        EXPECT_EQ(log.names, QStringList{HUDShortcutManager::didChangeNotification});
        // Only the clicked button turns bold, right after the click.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bold(i), i == index) << i;
    }
    // Nothing else in the panel changed; the dock buttons do not act.
    EXPECT_TRUE(recorder.calls.isEmpty());

    // Keep visible: pressed twice, the value is back and two notices went.
    QToolButton* keep = panel.keepVisibleButton();
    // Starts off. The tooltip reads "Pin" while off and "Always Keep Visible" while on.
    EXPECT_FALSE(HUDShortcutManager::alwaysVisible());
    EXPECT_EQ(keep->toolTip(), QStringLiteral("Pin"));
    NoticeLog log;
    keep->click();
    EXPECT_TRUE(HUDShortcutManager::alwaysVisible());
    EXPECT_EQ(keep->toolTip(), QStringLiteral("Always Keep Visible"));
    keep->click();
    EXPECT_FALSE(HUDShortcutManager::alwaysVisible());
    EXPECT_EQ(keep->toolTip(), QStringLiteral("Pin"));
    // Two presses post two notices and bring the value back to false.
    EXPECT_EQ(log.names, (QStringList{HUDShortcutManager::didChangeNotification,
                                      HUDShortcutManager::didChangeNotification}));
    // Read afresh whenever the panel is built.
    ASSERT_TRUE(HUDShortcutManager::setAlwaysVisible(true));
    ASSERT_TRUE(HUDShortcutManager::setDockPosition(HUDDockPosition::left));
    MoreActionsPanel fresh(State(), recorder.all(), {});
    EXPECT_EQ(fresh.keepVisibleButton()->toolTip(), QStringLiteral("Always Keep Visible"));
    // Index 1 is the Left button.
    EXPECT_TRUE(fresh.dockButtons()[1]->font().bold());
}

TEST_F(MorePanel, EverySymbolItShowsDrawsOnABareDesktop) {
    // The offscreen platform has no icon theme: each picture must come
    // from the program's own and actually draw something.
    QSet<QString> symbols{"slider.horizontal.3", "pencil",     "rectangle.topthird.inset.filled",
                          "sidebar.left",        "sidebar.right", "pin", "pin.fill", "phone.fill",
                          "square.grid.2x2",     "photo.on.rectangle.angled"};
    // Every State flag on, used for the "on" half of the snapshots.
    State on;
    // A chained assignment sets all six flags to true.
    on.isRecording = on.isClipboardSyncing = on.isScreenOff = on.isPinned = on.isStayOn = on.isForcedOpen = true;
    // Three audio outputs times two flag states make six snapshots. Their symbols are merged into
    // the set.
    for (const QString& audio : {QStringLiteral("mac"), QStringLiteral("phone"), QStringLiteral("none")})
        for (bool all : {false, true}) {
            State state = all ? on : State();
            state.audioOutput = audio;
            for (const Look& look : MoreActionsPanel::tileLooks(state, all, all, all))
                if (!look.symbol.isEmpty()) symbols << look.symbol;
        }
    // 29 in the grid over every state, 8 more in the other rows.
    EXPECT_EQ(symbols.size(), 37);
    for (const QString& symbol : symbols) {
        SCOPED_TRACE(symbol.toStdString());
        // Asserted non-null before the pixmap is drawn from it.
        const QIcon icon = SymbolIcon::icon(symbol);
        ASSERT_FALSE(icon.isNull());
        // Rendered at 24 by 24, which is 576 pixels.
        const QImage image = icon.pixmap(24, 24).toImage();
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 0;
        // More than 24 of the 576 pixels must be drawn, so a blank or nearly blank icon fails.
        EXPECT_GT(drawn, 24);
    }
}

// Fittings below 400, zero included, give 400. Fittings above 520 give 520. Anything in between
// passes through. The width is always 340.
TEST(MorePopoverGeometry, HeightIsTheFittingHeightClampedTo400Through520) {
    const std::pair<int, int> cases[] = {{300, 400}, {399, 400}, {400, 400}, {460, 460}, {520, 520}, {700, 520}, {0, 400}};
    for (const auto& [fitting, height] : cases)
        EXPECT_EQ(MoreActionsPanel::popoverSize(fitting), QSize(340, height)) << fitting;
}

TEST(MorePopoverGeometry, OpensBelowOrBesideTheAnchorByDockPosition) {
    // QRect's center() rounds down, so this anchor's centre x is (500 + 525) / 2 = 512. A top dock
    // then puts the popover at x 342.
    const QRect anchor(500, 100, 26, 26);
    const QSize size(340, 400);
    const QPoint top = MoreActionsPanel::popoverOrigin(anchor, size, HUDDockPosition::top);
    // bottom() is inclusive (125 here), so "greater" means the popover starts below the anchor.
    EXPECT_GT(top.y(), anchor.bottom());
    EXPECT_EQ(top.x() + size.width() / 2, anchor.center().x());
    const QPoint left = MoreActionsPanel::popoverOrigin(anchor, size, HUDDockPosition::left);
    EXPECT_GT(left.x(), anchor.right());
    const QPoint right = MoreActionsPanel::popoverOrigin(anchor, size, HUDDockPosition::right);
    // Docked right, the popover's last column lies left of the anchor.
    EXPECT_LT(right.x() + size.width() - 1, anchor.left());
    // Both side docks place the popover at the same height.
    EXPECT_EQ(left.y(), right.y());
    // Kept on the screen along the other direction.
    const QRect area(0, 0, 1280, 800);
    // An anchor near the right edge would centre the popover past 1280, so x is clamped to 1280 -
    // 340 = 940.
    EXPECT_EQ(MoreActionsPanel::popoverOrigin(QRect(1270, 300, 10, 26), size, HUDDockPosition::top, area).x(), 1280 - 340);
    // An anchor near the left edge would give a negative x, so x is clamped to 0.
    EXPECT_EQ(MoreActionsPanel::popoverOrigin(QRect(5, 300, 26, 26), size, HUDDockPosition::top, area).x(), 0);
    // Beside an anchor at y 2, the popover's top is held at 0.
    EXPECT_EQ(MoreActionsPanel::popoverOrigin(QRect(900, 2, 26, 26), size, HUDDockPosition::right, area).y(), 0);
    // Near the bottom, y is clamped to 800 - 400 = 400, so the 400-high popover ends at the area's
    // edge.
    EXPECT_EQ(MoreActionsPanel::popoverOrigin(QRect(900, 790, 26, 8), size, HUDDockPosition::left, area).y(), 400);
}

// MARK: the window

class MoreWindow : public MorePanel {
protected:
    void SetUp() override {
        // Removes both keys, so each window test starts from the default frame rate and audio
        // output.
        for (const char* key : {"mirror.audioOutput", "mirror.maxFps"}) UserDefaults::standard().remove(QString::fromLatin1(key));
        ASSERT_TRUE(HUDShortcutManager::setDockPosition(HUDDockPosition::top));
        // Gives the window a phone serial before the controls are built. The bare-window test
        // shows that phone actions do nothing without one.
        window.setDeviceSerial(serial);
        // The last argument supplies an adb path that does not exist.
        controls = new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
        // The registry starts with no makers, so the app launcher counts as absent until
        // registerLauncher adds one.
        controls->more().setWindowRegistry(&windows);
        // Every toast the window asks for is kept in order, so the tests can compare the full
        // list.
        QObject::connect(&window, &MirrorWindowController::toastRequested, [this](const QString& t) { toasts << t; });
        window.resize(360, 720);
        window.move(400, 40);
        window.show();
        // Lets the show take effect before tests read geometry or map points to the screen.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // Closes a popover a test left open.
        if (QWidget* popover = controls->more().morePopover()) popover->close();
    }
    // Call this only while the quick bar exists: quickBar() returns nullptr once it has been
    // deleted.
    QToolButton* more() const { return controls->quickBar()->moreButton(); }
    // Puts an app launcher in this build: `make` makes its view for a phone.
    void registerLauncher(std::function<QWidget*(const QString& phone)> make) {
        // Each request to the registry for an app launcher gets a new window around the view that
        // make builds for request.phone.
        windows.setMaker(WindowKind::appLauncher, [make](const WindowRequest& request) {
            return std::make_shared<WidgetWindow>(make(request.phone));
        });
    }
    // The More popovers on screen.
    static int shownPopovers() {
        // Counts every visible top-level popover by object name, so a second, stacked popover or
        // one left on screen shows up in the count.
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("morePopover") && widget->isVisible()) ++count;
        return count;
    }
    // Every target of the More panel and the hotkeys replaced by one that
    // writes its name down.
    void recordTargets() {
        // A reference, so the assignments below replace the live targets.
        MirrorMoreMenu::Targets& t = controls->more().targets();
        // Records the names given by WindowCommands::name (such as "sendBack"), not the short
        // names of Recorder::names().
        for (WindowCommand command : moreCommands()) t.commands[command] = recorder.note(WindowCommands::name(command));
        // Like note(), this runs onCall before recording, so the close-before-acting check covers
        // frame-rate changes too.
        t.changeFps = [this](int fps) {
            if (recorder.onCall) recorder.onCall();
            recorder.calls << QStringLiteral("changeFps %1").arg(fps);
        };
        // The component is recorded as "-" when absent, so the two launch forms produce different
        // lines.
        t.launchApp = [this](QString package, QString label, std::optional<QString> component) {
            recorder.calls << QStringLiteral("launchApp %1 %2 %3").arg(package, label, component.value_or("-"));
        };
    }

    // Also appears in the fake adb scripts and in the launcher view's object name.
    const QString serial = QStringLiteral("R5CT");
    // Time moves only through advance(), so the chrome-hide delays in these tests are exact.
    ManualClock clock;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    NoActivities activities;
    WindowRegistry windows;
    // Declared after the clock, activities and registry, so those outlive the window when members
    // are destroyed in reverse order.
    MirrorWindowController window{QStringLiteral("Galaxy"), clock, activities};
    // Created in SetUp. Null before then.
    MirrorWindowControls* controls = nullptr;
    QStringList toasts;
};

TEST_F(MoreWindow, TheMoreButtonTogglesOnePopoverAndTheChromeStaysWhileItIsOpen) {
    ASSERT_NE(more(), nullptr);
    ASSERT_TRUE(more()->isEnabled());
    // The first press opens the popover.
    more()->click();
    QWidget* popover = controls->more().morePopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    // The window holds the same widget as the controls report.
    EXPECT_EQ(window.morePopover.data(), popover);
    EXPECT_EQ(popover->width(), 340);
    // The popover's height equals popoverSize() applied to the panel's fitting height, so it lies
    // between 400 and 520.
    EXPECT_EQ(popover->height(), MoreActionsPanel::popoverSize(controls->more().morePanel()->fittingHeight()).height());
    EXPECT_GE(popover->height(), 400);
    EXPECT_LE(popover->height(), 520);
    EXPECT_TRUE(window.chromeRevealed());
    // The chrome does not hide while it is open, however long.
    window.scheduleHideChrome();
    // 10 seconds pass, and the chrome still must not hide.
    clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(window.chromeRevealed());
    // Docked at the top: below the More button.
    const QRect anchor(more()->mapToGlobal(QPoint(0, 0)), more()->size());
    EXPECT_GT(popover->y(), anchor.bottom());

    // Pressing More again closes it; a third press opens a new one.
    more()->click();
    // Lets the close take effect before the popovers are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownPopovers(), 0);
    EXPECT_FALSE(controls->more().morePopover() && controls->more().morePopover()->isVisible());
    // Closed: the chrome hides after its delay.
    clock.advance(std::chrono::seconds(3));
    EXPECT_FALSE(window.chromeRevealed());
    more()->click();
    // A third press opens exactly one popover again.
    EXPECT_EQ(shownPopovers(), 1);
}

TEST_F(MoreWindow, ThePopoverGoesWithItsWindow) {
    // Opens the popover directly, anchored on the More button.
    controls->more().showMoreMenu(more());
    ASSERT_EQ(shownPopovers(), 1);
    // Closing the window hides its popover at once.
    window.close();
    EXPECT_EQ(shownPopovers(), 0);
    // Waits for the window's closed() task to finish before the second case.
    runTask(window.closed());

    // A window destroyed while its popover is open (never closed first).
    auto other = std::make_unique<MirrorWindowController>(QStringLiteral("Other"), clock, activities);
    auto* otherControls = new MirrorWindowControls(*other, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    other->show();
    otherControls->more().showMoreMenu(otherControls->quickBar()->moreButton());
    ASSERT_EQ(shownPopovers(), 1);
    // Destroys the window. Processing events afterwards lets any deferred deletion run before
    // counting.
    other.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownPopovers(), 0);
}

TEST_F(MoreWindow, TheMoreHotkeyOpensThenClosesAndNeverStacksTwo) {
    // The moreMenu hotkey toggles: the first press opens the popover and the second closes it.
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::moreMenu));
    EXPECT_EQ(shownPopovers(), 1);
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::moreMenu));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownPopovers(), 0);
    // Through the window's own hotkey signal too.
    emit window.hotkeyPressed(HotkeyAction::builtin(BuiltinHotkey::moreMenu));
    EXPECT_EQ(shownPopovers(), 1);
    // The bar's options menu item is the same button.
    controls->quickBar()->handleMoreContext();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownPopovers(), 0);
}

TEST_F(MoreWindow, WithoutAQuickBarTheMoreHotkeyDoesNothing) {
    // With the quick bar deleted there is no anchor, so the hotkey must not create a popover.
    delete controls->quickBar();
    ASSERT_EQ(controls->quickBar(), nullptr);
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::moreMenu));
    EXPECT_EQ(controls->more().morePopover(), nullptr);
    EXPECT_EQ(shownPopovers(), 0);
}

TEST_F(MoreWindow, DockedAtASideThePopoverOpensAwayFromTheEdge) {
    for (HUDDockPosition dock : {HUDDockPosition::right, HUDDockPosition::left}) {
        SCOPED_TRACE(HUDDockPositions::rawValue(dock).toStdString());
        ASSERT_TRUE(HUDShortcutManager::setDockPosition(dock));
        // Overrides the window's dock query so it agrees with the saved setting.
        window.dockPosition = [dock] { return dock; };
        QCoreApplication::processEvents();
        // Opens against the button at its current, side-docked place.
        controls->more().showMoreMenu(more());
        QWidget* popover = controls->more().morePopover();
        ASSERT_NE(popover, nullptr);
        const QRect anchor(more()->mapToGlobal(QPoint(0, 0)), more()->size());
        // Docked right, the popover lies left of the button. Docked left, it lies right of it.
        if (dock == HUDDockPosition::right)
            EXPECT_LT(popover->geometry().right(), anchor.left());
        else
            EXPECT_GT(popover->geometry().left(), anchor.right());
        // Closed each round, so the next dock opens a new popover.
        popover->close();
        QCoreApplication::processEvents();
    }
}

TEST_F(MoreWindow, TheSnapshotComesFromTheWindowAndTheSettings) {
    struct Case {
        QVariant fps;
        QVariant audio;
        int shownFps;
        QString audioLabel;
    };
    const Case cases[] = {
        {QVariant(), QVariant(), 60, "Computer"},
        {QVariant(90), QVariant(QStringLiteral("phone")), 90, "Earphones"},
        {QVariant(QStringLiteral("90")), QVariant(QStringLiteral("none")), 60, "Muted"},
        {QVariant(120.0), QVariant(7), 60, "Computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownFps);
        UserDefaults& defaults = UserDefaults::standard();
        // Both keys are removed first, so an earlier case's value cannot leak into this one.
        defaults.remove(QStringLiteral("mirror.maxFps"));
        defaults.remove(QStringLiteral("mirror.audioOutput"));
        // set() reports success, so a failed write stops the case rather than testing the
        // defaults.
        if (c.fps.isValid()) { ASSERT_TRUE(defaults.set(QStringLiteral("mirror.maxFps"), c.fps)); }
        if (c.audio.isValid()) { ASSERT_TRUE(defaults.set(QStringLiteral("mirror.audioOutput"), c.audio)); }
        // The snapshot is read from the settings each time the popover opens.
        controls->more().showMoreMenu(more());
        MoreActionsPanel* panel = controls->more().morePanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->state().currentFps, c.shownFps);
        EXPECT_EQ(panel->audioLabel(), c.audioLabel);
        // Only the frame-rate tile equal to the shown limit is tinted.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(panel->lookOf(20 + i).tint.has_value(), MoreActionsPanel::frameRates[i] == c.shownFps) << i;
        // Closed so the next case opens a new panel with a new snapshot.
        controls->more().morePopover()->close();
        QCoreApplication::processEvents();
    }
    // The window's toggles.
    window.togglePin();
    window.setScreenOff(true);
    controls->more().showMoreMenu(more());
    const State& state = controls->more().morePanel()->state();
    EXPECT_TRUE(state.isPinned);
    EXPECT_TRUE(state.isScreenOff);
    // The remaining flags just have to mirror the window's current values.
    EXPECT_EQ(state.isRecording, window.isRecording());
    EXPECT_EQ(state.isClipboardSyncing, window.isClipboardSyncing());
    EXPECT_EQ(state.isStayOn, window.isStayOn());
    // Index 13 is tile 14, Pin, now filled.
    EXPECT_EQ(controls->more().morePanel()->lookOf(13).symbol, QStringLiteral("pin.fill"));
}

TEST_F(MoreWindow, EveryTileClosesThePopoverBeforeItActs) {
    recordTargets();
    // Tile order with WindowCommands names. The frame-rate tiles record through the changeFps
    // target.
    const QStringList expected{"sendBack",      "sendHome",        "sendRecents",      "openFiles",
                               "popOutCurrentApp", "openDesktop",   "takeScreenshot",   "toggleRecord",
                               "rotateDevice",  "cycleAudioOutput", "toggleScreenOff", "toggleFoldDisplay",
                               "toggleClipboardSync", "togglePin",  "toggleStayOn",     "wake",
                               "toggleGameKeymapper", "switchKeyboardLanguage", "togglePrivacyLock", "ringPhone",
                               "changeFps 30",  "changeFps 60",    "changeFps 90",     "changeFps 120"};
    // Each target notes whether the popover was still open when it ran.
    int actedWhileOpen = 0;
    // Counts every target that ran while a popover was still visible.
    recorder.onCall = [&] {
        if (controls->more().morePopover() && controls->more().morePopover()->isVisible()) ++actedWhileOpen;
    };
    for (int i = 0; i < 24; ++i) {
        // Reopened for each tile, since each click closes the popover.
        controls->more().showMoreMenu(more());
        MoreActionsPanel* panel = controls->more().morePanel();
        ASSERT_NE(panel, nullptr);
        recorder.calls.clear();
        panel->tiles()[i]->click();
        EXPECT_EQ(recorder.calls, QStringList{expected[i]}) << "tile " << i + 1;
        // The popover is gone right after the click returns.
        EXPECT_EQ(shownPopovers(), 0);
        QCoreApplication::processEvents();
    }
    // No target ran while the popover was open, so the popover closes before each action.
    EXPECT_EQ(actedWhileOpen, 0);
    const std::pair<int, const char*> footer[] = {
        {0, "showDialer"}, {1, "openLauncher"}, {2, "openPhotoStream"}, {3, "customize"}};
    // Without a launcher maker, the Apps footer button would be disabled and its click would
    // record nothing.
    registerLauncher([](const QString&) { return new QWidget; });
    for (const auto& [index, name] : footer) {
        controls->more().showMoreMenu(more());
        recorder.calls.clear();
        controls->more().morePanel()->footerButtons()[index]->click();
        EXPECT_EQ(recorder.calls, QStringList{QString::fromLatin1(name)});
        EXPECT_EQ(shownPopovers(), 0);
        QCoreApplication::processEvents();
    }
}

TEST_F(MoreWindow, EveryActionThisBuildHasIsWired) {
    // The real targets are used: recordTargets is not called here.
    controls->more().showMoreMenu(more());
    MoreActionsPanel* panel = controls->more().morePanel();
    ASSERT_NE(panel, nullptr);
    // Ringing waits for a find-my-phone service; there is none here.
    for (int i = 0; i < panel->tiles().size(); ++i)
        EXPECT_EQ(panel->tiles()[i]->isEnabled(), i != 19) << "tile " << i + 1 << " " << panel->lookOf(i).label.toStdString();
    // The photo-drop service and the app launcher are not in this build either.
    const QList<QToolButton*> footer = panel->footerButtons();
    // Index 0 is Call, enabled. Apps (1) and Photo Drop (2) are off. Quick Bar (3) and the edit
    // button are on.
    EXPECT_TRUE(footer[0]->isEnabled());
    EXPECT_FALSE(footer[1]->isEnabled());
    EXPECT_FALSE(footer[2]->isEnabled());
    EXPECT_TRUE(footer[3]->isEnabled());
    EXPECT_TRUE(panel->editButton()->isEnabled());
    // Every hotkey target but ringing and the photo folder, which no hotkey has.
    const MirrorMoreMenu::Targets& t = controls->more().targets();
    for (WindowCommand command : moreCommands()) {
        // These two are skipped, as the comment above says.
        if (command == WindowCommand::ringPhone || command == WindowCommand::openPhotoStream) continue;
        EXPECT_TRUE(controls->more().canPerform(command)) << WindowCommands::name(command).toStdString();
    }
    // The frame-rate and launch targets are set as well.
    EXPECT_TRUE(bool(t.changeFps));
    EXPECT_TRUE(bool(t.launchApp));
}

TEST_F(MoreWindow, TheRealTargetsOfWhatTheWindowAlreadyDoes) {
    // Pin: the tile pins the window, the hotkey unpins it.
    controls->more().showMoreMenu(more());
    // Index 13 is the Pin tile. Pinning sets the window's stays-on-top flag.
    controls->more().morePanel()->tiles()[13]->click();
    EXPECT_TRUE(window.isPinned());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The pin hotkey toggles the same state back off.
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::pin));
    EXPECT_FALSE(window.isPinned());

    // Wake and unlock, forced.
    QList<bool> wakes;
    QObject::connect(&window, &MirrorWindowController::wakeRequested, [&](bool force) { wakes << force; });
    // Pin access made of a reader coroutine that yields no value and a checker coroutine that
    // yields true.
    controls->wakeUnlock().setPinAccess({[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                            [](QString) -> QCoro::Task<bool> { co_return true; }});
    QList<bool> started;
    // Replaces the wake target with one that records whether wake-unlock reports it is waking at
    // the moment the target runs.
    controls->more().targets().commands[WindowCommand::wake] = [&] { started << controls->wakeUnlock().isWaking(); };
    // The unlock hotkey runs the wake target exactly once.
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::unlock));
    EXPECT_EQ(started.size(), 1);

    // The phone's keys, from a hotkey and from a tile.
    MessageLog sent;
    // Control messages now go to the log instead of a phone connection.
    window.eventView().controlSink = sent.sink();
    // The back hotkey, then tile 2 (home), each send a down and an up key message. The first pair
    // comes from the hotkey. The lines are decoded with line().
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::back));
    controls->more().showMoreMenu(more());
    controls->more().morePanel()->tiles()[1]->click();
    EXPECT_EQ(sent.lines(), (QStringList{"key action=down keycode=4 repeat=0 meta=0", "key action=up keycode=4 repeat=0 meta=0",
                                         "key action=down keycode=3 repeat=0 meta=0", "key action=up keycode=3 repeat=0 meta=0"}));

    // Clipboard sync: the tile flips it, the next snapshot shows it.
    const bool syncing = window.isClipboardSyncing();
    controls->more().showMoreMenu(more());
    // Index 12 is tile 13, Clipboard, which is tinted while syncing.
    EXPECT_EQ(controls->more().morePanel()->lookOf(12).tint.has_value(), syncing);
    controls->more().morePanel()->tiles()[12]->click();
    EXPECT_EQ(window.isClipboardSyncing(), !syncing);
    controls->more().showMoreMenu(more());
    // A popover opened after the click shows the new state.
    EXPECT_EQ(controls->more().morePanel()->lookOf(12).tint.has_value(), !syncing);
    controls->more().morePopover()->close();

    // The customiser: one panel, whoever opens it.
    controls->more().showMoreMenu(more());
    // The edit button opens the customiser panel under the id "customize".
    controls->more().morePanel()->editButton()->click();
    QWidget* customizer = window.panelWindow(QStringLiteral("customize"));
    ASSERT_NE(customizer, nullptr);
    EXPECT_EQ(customizer->windowTitle(), QStringLiteral("Customize Quick Bar"));
    EXPECT_EQ(customizer->size(), QSize(440, 520));
    EXPECT_NE(customizer->findChild<HUDShortcutPickerSheet*>(), nullptr);
    // The bar's customise entry returns the same panel, since panels are kept one per id.
    controls->quickBar()->handleCustomizeContext();
    EXPECT_EQ(window.panelWindow(QStringLiteral("customize")), customizer);
}

TEST_F(MoreWindow, ThePrivacyTileAndHotkeyToggleTheLockAndTheTileFollowsIt) {
    ProximityPrivacyManager& lock = privacy;
    ASSERT_FALSE(lock.isPrivacyLocked());
    // Removes the stored preference so it has its default for this test.
    UserDefaults::standard().remove(PrivacyPreferences::requireTouchID);
    controls->more().showMoreMenu(more());
    EXPECT_EQ(controls->more().morePanel()->lookOf(18).label, QStringLiteral("Privacy Lock"));
    // Index 18 is the Privacy Lock tile. The click locks, shows one toast and closes the popover.
    controls->more().morePanel()->tiles()[18]->click();
    EXPECT_TRUE(lock.isPrivacyLocked());
    EXPECT_EQ(toasts, QStringList{"🔒 Privacy Shield engaged"});
    EXPECT_EQ(shownPopovers(), 0);

    // Opened while locked it offers to unlock, and follows the lock while open.
    controls->more().showMoreMenu(more());
    EXPECT_EQ(controls->more().morePanel()->lookOf(18).label, QStringLiteral("Unlock Shield"));
    EXPECT_EQ(controls->more().morePanel()->lookOf(18).tint, tint("orange"));
    // Unlocked while the popover is open: the tile must follow without the popover being reopened.
    lock.disengagePrivacyLock();
    EXPECT_EQ(controls->more().morePanel()->lookOf(18).label, QStringLiteral("Privacy Lock"));
    controls->more().morePopover()->close();

    // The shortcut locks, and asks to unlock once locked.
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::privacyLock));
    EXPECT_TRUE(lock.isPrivacyLocked());
    // The second press unlocks, but not within the call. The loop processes events until the lock
    // is off.
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::privacyLock));
    EXPECT_TRUE(processEventsUntil([&] { return !lock.isPrivacyLocked(); }));
    // Two "engaged" toasts in all: one from the tile, one from the first hotkey press.
    EXPECT_EQ(toasts.count(QStringLiteral("🔒 Privacy Shield engaged")), 2);
    // Leaves the shared lock unlocked if the wait timed out.
    if (lock.isPrivacyLocked()) lock.disengagePrivacyLock();
}

TEST_F(MoreWindow, EachHotkeyRunsItsActionAndThePhoneOnesNeedASerial) {
    recordTargets();
    using B = BuiltinHotkey;
    // 16 builtin hotkeys, each with the command name it must run.
    const std::pair<B, const char*> table[] = {
        {B::switchLanguage, "switchKeyboardLanguage"}, {B::home, "sendHome"},
        {B::back, "sendBack"},                         {B::recents, "sendRecents"},
        {B::hideScreen, "toggleScreenOff"},            {B::unlock, "wake"},
        {B::stayAwake, "toggleStayOn"},                {B::switchDisplay, "toggleFoldDisplay"},
        {B::notifications, "expandNotifications"},     {B::quickSettings, "expandSettings"},
        {B::pin, "togglePin"},                         {B::popOut, "popOutCurrentApp"},
        {B::dex, "openDesktop"},                       {B::camera, "openCamera"},
        {B::privacyLock, "togglePrivacyLock"},         {B::quickDialer, "showDialer"},
    };
    // One more builtin exists, moreMenu. A new builtin missing from this table makes the counts
    // differ.
    ASSERT_EQ(std::size(table) + 1, size_t(BuiltinHotkeys::allCases().size())) << "moreMenu has its own tests";
    for (const auto& [hotkey, name] : table) {
        recorder.calls.clear();
        controls->more().perform(HotkeyAction::builtin(hotkey));
        EXPECT_EQ(recorder.calls, QStringList{QString::fromLatin1(name)}) << name;
    }
    recorder.calls.clear();
    controls->more().perform(HotkeyAction::launchApp(QStringLiteral("com.samsung.notes"), QStringLiteral("Notes"),
                                              QStringLiteral("com.samsung.notes/.Main")));
    // A launch without a component records "-".
    controls->more().perform(HotkeyAction::launchApp(QStringLiteral("org.chat"), QStringLiteral("Chat")));
    // openLauncher records its own name through the commands table.
    controls->more().perform(HotkeyAction::openLauncher());
    EXPECT_EQ(recorder.calls, (QStringList{"launchApp com.samsung.notes Notes com.samsung.notes/.Main",
                                           "launchApp org.chat Chat -", "openLauncher"}));

    // Before the coordinator has named the phone, the phone's own screens
    // and launches do nothing; the rest still run.
    MirrorWindowController bare(QStringLiteral("Galaxy"), clock, activities);
    auto* bareControls = new MirrorWindowControls(bare, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    // recordTargets writes into controls, so the pointers are swapped to aim it at the bare
    // window's targets, then swapped back.
    std::swap(controls, bareControls);
    recordTargets();
    std::swap(controls, bareControls);
    recorder.calls.clear();
    for (const auto& [hotkey, name] : table) bareControls->more().perform(HotkeyAction::builtin(hotkey));
    bareControls->more().perform(HotkeyAction::launchApp(QStringLiteral("org.chat"), QStringLiteral("Chat")));
    bareControls->more().perform(HotkeyAction::openLauncher());
    // The actions that need a phone serial: none of them may run on the bare window.
    for (const char* needsPhone : {"toggleFoldDisplay", "expandNotifications", "expandSettings", "openDesktop",
                                   "openCamera", "openLauncher", "launchApp org.chat Chat -"})
        EXPECT_FALSE(recorder.calls.contains(QString::fromLatin1(needsPhone))) << needsPhone;
    // Actions that need no phone still run.
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("sendHome")));
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("togglePin")));
}

TEST_F(MoreWindow, AnAppLaunchedFromAHotkeySaysWhetherItOpened) {
    FakeAdbServer server;
    // The controls now talk to the fake server instead of a real adb server.
    controls->setAdbClient(std::make_unique<ADBClient>(ADBClient::Config{server.host(), server.port()}));
    using Script = FakeAdbServer::Script;
    // The server answers only this exact shell command, with the component quoted.
    server.addScript(Script::shell(serial, QStringLiteral("am start -n 'com.samsung.notes/.Main'"),
                                   "Starting: Intent { cmp=com.samsung.notes/.Main }\n"));
    // runTask waits for the launch to finish, so the toast is already there.
    runTask(controls->more().launchAppAsync(QStringLiteral("com.samsung.notes"), QStringLiteral("Notes"),
                                     QStringLiteral("com.samsung.notes/.Main")));
    // No launcher activity for the package at all.
    for (const char* command : {"monkey -p 'org.chat' -c android.intent.category.LAUNCHER 1", "monkey -p 'org.chat' 1"})
        server.addScript(Script::shell(serial, QString::fromLatin1(command), "** No activities found to run, monkey aborted.\n"));
    runTask(controls->more().launchAppAsync(QStringLiteral("org.chat"), QStringLiteral("Chat"), std::nullopt));
    // A package name the shell must never see is refused before the phone.
    runTask(controls->more().launchAppAsync(QStringLiteral("x; reboot"), QStringLiteral("Bad"), std::nullopt));
    // One toast per launch: a success for Notes and a failure for each of the other two.
    EXPECT_EQ(toasts, (QStringList{"🚀 Notes", "Couldn't launch Chat", "Couldn't launch Bad"}));
    // Every scripted command was used, and no unscripted one arrived.
    EXPECT_EQ(server.pendingScripts(), 0);
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MoreWindow, PanelsAreOnePerIdCentredAndReplacedOnceClosedByHand) {
    int made = 0;
    // Counts only the views made for a named phone.
    registerLauncher([&](const QString& phone) {
        if (!phone.isEmpty()) ++made;
        auto* view = new QWidget;
        view->setObjectName(QStringLiteral("launcher for ") + phone);
        return view;
    });
    // From the hotkey, then from the More panel: one window brought forward.
    controls->more().perform(HotkeyAction::openLauncher());
    QWidget* launcher = window.panelWindow(QStringLiteral("launcher"));
    ASSERT_NE(launcher, nullptr);
    EXPECT_TRUE(launcher->isVisible());
    EXPECT_EQ(launcher->windowTitle(), QStringLiteral("Launch App"));
    // Panels take the title and size their caller passes in.
    EXPECT_EQ(launcher->size(), QSize(560, 480));
    // The view was made for the window's serial, R5CT.
    EXPECT_NE(launcher->findChild<QWidget*>(QStringLiteral("launcher for R5CT")), nullptr);
    const QRect area = window.screen()->availableGeometry();
    // Centred on the screen's available area, to within one pixel in each direction.
    EXPECT_LE(std::abs(launcher->frameGeometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(launcher->frameGeometry().center().y() - area.center().y()), 1);
    controls->more().showMoreMenu(more());
    ASSERT_TRUE(controls->more().morePanel()->footerButtons()[1]->isEnabled());
    // The second request, from the More panel, must bring forward the same window.
    controls->more().morePanel()->footerButtons()[1]->click();
    EXPECT_EQ(window.panelWindow(QStringLiteral("launcher")), launcher);
    // made stays at 1, so no new view was built.
    EXPECT_EQ(made, 1);
    // The program's menu reaches the same window through presentPanel.
    window.presentPanel(QStringLiteral("launcher"), QStringLiteral("Launch App"), QSize(560, 480), new QWidget);
    EXPECT_EQ(window.panelWindow(QStringLiteral("launcher")), launcher);

    // Closed with its title-bar button: kept, hidden, and replaced next time.
    launcher->close();
    EXPECT_EQ(window.panelWindow(QStringLiteral("launcher")), launcher);
    // A hidden panel is replaced on the next request, building a second view.
    controls->more().presentLauncher();
    QWidget* second = window.panelWindow(QStringLiteral("launcher"));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, launcher);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(made, 2);

    // The close action the content is handed closes and forgets it.
    std::function<void()> closeIt;
    // This overload hands the content a close action while building it.
    window.presentPanel(QStringLiteral("other"), QStringLiteral("Other"), QSize(200, 100),
                        [&](const std::function<void()>& close) {
                            closeIt = close;
                            return new QWidget;
                        });
    // A QPointer becomes null if the widget is deleted.
    QPointer<QWidget> other = window.panelWindow(QStringLiteral("other"));
    ASSERT_TRUE(other);
    // Calling it closes the panel and removes the id.
    closeIt();
    EXPECT_EQ(window.panelWindow(QStringLiteral("other")), nullptr);
    // The old panel is either deleted or hidden.
    EXPECT_FALSE(other && other->isVisible());
    // A stale close action leaves a newer panel of the same id alone.
    window.presentPanel(QStringLiteral("other"), QStringLiteral("Other"), QSize(200, 100),
                        [](const std::function<void()>&) { return new QWidget; });
    QWidget* newer = window.panelWindow(QStringLiteral("other"));
    // The old close action now does nothing to the newer panel under the same id.
    closeIt();
    EXPECT_EQ(window.panelWindow(QStringLiteral("other")), newer);
    EXPECT_TRUE(newer->isVisible());
}

TEST_F(MoreWindow, WithoutAnAppLauncherItsControlsAreOffAndSaySo) {
    controls->more().showMoreMenu(more());
    // Index 1 is Apps, with no launcher maker registered.
    QToolButton* apps = controls->more().morePanel()->footerButtons()[1];
    EXPECT_FALSE(apps->isEnabled());
    EXPECT_EQ(apps->toolTip(), QStringLiteral("Not available in this build"));
    controls->more().morePopover()->close();
    // The hotkey opens no panel and shows a toast instead.
    controls->more().perform(HotkeyAction::openLauncher());
    EXPECT_EQ(window.panelWindow(QStringLiteral("launcher")), nullptr);
    EXPECT_EQ(toasts, QStringList{"The app launcher is not available in this build"});
}

// Two labels that differ in no more than two letters, both long enough to
// be words rather than short names ("Aufnahme" and "Aufnehmen").
bool formsOfOneWord(const QString& a, const QString& b) {
    // Equal labels always match. A label shorter than six characters matches only an identical
    // one, so "FPS30" and "FPS60" never count as forms of one word.
    if (a == b || a.size() < 6 || b.size() < 6) return a == b;
    // Edit distance computed row by row, keeping only the previous row and the current one.
    QList<int> previous(b.size() + 1), current(b.size() + 1);
    // The row for an empty a: turning it into the first j letters of b costs j insertions.
    for (int j = 0; j <= b.size(); ++j) previous[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1)});
        // After the swap, previous holds the row just computed.
        std::swap(previous, current);
    }
    // Two edits at most. "Aufnahme" against "Aufnehmen" needs one substitution (a to e) and one
    // insertion (n), so it returns true.
    return previous[b.size()] <= 2;
}

} // namespace
TEST_F(MorePanel, EveryLanguageShowsThePanelInItsOwnWords) {
    // Runs each language for which a translation table exists.
    for (const QString& code : test::translatedLanguages()) {
        // Loads the table for this language code from the resources' Languages folder.
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ASSERT_TRUE(language.hasTable()) << code.toStdString();
        MoreActionsPanel panel(State(), recorder.all(), {});
        // No text shown in the panel may still be left untranslated.
        EXPECT_EQ(test::untranslatedTexts(panel, language.table()), QStringList()) << code.toStdString();
        // Every tile in both of its states.
        for (const bool on : {false, true}) {
            State state;
            // Flags that change a tile's label, so both labels of each such tile are checked.
            state.isRecording = state.isScreenOff = state.isForcedOpen = state.isStayOn = on;
            for (const Look& look : MoreActionsPanel::tileLooks(state, on, on, on)) {
                const auto translation = language.table().constFind(look.label);
                // A label that is a key in the table with a different translation was shown in
                // English.
                EXPECT_FALSE(translation != language.table().constEnd() && *translation != look.label)
                    << code.toStdString() << ": " << look.label.toStdString();
            }
        }
        // The first tile's label must be exactly the table's translation of "Back", so the labels
        // are read through this table.
        EXPECT_EQ(MoreActionsPanel::tileLooks(State(), false, false, false).first().label,
                  language.table().value(QStringLiteral("Back")))
            << code.toStdString();
        // Tiles side by side are told apart at a glance: no two labels are
        // forms of one word ("Aufnahme" beside "Aufnehmen").
        for (const bool on : {false, true}) {
            State state;
            state.isRecording = state.isScreenOff = state.isForcedOpen = state.isStayOn = on;
            const auto looks = MoreActionsPanel::tileLooks(state, on, on, on);
            for (qsizetype i = 0; i < looks.size(); ++i)
                for (qsizetype j = i + 1; j < looks.size(); ++j)
                    // The frame-rate tiles share their label and differ by their number.
                    EXPECT_FALSE(formsOfOneWord(looks[i].label + looks[i].text, looks[j].label + looks[j].text))
                        << code.toStdString() << ": " << looks[i].label.toStdString() << " / " << looks[j].label.toStdString();
        }
        // Shown, every tile's label and every line is whole.
        for (const bool on : {false, true}) {
            State state;
            state.isRecording = state.isScreenOff = state.isForcedOpen = state.isStayOn = on;
            // Built with the same flags, then shown and laid out before it is checked.
            MoreActionsPanel shown(state, recorder.all(), {});
            shown.show();
            QApplication::processEvents();
            // Lists each tile label or line of text that appears cut off on screen.
            const QStringList faults = test::faultsOnScreen(shown);
            EXPECT_EQ(faults, QStringList()) << code.toStdString() << ": " << faults.join(QStringLiteral("\n")).toStdString();
        }
    }
}

} // namespace veltrane::test
