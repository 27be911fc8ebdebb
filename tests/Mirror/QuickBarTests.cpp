// The Quick Bar on its own (its own settings store per test) and as the
// window's controls attach it.
#include "NoActivities.h"
#include "TestSupport/ShownTexts.h"

#include "SharedModels/Clock.h"
#include "Shortcuts/ShortcutSettings.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::test {
namespace {

using A = HUDShortcutAction;

// The default tint; buttons in their ordinary state compare equal to it.
QColor white() { return QColor(Qt::white); }

// Every handler set; each call is written down by name (with its anchor).
struct Calls {
    // Names of the commands performed, in call order.
    QStringList names;
    // Anchors passed with commands that open a popover; only the dialer and More are recorded
    // here.
    QList<QWidget*> anchors;

    // The bar's commands under the names they are written down by.
    static const std::map<WindowCommand, const char*>& commandNames() {
        using C = WindowCommand;
        // Built once on first use; canPerform accepts exactly the commands in this table.
        static const std::map<WindowCommand, const char*> table{
            {C::sendBack, "back"},
            {C::sendHome, "home"},
            {C::sendRecents, "recents"},
            {C::cycleAudioOutput, "audio"},
            {C::toggleScreenOff, "screenOff"},
            {C::toggleFoldDisplay, "fold"},
            {C::expandNotifications, "notifications"},
            {C::expandSettings, "quickSettings"},
            {C::takeScreenshot, "screenshot"},
            {C::toggleRecord, "record"},
            {C::popUpCurrentApp, "popUp"},
            {C::openDesktop, "dex"},
            {C::openCamera, "camera"},
            {C::openFiles, "files"},
            {C::rotateDevice, "rotate"},
            {C::toggleClipboardSync, "clipboard"},
            {C::switchKeyboardLanguage, "switchLanguage"},
            {C::toggleGameKeymapper, "gamingMode"},
            {C::togglePrivacyLock, "privacyLock"},
            {C::ringPhone, "ringPhone"},
            {C::showDialer, "phoneCall"},
            {C::disconnectPhone, "disconnect"},
            {C::showMoreMenu, "more"},
            {C::customize, "customize"},
        };
        return table;
    }

    // canPerform answers true for every command in the table; perform records the command's name
    // and, for the dialer and More only, its anchor widget.
    MirrorOverlayBar::Handlers handlers() {
        MirrorOverlayBar::Handlers h;
        h.canPerform = [](WindowCommand command) { return commandNames().count(command) > 0; };
        h.perform = [this](WindowCommand command, QWidget* anchor) {
            names << QString::fromLatin1(commandNames().at(command));
            // The dialer and the More popover open by their buttons.
            if (command == WindowCommand::showDialer || command == WindowCommand::showMoreMenu) anchors << anchor;
        };
        return h;
    }
};

// A mirror window with its controls, which attach the Quick Bar to it.
struct WindowWithBar {
    ManualClock clock;
    ProximityPrivacyManager privacy;
    // The keymap store starts from the shortcut defaults.
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    NoActivities activities;
    MirrorWindowController window{QStringLiteral("Pixel"), clock, activities};
    // The adb path provider returns a path that does not exist.
    MirrorWindowControls* controls =
        new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    // The bar the controls made and attached to the window.
    MirrorOverlayBar* bar = controls->quickBar();
};

// Helpers read the bar through its buttons' object names, each being the raw value of its action,
// with "more" for the More button.
class QuickBar : public ShortcutSettingsTest {
protected:
    // Stores the list and lets the queued rebuild run.
    static void store(const QList<A>& actions) {
        // The save must succeed, or the rest of the test would check an old list.
        ASSERT_TRUE(HUDShortcutManager::saveActions(actions));
        QCoreApplication::processEvents();
    }
    // Object names in bar order, More included as the last one.
    static QStringList names(const MirrorOverlayBar& bar) {
        QStringList result;
        for (QToolButton* button : bar.buttons()) result << button->objectName();
        return result;
    }
    // The names a stored list should give, before "more" is added.
    static QStringList rawNames(const QList<A>& actions) {
        QStringList result;
        for (A action : actions) result << HUDShortcutActions::rawValue(action);
        return result;
    }
    // Returns nullptr when the action has no button on the bar.
    static QToolButton* find(const MirrorOverlayBar& bar, A action) {
        for (QToolButton* button : bar.buttons())
            if (button->objectName() == HUDShortcutActions::rawValue(action)) return button;
        return nullptr;
    }

    Calls calls;
};

// Spacing shrinks from 3 to 2 as the count grows, at a point that depends on the dock: 9 → 3 and
// 10 → 2 at the top, 12 → 3 and 13 → 2 on the left, 12 → 3 and 16 → 2 on the right.
TEST_F(QuickBar, ButtonsFollowTheListWithMoreLastAndSpacingByDockAndCount) {
    MirrorOverlayBar bar(calls.handlers());
    const QList<A> all = HUDShortcutActions::allCases();
    struct Case {
        HUDDockPosition position;
        int count;
        int spacing;
    };
    const Case cases[] = {{HUDDockPosition::top, 9, 3},   {HUDDockPosition::top, 10, 2},
                          {HUDDockPosition::left, 12, 3}, {HUDDockPosition::left, 13, 2},
                          {HUDDockPosition::right, 12, 3}, {HUDDockPosition::right, 16, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << HUDDockPositions::rawValue(c.position).toStdString() << " " << c.count);
        ASSERT_TRUE(HUDShortcutManager::setDockPosition(c.position));
        // rotate and audioOutput are in every stored list: take a prefix
        // that holds them.
        QList<A> list{A::rotate, A::audioOutput};
        // The list is filled with the other actions in allCases order until it reaches the count;
        // for 9 that is rotate, audioOutput and the first seven others.
        for (A action : all)
            if (list.size() < c.count && !list.contains(action)) list << action;
        // Saving and letting the queued rebuild run puts the new list on the bar before the
        // checks.
        store(list);
        QStringList expected = rawNames(list);
        expected << QStringLiteral("more");
        EXPECT_EQ(names(bar), expected);
        EXPECT_EQ(bar.buttons().last(), bar.moreButton());
        EXPECT_EQ(bar.stack()->spacing(), c.spacing);
        // Left and right docks are vertical: a column laid out top to bottom, 34 px wide and
        // taller than wide; the top dock is a 34 px high row.
        const bool vertical = c.position != HUDDockPosition::top;
        EXPECT_EQ(bar.stack()->direction(), vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        if (vertical) {
            EXPECT_EQ(bar.minimumWidth(), 34);
            EXPECT_EQ(bar.maximumWidth(), 34);
            EXPECT_GT(bar.sizeHint().height(), bar.sizeHint().width());
        } else {
            EXPECT_EQ(bar.minimumHeight(), 34);
            EXPECT_EQ(bar.maximumHeight(), 34);
            EXPECT_GT(bar.sizeHint().width(), bar.sizeHint().height());
        }
        // Every button, More included, is 26 px high whatever the dock.
        for (QToolButton* button : bar.buttons()) EXPECT_EQ(button->height(), 26) << button->objectName().toStdString();
    }
}

// Each button must call perform exactly once with its own command name; the More button is checked
// after the loop.
TEST_F(QuickBar, EveryButtonCallsItsOwnHandlerOnceWithTheRightAnchor) {
    MirrorOverlayBar bar(calls.handlers());
    const QList<A> all = HUDShortcutActions::allCases();
    const QMap<A, QString> expected{
        {A::back, "back"},         {A::home, "home"},
        {A::recents, "recents"},   {A::audioOutput, "audio"},
        {A::popUp, "popUp"},       {A::dex, "dex"},
        {A::camera, "camera"},     {A::files, "files"},
        {A::screenshot, "screenshot"}, {A::record, "record"},
        {A::rotate, "rotate"},     {A::hideScreen, "screenOff"},
        {A::switchDisplay, "fold"}, {A::notifications, "notifications"},
        {A::quickSettings, "quickSettings"}, {A::clipboard, "clipboard"},
        {A::switchLanguage, "switchLanguage"}, {A::gamingMode, "gamingMode"},
        {A::privacyLock, "privacyLock"}, {A::ringPhone, "ringPhone"},
        {A::phoneCall, "phoneCall"}, {A::disconnect, "disconnect"}};
    // The table must name every action, so none can go untested.
    ASSERT_EQ(expected.size(), all.size());
    // At most 16 at a time: the table in two halves.
    const QList<QList<A>> halves{all.mid(0, 11), all.mid(11)};
    // half is a copy, so adding rotate and audioOutput when missing leaves halves as it was; each
    // list stays at 13 or fewer, under the 16 limit.
    for (QList<A> half : halves) {
        if (!half.contains(A::rotate)) half << A::rotate;
        if (!half.contains(A::audioOutput)) half << A::audioOutput;
        store(half);
        for (A action : half) {
            SCOPED_TRACE(HUDShortcutActions::rawValue(action).toStdString());
            QToolButton* button = find(bar, action);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isEnabled());
            // Cleared before each click, so each click's record is checked on its own.
            calls.names.clear();
            calls.anchors.clear();
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(calls.names, QStringList{expected.value(action)});
            // Among the table's buttons only the dialer passes its button as the anchor.
            if (action == A::phoneCall) EXPECT_EQ(calls.anchors, QList<QWidget*>{button});
            else EXPECT_TRUE(calls.anchors.isEmpty());
        }
    }
    calls.names.clear();
    calls.anchors.clear();
    // More records "more" and passes itself as the anchor.
    QTest::mouseClick(bar.moreButton(), Qt::LeftButton);
    EXPECT_EQ(calls.names, QStringList{QStringLiteral("more")});
    EXPECT_EQ(calls.anchors, QList<QWidget*>{bar.moreButton()});
}

// look() is static: it gives the symbol, tint and tooltip of an action for an audio mode and three
// flags, here all false.
TEST_F(QuickBar, LooksAndTooltipsOfTheTable) {
    struct Case {
        A action;
        const char* symbol;
        QColor tint;
    };
    const Case cases[] = {
        {A::back, "chevron.backward", white()},
        {A::popUp, "arrow.up.right.square", MirrorOverlayBar::tint("teal")},
        {A::camera, "video.fill", MirrorOverlayBar::tint("indigo")},
        {A::files, "folder", white()},
        {A::record, "record.circle", white()},
        {A::hideScreen, "eye", white()},
        {A::switchDisplay, "rectangle.2.swap", white()},
        {A::switchLanguage, "globe", MirrorOverlayBar::tint("cyan")},
        {A::gamingMode, "gamecontroller.fill", white()},
        {A::privacyLock, "lock.shield.fill", MirrorOverlayBar::tint("purple")},
        {A::ringPhone, "bell.and.waves.left.and.right.fill", MirrorOverlayBar::tint("orange")},
        {A::phoneCall, "phone.fill", MirrorOverlayBar::tint("green")},
        {A::disconnect, "eject.circle", MirrorOverlayBar::tint("red")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HUDShortcutActions::rawValue(c.action).toStdString());
        // Mode "mac" and all three flags false: the base look of each action.
        const auto look = MirrorOverlayBar::look(c.action, QStringLiteral("mac"), false, false, false);
        EXPECT_EQ(look.symbol, QLatin1String(c.symbol));
        EXPECT_EQ(look.tint, c.tint);
        EXPECT_TRUE(look.toolTip.startsWith(HUDShortcutActions::title(c.action)));
    }
    // The title alone; fixed tails; the gaming mode's fixed hint.
    for (A action : {A::files, A::screenshot, A::record, A::rotate, A::clipboard, A::ringPhone, A::phoneCall,
                     A::disconnect})
        EXPECT_EQ(MirrorOverlayBar::look(action, {}, false, false, false).toolTip, HUDShortcutActions::title(action));
    EXPECT_EQ(MirrorOverlayBar::look(A::gamingMode, {}, false, false, false).toolTip,
              HUDShortcutActions::title(A::gamingMode) + QStringLiteral(" (Ctrl+G)"));
    EXPECT_TRUE(MirrorOverlayBar::look(A::popUp, {}, false, false, false)
                    .toolTip.endsWith(QStringLiteral(" · Pop out current app into a computer window")));
    EXPECT_TRUE(MirrorOverlayBar::look(A::dex, {}, false, false, false)
                    .toolTip.endsWith(QStringLiteral(" · Samsung DeX desktop mode")));
    // A bound hotkey shows in the tooltip; an unbound one leaves nothing.
    const QString backHint = HUDShortcutActions::shortcutHint(A::back);
    EXPECT_EQ(MirrorOverlayBar::look(A::back, {}, false, false, false).toolTip,
              HUDShortcutActions::title(A::back) + (backHint.isEmpty() ? QString() : " (" + backHint + ")"));
    // Once the back hotkey is cleared, the tooltip drops its hint and is the title alone.
    ASSERT_TRUE(HotkeyStore::clear(HotkeyAction::builtin(BuiltinHotkey::back)));
    EXPECT_EQ(MirrorOverlayBar::look(A::back, {}, false, false, false).toolTip, HUDShortcutActions::title(A::back));

    // The More button's hint comes from the More-menu hotkey.
    const QString more = MirrorOverlayBar::moreToolTip();
    EXPECT_TRUE(more.startsWith(QStringLiteral("More Options")));
    EXPECT_TRUE(more.endsWith(QStringLiteral(" · Right-click Quick Bar to change dock position or edit")));
    ASSERT_TRUE(HotkeyStore::clear(HotkeyAction::builtin(BuiltinHotkey::moreMenu)));
    EXPECT_EQ(MirrorOverlayBar::moreToolTip(),
              QStringLiteral("More Options · Right-click Quick Bar to change dock position or edit"));

    struct Audio {
        const char* mode;
        const char* symbol;
        QColor tint;
        const char* toolTip;
    };
    // Only "mac", "phone" and "none" are read as modes; any other value, such as "Mac" in another
    // case or the empty string, shows the muted look.
    const Audio audio[] = {
        {"mac", "speaker.wave.2.fill", white(), "Sound: Computer Speakers · Click for Phone / Earphones"},
        {"phone", "headphones", MirrorOverlayBar::tint("green"), "Sound: Phone / Earphones · Click to Mute"},
        {"none", "speaker.slash.fill", MirrorOverlayBar::tint("orange"), "Sound: Muted · Click for Computer Speakers"},
        {"Mac", "speaker.slash.fill", MirrorOverlayBar::tint("orange"), "Sound: Muted · Click for Computer Speakers"},
        {"", "speaker.slash.fill", MirrorOverlayBar::tint("orange"), "Sound: Muted · Click for Computer Speakers"},
    };
    MirrorOverlayBar bar(calls.handlers());
    // Stored so the bar has an audio button to restyle.
    store({A::rotate, A::audioOutput});
    for (const Audio& a : audio) {
        SCOPED_TRACE(a.mode);
        bar.updateAudioOutput(QString::fromUtf8(a.mode));
        // lookOf reads the look back from a built button.
        const auto look = MirrorOverlayBar::lookOf(bar.audioButton());
        EXPECT_EQ(look.symbol, QLatin1String(a.symbol));
        EXPECT_EQ(look.tint, a.tint);
        EXPECT_EQ(look.toolTip, QString::fromUtf8(a.toolTip));
        // Every mode must give a real icon, not an empty one.
        EXPECT_FALSE(bar.audioButton()->icon().isNull());
    }
}

// The bar keeps these states itself, so buttons built later still show them.
TEST_F(QuickBar, StatesOutliveRebuildsAndShowOnButtonsAddedLater) {
    MirrorOverlayBar bar(calls.handlers());
    store({A::rotate, A::audioOutput});
    EXPECT_EQ(bar.screenOffButton(), nullptr);
    EXPECT_EQ(bar.recordButton(), nullptr);
    EXPECT_EQ(bar.foldButton(), nullptr);
    // Reported while the buttons are not on the bar.
    bar.updateScreenOff(true);
    bar.updateRecording(true);
    bar.updateOpenMode(true);
    bar.updateAudioOutput(QStringLiteral("phone"));
    // The rebuild adds the three buttons, and each picks up the state reported before it existed.
    store({A::rotate, A::audioOutput, A::hideScreen, A::record, A::switchDisplay});
    ASSERT_NE(bar.screenOffButton(), nullptr);
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.screenOffButton()).symbol, QStringLiteral("eye.slash.fill"));
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.screenOffButton()).tint, MirrorOverlayBar::tint("yellow"));
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.recordButton()).symbol, QStringLiteral("stop.circle.fill"));
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.recordButton()).tint, MirrorOverlayBar::tint("red"));
    // An open fold shows as a green tint on the fold button.
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.foldButton()).tint, MirrorOverlayBar::tint("green"));
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.audioButton()).symbol, QStringLiteral("headphones"));

    // Updates restyle in place: image and tint only, the tooltip stays.
    const QString screenTip = bar.screenOffButton()->toolTip();
    bar.updateRecording(false);
    bar.updateScreenOff(false);
    bar.updateOpenMode(false);
    // The record button's tooltip is still just its title after restyling.
    EXPECT_EQ(bar.recordButton()->toolTip(), HUDShortcutActions::title(A::record));
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.recordButton()).symbol, QStringLiteral("record.circle"));
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.recordButton()).tint, white());
    EXPECT_EQ(bar.screenOffButton()->toolTip(), screenTip);
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.screenOffButton()).symbol, QStringLiteral("eye"));
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.screenOffButton()).tint, white());
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar.foldButton()).tint, white());
    // The bar's own copies of the states follow the updates as well.
    EXPECT_FALSE(bar.isRecordingCurrent());
    EXPECT_FALSE(bar.isScreenOffCurrent());
    EXPECT_FALSE(bar.isFoldOpenCurrent());
}

// The gaming mode tint is read from the keymap store only when buttons are built.
TEST_F(QuickBar, GamingModeTintChangesOnlyThroughARebuild) {
    GameKeymapStore keymap(defaults_);
    MirrorOverlayBar::Handlers handlers = calls.handlers();
    // The bar reads gaming mode state through this pointer; the store must outlive the bar, as it
    // does here.
    handlers.keymaps = &keymap;
    MirrorOverlayBar bar(handlers);
    store({A::rotate, A::audioOutput, A::gamingMode});
    EXPECT_EQ(MirrorOverlayBar::lookOf(find(bar, A::gamingMode)).tint, white());
    keymap.setIsEnabled(true);
    // Enabling the keymap alone leaves the built button white.
    EXPECT_EQ(MirrorOverlayBar::lookOf(find(bar, A::gamingMode)).tint, white());
    bar.rebuildButtons();
    EXPECT_EQ(MirrorOverlayBar::lookOf(find(bar, A::gamingMode)).tint, MirrorOverlayBar::tint("green"));
    keymap.setIsEnabled(false);
    bar.rebuildButtons();
    EXPECT_EQ(MirrorOverlayBar::lookOf(find(bar, A::gamingMode)).tint, white());
}

TEST_F(QuickBar, AButtonWithoutItsHandlerIsDisabledAndSaysSo) {
    MirrorOverlayBar::Handlers handlers;
    int screenshots = 0;
    // Only screenshot can be performed; every other command, showMoreMenu included, is refused.
    handlers.canPerform = [](WindowCommand command) { return command == WindowCommand::takeScreenshot; };
    handlers.perform = [&](WindowCommand command, QWidget*) {
        if (command == WindowCommand::takeScreenshot) ++screenshots;
    };
    MirrorOverlayBar bar(handlers);
    store({A::rotate, A::audioOutput, A::screenshot, A::phoneCall});
    // A button whose command cannot be performed is disabled, and its tooltip ends with the same
    // suffix.
    for (A action : {A::rotate, A::audioOutput, A::phoneCall}) {
        QToolButton* button = find(bar, action);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(button->toolTip().endsWith(QStringLiteral(" · Not available in this window")))
            << button->toolTip().toStdString();
    }
    // More is disabled as well, since showMoreMenu is refused.
    EXPECT_FALSE(bar.moreButton()->isEnabled());
    EXPECT_TRUE(find(bar, A::screenshot)->isEnabled());
    // The one enabled button still reaches perform exactly once.
    QTest::mouseClick(find(bar, A::screenshot), Qt::LeftButton);
    EXPECT_EQ(screenshots, 1);
    // The audio button keeps saying so across mode changes.
    bar.updateAudioOutput(QStringLiteral("phone"));
    EXPECT_TRUE(bar.audioButton()->toolTip().startsWith(QStringLiteral("Sound: Phone / Earphones")));
    EXPECT_TRUE(bar.audioButton()->toolTip().endsWith(QStringLiteral(" · Not available in this window")));
    // The menu's customise and More items are off too, and do nothing.
    std::unique_ptr<QMenu> menu(bar.makeOptionsMenu());
    // Item 7 is customise and item 10 is More, by the menu order checked in the next test.
    EXPECT_FALSE(menu->actions().at(7)->isEnabled());
    EXPECT_FALSE(menu->actions().at(10)->isEnabled());
    bar.handleMoreContext();
    bar.handleCustomizeContext();
}

TEST_F(QuickBar, OptionsMenuItemsChecksAndWhatTheyStore) {
    MirrorOverlayBar bar(calls.handlers());
    // Separators appear as "-" so the menu's layout can be compared as a list.
    auto menuTexts = [&](QMenu& menu) {
        QStringList texts;
        for (QAction* item : menu.actions()) texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
        return texts;
    };
    std::unique_ptr<QMenu> menu(bar.makeOptionsMenu());
    EXPECT_EQ(menu->title(), QStringLiteral("Quick Bar Options"));
    // Indexes used below: 0–2 dock positions, 4 always visible, 6 power-user bar, 7 customise, 8
    // reset, 10 More; 3, 5 and 9 are separators.
    EXPECT_EQ(menuTexts(*menu),
              (QStringList{"Dock at Top (Horizontal)", "Dock on Left Side (Vertical)", "Dock on Right Side (Vertical)",
                           "-", "Always Keep Bar Visible", "-", "⚡ Load Power-User Bar (15 Tools)",
                           "✏️ Customize Quick Bar…", "Reset to Default Quick Bar (11 Tools)", "-",
                           "More Phone Options… (⋯)"}));

    // Exactly one dock item is checked, the current one; each writes and
    // announces even the current position.
    const std::pair<HUDDockPosition, int> docks[] = {
        {HUDDockPosition::top, 0}, {HUDDockPosition::left, 1}, {HUDDockPosition::right, 2}};
    for (const auto& [position, index] : docks) {
        SCOPED_TRACE(index);
        // Twice per position: the second trigger hits the position already stored, and it must
        // still write and send exactly one change notice.
        for (int repeat = 0; repeat < 2; ++repeat) {
            NoticeLog log;
            // A new menu each time, since each menu's checks show the setting as it was when the
            // menu was made.
            std::unique_ptr<QMenu> fresh(bar.makeOptionsMenu());
            fresh->actions().at(index)->trigger();
            EXPECT_EQ(HUDShortcutManager::dockPosition(), position);
            EXPECT_EQ(log.names, QStringList{HUDShortcutManager::didChangeNotification});
        }
        // A menu built after the change marks only this position's item.
        std::unique_ptr<QMenu> shown(bar.makeOptionsMenu());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(shown->actions().at(i)->isChecked(), i == index) << i;
    }

    // Always visible flips the setting and shows its check.
    for (bool expected : {true, false}) {
        std::unique_ptr<QMenu> fresh(bar.makeOptionsMenu());
        EXPECT_EQ(fresh->actions().at(4)->isChecked(), !expected);
        fresh->actions().at(4)->trigger();
        EXPECT_EQ(HUDShortcutManager::alwaysVisible(), expected);
    }

    // The power-user bar moves a top bar to the right, leaves a side bar.
    for (const auto& [from, to] : {std::pair{HUDDockPosition::top, HUDDockPosition::right},
                                   std::pair{HUDDockPosition::left, HUDDockPosition::left}}) {
        ASSERT_TRUE(HUDShortcutManager::setDockPosition(from));
        std::unique_ptr<QMenu> fresh(bar.makeOptionsMenu());
        // Item 6 stores the power-user list and, when the bar was at the top, moves it to the
        // right.
        fresh->actions().at(6)->trigger();
        EXPECT_EQ(HUDShortcutManager::loadActions(), HUDShortcutManager::powerUserActions());
        EXPECT_EQ(HUDShortcutManager::dockPosition(), to);
    }
    // Lets the queued rebuild put the power-user list on the bar.
    QCoreApplication::processEvents();
    QStringList expected = rawNames(HUDShortcutManager::powerUserActions());
    expected << QStringLiteral("more");
    EXPECT_EQ(names(bar), expected);

    std::unique_ptr<QMenu> reset(bar.makeOptionsMenu());
    // Item 8 stores the default list.
    reset->actions().at(8)->trigger();
    EXPECT_EQ(HUDShortcutManager::loadActions(), HUDShortcutManager::defaultActions());

    calls.names.clear();
    std::unique_ptr<QMenu> last(bar.makeOptionsMenu());
    // Customise and More go through perform as "customize" and "more"; More passes its button as
    // the anchor.
    last->actions().at(7)->trigger();
    last->actions().at(10)->trigger();
    EXPECT_EQ(calls.names, (QStringList{"customize", "more"}));
    EXPECT_EQ(calls.anchors.last(), bar.moreButton());
}

TEST_F(QuickBar, TheNoticeRebuildsLaterOnceAndNotAfterTheBarIsGone) {
    auto bar = std::make_unique<MirrorOverlayBar>(calls.handlers());
    int rebuilds = 0;
    QObject::connect(bar.get(), &MirrorOverlayBar::rebuilt, [&] { ++rebuilds; });
    // Saved without turning the event loop, so the notice's rebuild is still queued and the bar
    // still lacks disconnect.
    ASSERT_TRUE(HUDShortcutManager::saveActions({A::rotate, A::audioOutput, A::disconnect}));
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(find(*bar, A::disconnect), nullptr);
    QCoreApplication::processEvents();
    // One turn of the loop gives one rebuild, and the new list is on the bar.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_NE(find(*bar, A::disconnect), nullptr);

    // Gone before the loop turns: nothing runs.
    ASSERT_TRUE(HUDShortcutManager::saveActions({A::rotate, A::audioOutput}));
    // The bar is destroyed while its queued rebuild is pending; that rebuild must not run, or
    // rebuilds would reach 2.
    bar.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(QuickBar, TheWindowsControlsAttachTheBarAndKeepItsStatesInStep) {
    WindowWithBar shown;
    MirrorWindowController& window = shown.window;
    MirrorOverlayBar* bar = shown.bar;
    ASSERT_NE(bar, nullptr);
    // The window holds the bar, and the bar is a child widget of the window.
    EXPECT_EQ(window.overlayBar.data(), bar);
    EXPECT_EQ(bar->parentWidget(), &window);

    store({A::rotate, A::audioOutput, A::screenshot, A::record, A::hideScreen, A::back, A::ringPhone});
    // What the window can do is wired; the rest waits for its actions.
    for (A action : {A::screenshot, A::record, A::rotate, A::audioOutput, A::hideScreen, A::back})
        EXPECT_TRUE(find(*bar, action)->isEnabled()) << HUDShortcutActions::rawValue(action).toStdString();
    // ringPhone is stored but stays disabled in this window.
    EXPECT_FALSE(find(*bar, A::ringPhone)->isEnabled());

    // A state set on the window reaches the bar at once, without a rebuild.
    window.setScreenOff(true);
    EXPECT_TRUE(bar->isScreenOffCurrent());
    EXPECT_EQ(MirrorOverlayBar::lookOf(bar->screenOffButton()).tint, MirrorOverlayBar::tint("yellow"));

    // Docked again after the queued rebuild: a side bar is a column at the edge.
    ASSERT_TRUE(HUDShortcutManager::setDockPosition(HUDDockPosition::left));
    // The window asks this callback where to dock the bar, so it must agree with the stored
    // position.
    window.dockPosition = [] { return HUDDockPosition::left; };
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->width(), 34);
    EXPECT_GT(bar->height(), bar->width());

    // The customiser opens in the window's shared panel.
    bar->handleCustomizeContext();
    // The customiser panel is found by the window under "customize".
    EXPECT_NE(window.panelWindow(QStringLiteral("customize")), nullptr);
}

TEST_F(QuickBar, DockedAgainOnAShownWindowTheBarHoldsEveryButton) {
    WindowWithBar shown;
    MirrorWindowController& window = shown.window;
    MirrorOverlayBar* bar = shown.bar;
    ASSERT_NE(bar, nullptr);
    // A visible window, so layout and geometry checks below apply to shown widgets.
    window.resize(360, 720);
    window.show();
    store({A::rotate, A::audioOutput, A::screenshot, A::record, A::back});

    // Moved while on screen (the dock menu, the More panel's row), the bar is
    // rebuilt and docked with every button inside it, never as an empty sliver.
    for (HUDDockPosition dock : {HUDDockPosition::left, HUDDockPosition::right, HUDDockPosition::top}) {
        SCOPED_TRACE(HUDDockPositions::rawValue(dock).toStdString());
        ASSERT_TRUE(HUDShortcutManager::setDockPosition(dock));
        // Stored position and the window's callback are moved together before the loop runs the
        // rebuild.
        window.dockPosition = [dock] { return dock; };
        QCoreApplication::processEvents();
        const QList<QToolButton*> shown = bar->buttons();
        // Five stored actions plus More make six buttons.
        ASSERT_EQ(shown.size(), 6);
        EXPECT_EQ(shown.last(), bar->moreButton());
        for (QToolButton* button : shown) {
            EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
            EXPECT_TRUE(bar->rect().contains(button->geometry())) << button->objectName().toStdString();
        }
        const bool side = dock != HUDDockPosition::top;
        EXPECT_EQ(side ? bar->width() : bar->height(), 34);
        // The long side must be longer than five 24 px buttons, so it cannot be an empty sliver.
        EXPECT_GT(side ? bar->height() : bar->width(), 5 * 24);
        EXPECT_TRUE(window.rect().contains(bar->geometry()));
    }
}

// The window of a tall phone on a 600-px screen is 215 px wide: the eleven
// buttons of the default bar and More do not fit beside the window buttons.
TEST_F(QuickBar, InANarrowWindowTheButtonsThatDoNotFitMoveToAMenuInsteadOfOverlapping) {
    WindowWithBar shown;
    MirrorWindowController& window = shown.window;
    MirrorOverlayBar* bar = shown.bar;
    ASSERT_NE(bar, nullptr);
    store(HUDShortcutManager::defaultActions());
    window.dockPosition = [] { return HUDDockPosition::top; };
    // At 215 and 360 px some buttons must move to the overflow menu; at 600 px all of them fit.
    for (const int width : {215, 360, 600}) {
        SCOPED_TRACE(width);
        window.resize(width, 486);
        window.show();
        QCoreApplication::processEvents();
        // The layout update is run by hand after the first loop turn, then the loop turns again to
        // apply it.
        window.updateOverlayLayout();
        QCoreApplication::processEvents();
        QList<QToolButton*> shown;
        // findChildren also sees the overflow button, which buttons() does not list.
        for (QToolButton* button : bar->findChildren<QToolButton*>())
            if (button->isVisible()) shown << button;
        ASSERT_GE(shown.size(), 2);
        for (QToolButton* button : shown) {
            // Visible buttons keep at least 22 px each, lie inside the bar and never overlap one
            // another.
            EXPECT_GE(button->width(), 22) << button->objectName().toStdString();
            EXPECT_TRUE(bar->rect().contains(button->geometry())) << button->objectName().toStdString();
            for (QToolButton* other : shown)
                EXPECT_TRUE(button == other || !button->geometry().intersects(other->geometry()))
                    << button->objectName().toStdString() << " over " << other->objectName().toStdString();
        }
        EXPECT_TRUE(window.rect().contains(bar->geometry()));
        // The bar must keep clear of the window's own buttons.
        EXPECT_FALSE(bar->geometry().intersects(window.windowButtons()->geometry()));
        EXPECT_TRUE(bar->moreButton()->isVisible()) << "More always stays";
        // What is not on the bar is in the overflow menu, in the bar's order.
        QStringList offered;
        // The hidden buttons' tooltips, in bar order, must match the overflow entries one for one.
        for (QToolButton* button : bar->buttons())
            if (!button->isVisible()) offered << button->toolTip();
        QStringList listed;
        for (const QAction* entry : bar->overflowButton()->menu()->actions()) listed << entry->text();
        EXPECT_EQ(listed, offered);
        // The overflow button shows only when something is hidden.
        EXPECT_EQ(bar->overflowButton()->isVisible(), !offered.isEmpty());
        EXPECT_EQ(offered.isEmpty(), width >= 600) << offered.join(QStringLiteral(", ")).toStdString();
    }
}

TEST_F(QuickBar, AnEntryOfTheOverflowMenuDoesWhatItsButtonDoes) {
    MirrorOverlayBar bar(calls.handlers());
    store({A::back, A::home, A::recents, A::rotate, A::camera, A::disconnect});
    const QList<QToolButton*> all = bar.buttons();
    // buttons() ends with More, so this counts the action buttons only.
    const qsizetype actions = all.size() - 1;
    ASSERT_GE(actions, 6);
    // Room for four buttons: home and back, the overflow button and More; the other actions go to
    // the menu.
    bar.fitLength(bar.lengthFor(4));
    // Two buttons, the overflow button and More fit; the rest is in the menu,
    // in the bar's order, each entry named as its button's tooltip.
    EXPECT_TRUE(find(bar, A::home)->isVisibleTo(&bar));
    EXPECT_FALSE(find(bar, A::recents)->isVisibleTo(&bar));
    EXPECT_TRUE(bar.moreButton()->isVisibleTo(&bar));
    const QList<QAction*> entries = bar.overflowButton()->menu()->actions();
    ASSERT_EQ(entries.size(), actions - 2);
    QStringList byButtons;
    // Clicks each hidden button directly, starting at index 2, to record what the menu entries
    // should reproduce.
    for (qsizetype i = 2; i < actions; ++i) {
        EXPECT_EQ(entries[i - 2]->text(), all[i]->toolTip());
        all[i]->click();
    }
    byButtons = calls.names;
    calls.names.clear();
    // Triggering the entries must record the same names in the same order.
    for (QAction* entry : entries) entry->trigger();
    EXPECT_EQ(calls.names, byButtons);
    EXPECT_TRUE(calls.names.contains(QStringLiteral("disconnect")));
    // Room again: every button is back on the bar and the menu is empty.
    bar.fitLength(bar.lengthFor(int(actions) + 1));
    EXPECT_TRUE(bar.overflowButton()->menu()->actions().isEmpty());
    EXPECT_FALSE(bar.overflowButton()->isVisibleTo(&bar));
    for (QToolButton* button : bar.buttons()) EXPECT_TRUE(button->isVisibleTo(&bar)) << button->objectName().toStdString();
}

} // namespace
TEST_F(QuickBar, EveryLanguageShowsTheBarAndItsMenuInItsOwnWords) {
    const QList<A> all = HUDShortcutActions::allCases();
    // At most 16 buttons at a time, rotate and sound in each: two lists cover every action.
    QList<QList<A>> lists{{A::rotate, A::audioOutput}, {A::rotate, A::audioOutput}};
    for (A action : all)
        if (!lists[0].contains(action)) (lists[0].size() < 16 ? lists[0] : lists[1]) << action;
    for (const QString& code : test::translatedLanguages()) {
        // Loads this language's table from the resources directory for the duration of the loop
        // body.
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ASSERT_TRUE(language.hasTable()) << code.toStdString();
        for (const QList<A>& list : lists) {
            store(list);
            // The bar is built after the list is stored, so its buttons come from that list.
            MirrorOverlayBar bar(calls.handlers());
            // Any shown text missing from the language's table is listed here, and the list must
            // be empty.
            EXPECT_EQ(test::untranslatedTexts(bar, language.table()), QStringList()) << code.toStdString();
            std::unique_ptr<QMenu> menu(bar.makeOptionsMenu());
            EXPECT_EQ(test::untranslatedTexts(*menu, language.table()), QStringList()) << code.toStdString();
            // The menu title must be the table's translation of the English title.
            EXPECT_EQ(menu->title(), language.table().value(QStringLiteral("Quick Bar Options"))) << code.toStdString();
        }
    }
}

} // namespace veltrane::test
