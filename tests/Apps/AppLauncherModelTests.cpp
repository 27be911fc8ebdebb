// The launcher's model: the cached and fresh lists, the search, the keyboard
// selection, the keys, and the launches on the phone, in a window and in
// pick mode, over a scripted phone shell.
#include "Apps/ScriptedPhoneApps.h"
#include "TestSupport/RunTask.h"

#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/KeyEvent.h"


#include <gtest/gtest.h>

#include <QSignalSpy>

namespace veltrane {
namespace {

using test::listing;
using test::packagesOf;
using test::runTask;
using test::keyDown;

// Each test builds its model through make and then checks what the scripted phone recorded: the
// commands in sent, the windows in popOuts, and the launcher closes counted in closes.
class LauncherModel : public ::testing::Test, protected test::ScriptedPhoneApps {
protected:
    // The close callback only counts its calls, so a test can tell whether a launch closed the
    // launcher. The tests that pass no pick see their launches reach the phone.
    // PickModeHandsEveryChoiceOver passes one and sees every choice diverted to it.
    std::unique_ptr<AppLauncherModel> make(std::function<void(const InstalledApp&)> pick = {}) {
        return std::make_unique<AppLauncherModel>(environment(), phone.id, QStringLiteral("Galaxy"),
                                                  [this] { ++closes; }, std::move(pick));
    }
    // gtest makes a new fixture for each test, so this count starts at zero every time.
    int closes = 0;
};

// The listing arrives bravo first, yet the model shows alpha first, so the model orders the list
// itself. The cache is keyed by phone id, so another id gets no label.
TEST_F(LauncherModel, FirstOpeningLoadsThenSelectsTheFirstApp) {
    listApps({QStringLiteral("com.b.bravo"), QStringLiteral("com.a.alpha")});
    auto model = make();
    EXPECT_TRUE(model->loading());
    EXPECT_TRUE(model->apps().isEmpty());
    runTask(model->load());
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(packagesOf(model->apps()), (QStringList{QStringLiteral("com.a.alpha"), QStringLiteral("com.b.bravo")}));
    EXPECT_EQ(model->selectedID(), QStringLiteral("com.a.alpha"));
    EXPECT_EQ(packagesOf(*cache.apps(phone.id)), packagesOf(model->apps())) << "the list is cached for the next launcher";
    EXPECT_EQ(cache.label(phone.id, QStringLiteral("com.b.bravo")), QStringLiteral("Bravo"));
    EXPECT_FALSE(cache.label(QStringLiteral("other"), QStringLiteral("com.b.bravo")));
}

// The same scenario runs twice, once with a refresh that works and once with one that fails. With
// answers cleared and no listing scripted, the phone has nothing to say and the refresh fails with
// the offline error. answerLate holds the reply back, so the state can be read between starting
// the load and finishing it.
TEST_F(LauncherModel, AReopenedLauncherShowsTheCachedListAtOnceAndRefreshesIt) {
    for (const bool refreshWorks : {true, false}) {
        cache.store(phone.id, AppCatalog::parseLaunchable(listing({QStringLiteral("com.a.alpha"), QStringLiteral("com.c.charlie")})));
        answers.clear();
        if (refreshWorks) listApps({QStringLiteral("com.b.bravo"), QStringLiteral("com.c.charlie")});
        answerLate = true;
        auto model = make();
        bool sawLoading = false;
        // Records whether any change ever showed the progress state, to prove the cached path
        // never does.
        QObject::connect(model.get(), &AppLauncherModel::changed, [&] {
            if (model->loading()) sawLoading = true;
        });
        // Keeping the task unfinished lets the test read what the model shows before the phone's
        // reply is processed.
        auto load = model->load();
        // The phone has not answered yet: the cached list is on screen.
        EXPECT_FALSE(model->loading());
        EXPECT_EQ(packagesOf(model->apps()), (QStringList{QStringLiteral("com.a.alpha"), QStringLiteral("com.c.charlie")}));
        EXPECT_EQ(model->selectedID(), QStringLiteral("com.a.alpha"));
        runTask(std::move(load));
        EXPECT_FALSE(sawLoading) << "no progress state over a cached list";
        if (refreshWorks) {
            EXPECT_FALSE(model->loadError());
            EXPECT_EQ(packagesOf(model->apps()), (QStringList{QStringLiteral("com.b.bravo"), QStringLiteral("com.c.charlie")}));
            // alpha is missing from the fresh list, so the selection falls to the new first app.
            EXPECT_EQ(model->selectedID(), QStringLiteral("com.b.bravo")) << "the selected app went: the first one";
        } else {
            // A failed refresh reports the error but keeps the cached list on screen.
            EXPECT_EQ(model->loadError(), QStringLiteral("ADB protocol error: device offline"));
            EXPECT_EQ(packagesOf(model->apps()), (QStringList{QStringLiteral("com.a.alpha"), QStringLiteral("com.c.charlie")}));
        }
    }
}

TEST_F(LauncherModel, ARefreshKeepsOrMovesTheSelection) {
    cache.store(phone.id, AppCatalog::parseLaunchable(listing({QStringLiteral("com.a.alpha"), QStringLiteral("com.c.charlie")})));
    // The first row keeps charlie selected because the fresh list still holds it. The second row
    // has no charlie, so the selection moves to the first app, alpha.
    for (const auto& [fresh, after] : QList<std::pair<QStringList, QString>>{
             {{QStringLiteral("com.a.alpha"), QStringLiteral("com.c.charlie")}, QStringLiteral("com.c.charlie")},
             {{QStringLiteral("com.a.alpha"), QStringLiteral("com.d.delta")}, QStringLiteral("com.a.alpha")}}) {
        auto model = make();
        // The catalog answers only once the selection has moved.
        answers.clear();
        model->setSelectedID(QStringLiteral("com.c.charlie"));
        listApps(fresh);
        runTask(model->load());
        EXPECT_EQ(model->selectedID(), after) << fresh.join(QLatin1Char(',')).toStdString();
    }
}

// Nothing is scripted, so the listing fails the same way a failed refresh does, but with no cached
// list to fall back on.
TEST_F(LauncherModel, AFailedFirstListingEndsTheProgressWithTheError) {
    auto model = make();
    runTask(model->load());
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->loadError(), QStringLiteral("ADB protocol error: device offline"));
    EXPECT_TRUE(model->apps().isEmpty());
    EXPECT_FALSE(cache.apps(phone.id)) << "a failure is not cached";
}

TEST_F(LauncherModel, SearchFiltersByLabelOrPackageAndSelectsTheFirstMatch) {
    listApps({QStringLiteral("com.spotify.music"), QStringLiteral("org.telegram.messenger"), QStringLiteral("com.x.maps")});
    auto model = make();
    runTask(model->load());
    struct Case {
        QString search;
        QStringList filtered;
    };
    // The search ignores case and trims spaces and tabs: "  \tMUS \t" finds com.spotify.music. It
    // also matches packages: "com." finds two apps but not org.telegram.messenger. A trailing
    // newline is not trimmed, so "mus\n" finds nothing. An empty search shows all three in the
    // model's own order, not the listing's.
    const QList<Case> cases{
        {QStringLiteral("  \tMUS \t"), {QStringLiteral("com.spotify.music")}},
        {QStringLiteral("telegram"), {QStringLiteral("org.telegram.messenger")}},
        {QStringLiteral("com."), {QStringLiteral("com.x.maps"), QStringLiteral("com.spotify.music")}},
        {QStringLiteral("zzz"), {}},
        {QStringLiteral("mus\n"), {}},
        {QString(), {QStringLiteral("com.x.maps"), QStringLiteral("org.telegram.messenger"), QStringLiteral("com.spotify.music")}},
    };
    for (const Case& c : cases) {
        model->setSearch(c.search);
        EXPECT_EQ(packagesOf(model->filtered()), c.filtered) << c.search.toStdString();
        // The selection follows the first match, or becomes empty when nothing matches.
        EXPECT_EQ(model->selectedID(), c.filtered.isEmpty() ? std::nullopt : std::optional<QString>(c.filtered.first()))
            << c.search.toStdString();
    }
    // The same text again does not move a selection made by hand.
    model->setSearch(QStringLiteral("e"));
    model->setSelectedID(QStringLiteral("org.telegram.messenger"));
    // Repeating "e" must not reset the hand-made telegram selection to the first match.
    model->setSearch(QStringLiteral("e"));
    EXPECT_EQ(model->selectedID(), QStringLiteral("org.telegram.messenger"));
}

TEST_F(LauncherModel, MovesStopAtEitherEnd) {
    QStringList ten;
    // Ten packages, com.x.appaa through com.x.appjj, give a grid of rows to step through.
    for (char c = 'a'; c < 'a' + 10; ++c) ten << QStringLiteral("com.x.app%1%1").arg(QLatin1Char(c));
    listApps(ten);
    auto model = make();
    runTask(model->load());
    struct Case {
        int columns;
        int from;
        KeyEvent event;
        int to;
    };
    // 125 and 126 move a whole row down or up, and shift with 123 or 124 moves one tile left or
    // right. With 4 columns, down from 2 lands on 6. Down from 9 has no tile at 13, so it stays at
    // 9. Up from 1 clamps to 0. With 3 columns, 2 goes to 5. With 0 columns, 2 goes to 3, so a row
    // counts as one tile.
    const QList<Case> cases{
        {4, 9, keyDown(125), 9},
        {4, 1, keyDown(126), 0},
        {4, 0, keyDown(123, ModifierFlag::shift), 0},
        {4, 9, keyDown(124, ModifierFlag::shift), 9},
        {4, 2, keyDown(125), 6},
        {4, 6, keyDown(126), 2},
        {3, 2, keyDown(125), 5},
        {0, 2, keyDown(125), 3},
        {4, 5, keyDown(124, ModifierFlag::shift), 6},
    };
    for (const Case& c : cases) {
        model->setColumns(c.columns);
        model->setSelectedID(model->filtered()[c.from].packageName);
        // Even a move blocked at an edge reports the key as handled.
        EXPECT_TRUE(model->handle(c.event, false));
        EXPECT_EQ(model->selectedID(), model->filtered()[c.to].packageName) << c.columns << " " << c.from;
    }
}

TEST_F(LauncherModel, KeysDoWhatTheTableSays) {
    listApps({QStringLiteral("com.a.alpha"), QStringLiteral("com.b.bravo")});
    // Starting alpha succeeds, so each Return that targets the phone sends exactly one command.
    answers.insert(QStringLiteral("am start -n 'com.a.alpha/.Main'"), QStringLiteral("Starting: Intent"));
    struct Case {
        const char* name;
        KeyEvent event;
        bool composing;
        bool popoverOpen;
        int target;
        bool handled;
        int launches; // commands sent to start the app on the phone
        int popOuts;
    };
    // A launch target of 0 means the phone and 1 means a window. Either the option or the command
    // modifier turns Return into a pop-out. While composing, Return and arrows belong to the text
    // field. A plain left arrow always stays with the field. Ctrl+K is passed on while a popover
    // is open.
    const QList<Case> cases{
        {"Return opens on the phone", keyDown(36), false, false, 0, true, 1, 0},
        {"keypad Enter likewise", keyDown(76), false, false, 0, true, 1, 0},
        {"Return with the window target", keyDown(36), false, false, 1, true, 0, 1},
        {"Alt+Return pops out", keyDown(36, ModifierFlag::option), false, false, 0, true, 0, 1},
        {"Ctrl+Return pops out", keyDown(36, ModifierFlag::command), false, false, 0, true, 0, 1},
        {"Return while composing goes to the field", keyDown(36), true, false, 0, false, 0, 0},
        {"an arrow while composing goes to the field", keyDown(125), true, false, 0, false, 0, 0},
        {"plain left stays with the field", keyDown(123), false, false, 0, false, 0, 0},
        {"Ctrl+K under an open popover", keyDown(40, ModifierFlag::command), false, true, 0, false, 0, 0},
        {"K alone", keyDown(40), false, false, 0, false, 0, 0},
        {"another key", keyDown(0), false, false, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh model, so no selection, popover or launch carries over from the
        // case before.
        auto model = make();
        runTask(model->load());
        model->setLaunchTarget(c.target);
        // Setting a hotkey target is how the popover counts as open.
        if (c.popoverOpen) model->setHotkeyTargetID(QStringLiteral("com.b.bravo"));
        sent.clear();
        popOuts.clear();
        EXPECT_EQ(model->handle(c.event, c.composing), c.handled) << c.name;
        EXPECT_EQ(sent.size(), c.launches) << c.name;
        EXPECT_EQ(popOuts.size(), c.popOuts) << c.name;
        // Pop-outs started from the keyboard are never desktop style.
        for (const PopOut& p : popOuts) EXPECT_FALSE(p.desktopStyle) << c.name;
    }
    auto model = make();
    runTask(model->load());
    EXPECT_TRUE(model->handle(keyDown(40, ModifierFlag::command), false));
    EXPECT_EQ(model->hotkeyTargetID(), QStringLiteral("com.a.alpha")) << "Ctrl+K opens the selected tile's popover";
    // With nothing selected, Return and Ctrl+K still count as used.
    model->setHotkeyTargetID(std::nullopt);
    // A search matching no app leaves nothing selected, yet both keys below are still consumed
    // without sending anything.
    model->setSearch(QStringLiteral("nothing"));
    sent.clear();
    EXPECT_TRUE(model->handle(keyDown(36), false));
    EXPECT_TRUE(model->handle(keyDown(40, ModifierFlag::command), false));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(model->hotkeyTargetID());
    // Key-ups are never the launcher's.
    KeyEvent up = keyDown(36);
    up.type = KeyEvent::keyUp;
    EXPECT_FALSE(model->handle(up, false));
}

TEST_F(LauncherModel, ALaunchOnThePhoneClosesOrSaysWhyItFailed) {
    listApps({QStringLiteral("com.a.alpha")});
    auto model = make();
    runTask(model->load());
    const InstalledApp alpha = model->apps().first();
    // Neither start works: the catalog's reason follows the label.
    answers.insert(QStringLiteral("am start -n 'com.a.alpha/.Main'"), QStringLiteral("Error: Activity class does not exist"));
    for (const char* monkey : {"monkey -p 'com.a.alpha' -c android.intent.category.LAUNCHER 1", "monkey -p 'com.a.alpha' 1"})
        answers.insert(QString::fromLatin1(monkey), QStringLiteral("** No activities found to run, monkey aborted."));
    QList<std::optional<QString>> launchingSeen;
    // Recording launching at each change shows the tile's progress state, which is gone again once
    // the launch ends.
    QObject::connect(model.get(), &AppLauncherModel::changed, [&] { launchingSeen << model->launching(); });
    model->launch(alpha);
    EXPECT_TRUE(launchingSeen.contains(QStringLiteral("com.a.alpha"))) << "the tile shows its progress";
    EXPECT_FALSE(model->launching());
    EXPECT_EQ(model->launchError(), QStringLiteral("Couldn't launch Alpha: com.a.alpha has no launchable activity."));
    EXPECT_EQ(closes, 0);
    // A hostile package never reaches the phone and says so.
    sent.clear();
    // The semicolon makes the package invalid, so the model reports the catalog's reason without
    // sending any command.
    model->launch(InstalledApp{QStringLiteral("x;reboot"), QStringLiteral("Bad"), std::nullopt, std::nullopt});
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(model->launchError(), QStringLiteral("Couldn't launch Bad: Invalid package name: x;reboot"));
    // The next launch clears the message first, and success closes the launcher.
    answers.insert(QStringLiteral("am start -n 'com.a.alpha/.Main'"), QStringLiteral("Starting: Intent"));
    QList<std::optional<QString>> errorsSeen;
    QObject::connect(model.get(), &AppLauncherModel::changed, [&] { errorsSeen << model->launchError(); });
    model->launch(alpha);
    ASSERT_FALSE(errorsSeen.isEmpty());
    // The first change clears the old message before the launch runs.
    EXPECT_FALSE(errorsSeen.first());
    EXPECT_FALSE(model->launchError());
    EXPECT_EQ(closes, 1);
}

TEST_F(LauncherModel, APopOutUsesThePhoneAsListedAndClosesAtOnce) {
    listApps({QStringLiteral("com.a.alpha")});
    auto model = make();
    runTask(model->load());
    // Passing true asks for a desktop-style window. The pop-out gets a fixed 2560 by 1440 size and
    // no dpi, and the launcher closes without waiting.
    model->launchInWindow(model->apps().first(), true);
    ASSERT_EQ(popOuts.size(), 1);
    EXPECT_EQ(popOuts[0].device, phone) << "the listed phone, with its own SDK level and model";
    EXPECT_EQ(popOuts[0].app, model->apps().first());
    EXPECT_EQ(popOuts[0].size, QSize(2560, 1440));
    EXPECT_FALSE(popOuts[0].dpi);
    EXPECT_TRUE(popOuts[0].desktopStyle);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(model->launching());
    // A phone that went away: nothing is made up, the launcher says why and stays.
    online = false;
    // With the phone offline, no pop-out is recorded and closes stays at 1.
    model->launchInWindow(model->apps().first(), false);
    EXPECT_EQ(popOuts.size(), 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(model->launchError(), QStringLiteral("Couldn't launch Alpha: The phone is not connected."));
}

TEST_F(LauncherModel, PickModeHandsEveryChoiceOver) {
    listApps({QStringLiteral("com.a.alpha"), QStringLiteral("com.b.bravo")});
    QStringList picked;
    auto model = make([&](const InstalledApp& app) { picked << app.packageName; });
    runTask(model->load());
    sent.clear();
    // Four choices, from launch, launchInWindow, Return and option plus Return, all go to pick.
    // The two keys pick the selected app, alpha. Nothing reaches the phone or opens a window.
    model->launch(model->apps()[1]);
    model->launchInWindow(model->apps()[0], false);
    model->setLaunchTarget(AppLauncherModel::popUpWindow);
    EXPECT_TRUE(model->handle(keyDown(36), false));
    EXPECT_TRUE(model->handle(keyDown(36, ModifierFlag::option), false));
    EXPECT_FALSE(model->handle(keyDown(40, ModifierFlag::command), false)) << "Ctrl+K is passed on in pick mode";
    EXPECT_EQ(picked, (QStringList{QStringLiteral("com.b.bravo"), QStringLiteral("com.a.alpha"), QStringLiteral("com.a.alpha"),
                                   QStringLiteral("com.a.alpha")}));
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(popOuts.isEmpty());
    EXPECT_EQ(closes, 0) << "the caller's pick closes the picker";
    EXPECT_FALSE(model->launching());
}

TEST_F(LauncherModel, AHotkeyChangeRefreshesAndAClosedPopoverGivesTheKeysBack) {
    auto model = make();
    QSignalSpy changed(model.get(), &AppLauncherModel::changed);
    QSignalSpy closed(model.get(), &AppLauncherModel::hotkeyPopoverClosed);
    // A hotkey change posted by the store triggers exactly one changed signal.
    NotificationCenter::shared().post(HotkeyStore::didChangeNotification);
    EXPECT_EQ(changed.count(), 1);
    model->setHotkeyTargetID(QStringLiteral("com.a"));
    EXPECT_EQ(closed.count(), 0) << "opening has no effect";
    // Only the move from an open popover to none emits hotkeyPopoverClosed.
    model->setHotkeyTargetID(std::nullopt);
    EXPECT_EQ(closed.count(), 1);
    // Destroying the model before the second post checks that it no longer reacts once it is gone.
    model.reset();
    NotificationCenter::shared().post(HotkeyStore::didChangeNotification); // nobody left to hear it
}

} // namespace
} // namespace veltrane
