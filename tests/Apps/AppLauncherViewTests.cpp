// The launcher on the offscreen platform: its states, columns, menus per
// mode, the keys while an input method composes, a double click, the hotkey
// popover, the export of every app, and its registration with the window
// registry and the hotkey settings.
#include "TestSupport/ShownTexts.h"
#include "Apps/ScriptedPhoneApps.h"
#include "TestSupport/RunTask.h"

#include "Veltrane/Core/Apps/SpotlightAppExporter.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Gui/Apps/AppLauncherView.h"
#include "Veltrane/Gui/Apps/AppTile.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Gui/Shortcuts/HotkeySettingsView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace veltrane {
namespace {

// The mirror window's activities keep no machine awake here.
class NoActivities final : public ActivityInhibitor {
public:
    // Returning nullptr means no activity token is ever held for the mirror window built in the
    // language test.
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return nullptr; }
};

using test::listing;
using test::packagesOf;

// Polls done every 10 ms while QTest::qWait runs the event loop, for up to ms milliseconds (5000
// by default). It then returns one last call of done, so a condition that turns true during the
// final wait still passes. Loads, launches and exports finish only from the event loop, so the
// tests wait here instead of checking at once.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QTest::qWait(10);
    return done();
}

// An em dash stands for each separator, so a whole menu, separator positions included, compares
// against one QStringList literal.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

// The tests script and watch the phone through the mixed-in members they use: listApps, answers,
// answerLate, phone, sent, popOuts, unanswered and environment().
class Launcher : public ::testing::Test, protected test::ScriptedPhoneApps {
protected:
    // The exporter writes into two subfolders of the temporary folder. Its openFolder hook records
    // each path in openedFolders instead of opening anything, and the export test checks that
    // record.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        SpotlightAppExporter::Environment env;
        env.applicationsFolder = folder.filePath(QStringLiteral("applications"));
        env.iconsFolder = folder.filePath(QStringLiteral("icons"));
        env.openFolder = [this](const QString& path) { openedFolders << path; };
        exporter = std::make_unique<SpotlightAppExporter>(env);
    }
    // What the test started and did not see to its end (the export of every
    // app, a command the phone has yet to answer) ends before the exporter,
    // its folder and the phone's answers go: both go on from the event loop.
    void TearDown() override {
        // The 30 s limit leaves room for an export of every app, which waits on the phone's
        // answers. A null exporter counts as not syncing. A timeout fails the test instead of
        // hanging it.
        EXPECT_TRUE(waitFor([this] { return (!exporter || !exporter->isSyncingAll()) && unanswered == 0; }, 30000))
            << "an export of every app or a command to the phone still ran as the test ended";
    }

    // An empty onClose is passed when withClose is false, and the first test shows that this drops
    // the Done button. A non-empty pick is handed to the view, and the tests that pass one treat
    // the view as a picker. The views vector owns each view so it outlives the test body.
    AppLauncherView* show(bool withClose = true, std::function<void(const InstalledApp&)> pick = {}, QSize size = {560, 480}) {
        auto* view = new AppLauncherView(environment(), *exporter, phone.id, QStringLiteral("Galaxy Z Fold5"),
                                         withClose ? std::function<void()>([this] { ++closes; }) : std::function<void()>(),
                                         std::move(pick));
        views.emplace_back(view);
        view->resize(size);
        view->show();
        return view;
    }
    // The tests read the first QStackedWidget's index as the launcher's state: 0 loading, 1 load
    // error, 2 no results, 3 the grid.
    static int page(AppLauncherView* view) { return view->findChild<QStackedWidget*>()->currentIndex(); }
    static QString text(AppLauncherView* view, const char* name) {
        auto* label = view->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }

    // Declared first, so it is destroyed last, after the exporter and the views that write into
    // it. Members are destroyed in reverse order of declaration.
    QTemporaryDir folder;
    QStringList openedFolders;
    std::unique_ptr<SpotlightAppExporter> exporter;
    // Declared after exporter, so every view is destroyed before the exporter it holds a reference
    // to.
    std::vector<std::unique_ptr<AppLauncherView>> views;
    // Counts calls of the onClose callback that show() passes.
    int closes = 0;
};

TEST_F(Launcher, ShowsProgressThenTheGridOrWhyNot) {
    // Set before the list is requested, so that the loading page (index 0) can still be observed
    // right after show().
    answerLate = true;
    listApps({QStringLiteral("com.spotify.music"), QStringLiteral("com.x.maps")});
    AppLauncherView* view = show();
    EXPECT_EQ(page(view), 0);
    EXPECT_EQ(text(view, "loadingText"), QStringLiteral("Listing apps on Galaxy Z Fold5…"));
    ASSERT_TRUE(waitFor([&] { return page(view) == 3; }));
    EXPECT_EQ(view->visibleTiles().size(), 2);
    // Maps is listed second but comes out selected, so the grid's first tile is not simply the
    // first package listed.
    EXPECT_TRUE(view->tile(QStringLiteral("com.x.maps"))->state().isSelected) << "the first app, Maps, is selected";

    // A search without matches; the clear button brings all back.
    auto* search = view->findChild<QLineEdit*>(QStringLiteral("searchField"));
    auto* clear = view->findChild<QToolButton*>(QStringLiteral("clearSearch"));
    // The clear button is hidden while the search is empty.
    EXPECT_FALSE(clear->isVisible());
    QTest::keyClicks(search, QStringLiteral("zzz"));
    // The page is checked right after typing, with no wait, so filtering is synchronous.
    EXPECT_EQ(page(view), 2);
    EXPECT_EQ(text(view, "noResultsTitle"), QStringLiteral("No Results for “zzz”"));
    ASSERT_TRUE(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(page(view), 3);
    // After the search is cleared, the selection is Maps again.
    EXPECT_EQ(view->model().selectedID(), QStringLiteral("com.x.maps"));

    // Nothing cached for another phone and the phone gone: the error.
    answers.clear();
    // Answers are cleared and the id was never loaded, so there is neither a cache nor an answer.
    // The load fails and the view shows page 1.
    phone.id = QStringLiteral("gone");
    AppLauncherView* failed = show(false);
    ASSERT_TRUE(waitFor([&] { return page(failed) == 1; }));
    EXPECT_EQ(text(failed, "loadErrorText"), QStringLiteral("ADB protocol error: device offline"));
    // Done is built only when an onClose is given. The first view had one, the failed view did
    // not.
    EXPECT_FALSE(failed->findChild<QPushButton*>(QStringLiteral("doneButton"))) << "no Done without onClose";
    EXPECT_TRUE(view->findChild<QPushButton*>(QStringLiteral("doneButton")));
    // A failed refresh of a cached list keeps the grid and shows no error.
    phone.id = QStringLiteral("R5CT1234");
    AppLauncherView* cached = show();
    // loading() false and loadError() set together mean the refresh has finished and failed.
    ASSERT_TRUE(waitFor([&] { return !cached->model().loading() && cached->model().loadError(); }));
    EXPECT_EQ(page(cached), 3);
}

// The launcher as a mirror window presents it, in the panel of 560 × 480 it
// asks for, in every offered language: Done, the two targets, the export row
// and the hint line are whole; the panel grows where the words need it.
TEST_F(Launcher, EveryLanguageShowsItsTextsWholeInTheMirrorWindowsPanel) {
    // The apps are listed once for all languages.
    listApps({QStringLiteral("com.spotify.music"), QStringLiteral("com.x.maps")});
    ManualClock clock;
    NoActivities activities;
    // Each language gets a fresh ChosenLanguage scope, mirror window and launcher, so texts from
    // one language cannot carry into the next.
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        MirrorWindowController window(QStringLiteral("Galaxy Z Fold5"), clock, activities);
        // The view is not added to views; it goes to the window through presentPanel instead.
        auto* view = new AppLauncherView(environment(), *exporter, phone.id, QStringLiteral("Galaxy Z Fold5"),
                                         [] {}, {});
        window.presentPanel(QStringLiteral("launcher"), L10n(QStringLiteral("Launch App")), QSize(560, 480),
                            static_cast<QWidget*>(view));
        QWidget* panel = window.panelWindow(QStringLiteral("launcher"));
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitFor([&] { return page(view) == 3; })) << code.toStdString();
        // One more event pass lets the panel's layout settle before its size and texts are
        // measured.
        QApplication::processEvents();
        // The panel may grow past the requested 560 × 480 but may not shrink below it.
        EXPECT_GE(panel->width(), 560);
        EXPECT_GE(panel->height(), 480);
        // faultsOnScreen returns one line per fault found, so an empty list means every text is
        // shown whole.
        const QStringList faults = test::faultsOnScreen(*panel);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << ": " << faults.join(QStringLiteral("\n")).toStdString();
        // The panel is closed before the next language builds its own window.
        panel->close();
    }
}

TEST_F(Launcher, ColumnsFollowTheWidthAndArrowsMoveByThem) {
    // Worked values: 480 px gives 3 columns and 560 px gives 4. Zero width still gives 1 column,
    // never none.
    EXPECT_EQ(AppLauncherView::columnsFor(480), 3);
    EXPECT_EQ(AppLauncherView::columnsFor(560), 4);
    EXPECT_EQ(AppLauncherView::columnsFor(0), 1);
    QStringList many;
    // Twelve packages, with a through l in their names, fill three rows of four columns.
    for (int i = 0; i < 12; ++i) many << QStringLiteral("com.x.app%1zz").arg(QChar(u'a' + i));
    listApps(many);
    AppLauncherView* view = show(true, {}, {560, 480});
    ASSERT_TRUE(waitFor([&] { return view->visibleTiles().size() == 12; }));
    EXPECT_EQ(view->model().columns(), 4);
    const QList<InstalledApp> apps = view->model().filtered();
    // Down from the first app (index 0) moves one row of 4 columns, to index 4.
    QTest::keyClick(view->findChild<QLineEdit*>(), Qt::Key_Down);
    EXPECT_EQ(view->model().selectedID(), apps[4].packageName);
    // At 480 px the model moves to 3 columns, so Down from index 4 lands on index 7.
    view->resize(480, 480);
    QApplication::processEvents();
    EXPECT_EQ(view->model().columns(), 3);
    QTest::keyClick(view->findChild<QLineEdit*>(), Qt::Key_Down);
    EXPECT_EQ(view->model().selectedID(), apps[7].packageName);
    // Tiles sit in as many columns as the model moves by.
    EXPECT_EQ(view->tile(apps[3].packageName)->x(), view->tile(apps[0].packageName)->x());
}

TEST_F(Launcher, MenusOfferWhatTheModeAllows) {
    listApps({QStringLiteral("com.x.maps"), QStringLiteral("com.y.chat")});
    // Maps is exported and given a hotkey before the view loads, so its tile starts with both
    // badges set and its menu offers Update and Remove.
    exporter->exportApp({QStringLiteral("com.x.maps"), QStringLiteral("Maps"), std::nullopt, std::nullopt}, phone.id,
                        QStringLiteral("popup"), false);
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{46, ModifierFlag::control | ModifierFlag::option, QStringLiteral("M")},
                                 HotkeyAction::launchApp(QStringLiteral("com.x.maps"), QStringLiteral("Maps"),
                                                         QStringLiteral("com.x.maps/.Main"))));
    AppLauncherView* view = show();
    ASSERT_TRUE(waitFor([&] { return view->visibleTiles().size() == 2; }));
    AppTile* maps = view->tile(QStringLiteral("com.x.maps"));
    AppTile* chat = view->tile(QStringLiteral("com.y.chat"));
    EXPECT_TRUE(maps->state().isInSpotlight);
    EXPECT_TRUE(maps->state().hotkey);
    // makeContextMenu(nullptr) hands back a menu that the unique_ptr deletes.
    std::unique_ptr<QMenu> exportedMenu(maps->makeContextMenu(nullptr));
    EXPECT_EQ(menuTexts(exportedMenu.get()),
              (QStringList{"Open in New Window", "Open in New Window (DeX Desktop)", "—", "Update in Applications Menu",
                           "Show Entry in File Manager…", "Remove from Applications Menu", "—", "Set Hotkey…",
                           "Remove Hotkey"}));
    std::unique_ptr<QMenu> plainMenu(chat->makeContextMenu(nullptr));
    EXPECT_EQ(menuTexts(plainMenu.get()),
              (QStringList{"Open in New Window", "Open in New Window (DeX Desktop)", "—", "Add to Applications Menu",
                           "Show Entry in File Manager…", "—", "Set Hotkey…"}));
    // The menu's items do what they say.
    plainMenu->actions()[3]->trigger();
    EXPECT_TRUE(exporter->isExported(QStringLiteral("com.y.chat")));
    EXPECT_TRUE(view->tile(QStringLiteral("com.y.chat"))->state().isInSpotlight);
    // Index 5 of the exported menu is "Remove from Applications Menu".
    exportedMenu->actions()[5]->trigger();
    EXPECT_FALSE(exporter->isExported(QStringLiteral("com.x.maps")));
    // Index 8 is "Remove Hotkey". The tile's state follows at once, without a reload.
    exportedMenu->actions()[8]->trigger();
    EXPECT_FALSE(view->tile(QStringLiteral("com.x.maps"))->state().hotkey) << "the hotkey went and the tile knows";
    // Index 1 is the desktop-style "Open in New Window" entry. It records one pop-out whose
    // desktopStyle is set.
    plainMenu->actions()[1]->trigger();
    ASSERT_EQ(popOuts.size(), 1);
    EXPECT_TRUE(popOuts[0].desktopStyle);

    // Pick mode: only the applications-menu items, no pop-out on hover.
    QStringList picked;
    // A non-empty pick callback makes this second view a picker.
    AppLauncherView* picker = show(true, [&](const InstalledApp& app) { picked << app.packageName; });
    ASSERT_TRUE(waitFor([&] { return picker->visibleTiles().size() == 2; }));
    std::unique_ptr<QMenu> pickMenu(picker->tile(QStringLiteral("com.y.chat"))->makeContextMenu(nullptr));
    // Chat was exported by the Add action above, so the picker offers Update and Remove rather
    // than Add. The trailing separator stays.
    EXPECT_EQ(menuTexts(pickMenu.get()),
              (QStringList{"Update in Applications Menu", "Show Entry in File Manager…", "Remove from Applications Menu", "—"}));
    AppTile* pickTile = picker->tile(QStringLiteral("com.y.chat"));
    // The enter event is sent straight to the tile, so no real cursor is needed to trigger hover
    // handling.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(pickTile, &enter);
    EXPECT_FALSE(pickTile->popOutButton()->isVisible());
    QEnterEvent enterOther(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // chat belongs to the first view, which is not in pick mode, so this is the contrast case.
    QApplication::sendEvent(chat, &enterOther);
    EXPECT_TRUE(chat->popOutButton()->isVisible()) << "outside pick mode the pop-out button shows on hover";
    // The window target still picks.
    picker->findChild<QToolButton*>(QStringLiteral("targetWindow"))->click();
    QTest::mouseClick(pickTile, Qt::LeftButton);
    EXPECT_EQ(picked, QStringList{QStringLiteral("com.y.chat")});
    EXPECT_TRUE(picker->findChild<QLabel*>(QStringLiteral("hintLine"))->text().startsWith(QStringLiteral("Shift+arrows")));
}

TEST_F(Launcher, ADoubleClickPopsOutWithoutAlsoOpeningOnThePhone) {
    listApps({QStringLiteral("com.x.maps")});
    // Only this command has a scripted answer, so any other command sent to the phone would show
    // up unanswered.
    answers.insert(QStringLiteral("am start -n 'com.x.maps/.Main'"), QStringLiteral("Starting: Intent"));
    AppLauncherView* view = show();
    ASSERT_TRUE(waitFor([&] { return view->visibleTiles().size() == 1; }));
    AppTile* maps = view->tile(QStringLiteral("com.x.maps"));
    // sent is emptied so that only commands sent after the double click count.
    sent.clear();
    QTest::mouseDClick(maps, Qt::LeftButton);
    // Waiting past the double-click interval lets a delayed single-click launch fire if the double
    // click had also queued one.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(popOuts.size(), 1);
    EXPECT_TRUE(sent.isEmpty()) << sent.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(closes, 1) << "the pop-out closes the launcher, once";
    // A single click opens it on the phone once the double-click time is over.
    QTest::mouseClick(maps, Qt::LeftButton);
    EXPECT_TRUE(maps->state().isSelected);
    ASSERT_TRUE(waitFor([&] { return !sent.isEmpty(); }));
    EXPECT_EQ(sent, QStringList{QStringLiteral("am start -n 'com.x.maps/.Main'")});
    // The single click causes no second pop-out.
    EXPECT_EQ(popOuts.size(), 1);
}

TEST_F(Launcher, KeysWaitForAnInputMethodAndStayInTheirWindow) {
    listApps({QStringLiteral("com.x.maps"), QStringLiteral("com.y.chat")});
    answers.insert(QStringLiteral("am start -n 'com.y.chat/.Main'"), QStringLiteral("Starting: Intent"));
    AppLauncherView* view = show();
    ASSERT_TRUE(waitFor([&] { return view->visibleTiles().size() == 2; }));
    auto* search = view->findChild<QLineEdit*>(QStringLiteral("searchField"));
    sent.clear();
    // The selection is saved to show that Down changes nothing during composition.
    const std::optional<QString> selected = view->model().selectedID();
    // Preedit text with no attributes puts the field into composition, so the following Return and
    // Down belong to the input method.
    QInputMethodEvent composing(QStringLiteral("ま"), {});
    QApplication::sendEvent(search, &composing);
    QTest::keyClick(search, Qt::Key_Return);
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_TRUE(sent.isEmpty()) << "Return belongs to the input method";
    EXPECT_EQ(view->model().selectedID(), selected) << "the arrow too";
    // An event with an empty commit string and no preedit ends the composition.
    QInputMethodEvent committed;
    committed.setCommitString(QString());
    QApplication::sendEvent(search, &committed);
    // Another window's keys are its own.
    QWidget other;
    other.show();
    QTest::keyClick(&other, Qt::Key_Return);
    EXPECT_TRUE(sent.isEmpty());
    // Once composition has ended, Return in the launcher's own field launches again. The first
    // command sent starts com.y.chat.
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !sent.isEmpty(); }));
    EXPECT_EQ(sent.first(), QStringLiteral("am start -n 'com.y.chat/.Main'"));
}

TEST_F(Launcher, CtrlKOpensTheHotkeyPopoverAndItsCloseGivesTheKeysBack) {
    listApps({QStringLiteral("com.x.maps")});
    AppLauncherView* view = show();
    ASSERT_TRUE(waitFor([&] { return view->visibleTiles().size() == 1; }));
    // Ctrl+K in the search field aims the hotkey popover at the selected app, here the only one.
    QTest::keyClick(view->findChild<QLineEdit*>(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(view->model().hotkeyTargetID(), QStringLiteral("com.x.maps"));
    ASSERT_TRUE(view->hotkeyPopover());
    EXPECT_TRUE(view->hotkeyPopover()->findChild<QLabel*>() != nullptr);
    view->hotkeyPopover()->close();
    // The target is cleared after the close asynchronously, hence the wait. Afterwards the popover
    // pointer is null as well.
    ASSERT_TRUE(waitFor([&] { return !view->model().hotkeyTargetID(); }));
    EXPECT_FALSE(view->hotkeyPopover());
}

TEST_F(Launcher, ExportingEveryAppShowsTheCountAndTheBanner) {
    listApps({QStringLiteral("com.x.maps"), QStringLiteral("com.y.chat"), QStringLiteral("org.z.notes")});
    AppLauncherView* view = show();
    // The buttons exist before the list arrives, so they are found before the wait.
    auto* sync = view->findChild<QPushButton*>(QStringLiteral("syncButton"));
    auto* folderButton = view->findChild<QToolButton*>(QStringLiteral("openFolderButton"));
    ASSERT_TRUE(waitFor([&] { return view->visibleTiles().size() == 3; }));
    EXPECT_EQ(sync->text(), QStringLiteral("Add to Applications Menu"));
    // Before any export, the folder button is hidden.
    EXPECT_FALSE(folderButton->isVisible());
    // Only the matches show, but every app goes.
    view->model().setSearch(QStringLiteral("maps"));
    sync->click();
    // The button is disabled right after the click returns, before the export finishes.
    EXPECT_FALSE(sync->isEnabled()) << "no second sync while one runs";
    ASSERT_TRUE(waitFor([&] { return view->syncBanner().has_value(); }));
    EXPECT_EQ(*view->syncBanner(), QStringLiteral("✅ Added 3 apps to the applications menu"));
    // After the sync, the button text shows the exported count (3).
    EXPECT_EQ(sync->text(), QStringLiteral("Applications Menu (3)"));
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_TRUE(folderButton->isVisible());
    // The button's click goes to the openFolder hook set in SetUp, which records the applications
    // folder.
    view->findChild<QPushButton*>(QStringLiteral("showInFileManager"))->click();
    EXPECT_EQ(openedFolders, QStringList{folder.filePath(QStringLiteral("applications"))});
    for (const QString& package : {QStringLiteral("com.y.chat"), QStringLiteral("org.z.notes")})
        EXPECT_TRUE(exporter->isExported(package));
}

TEST_F(Launcher, AFailedLaunchIsShownUntilTheNextStarts) {
    listApps({QStringLiteral("com.x.maps")});
    AppLauncherView* view = show();
    ASSERT_TRUE(waitFor([&] { return view->visibleTiles().size() == 1; }));
    auto* row = view->findChild<QWidget*>(QStringLiteral("launchErrorRow"));
    EXPECT_FALSE(row->isVisible());
    // No answer is scripted for the launch command. The error row shows as soon as launch()
    // returns, with no wait.
    view->model().launch(view->model().apps().first());
    EXPECT_TRUE(row->isVisible());
    EXPECT_TRUE(text(view, "launchError").startsWith(QStringLiteral("Couldn't launch Maps: ")));
    // A failed launch clears the tile's launching mark and does not close the launcher (closes
    // stays 0).
    EXPECT_FALSE(view->tile(QStringLiteral("com.x.maps"))->state().isLaunching);
    EXPECT_EQ(closes, 0);
}

TEST_F(Launcher, RegisteredAsTheLauncherWindowAndTheHotkeyPicker) {
    listApps({QStringLiteral("com.x.maps")});
    WindowRegistry registry;
    // install registers a maker for the app-launcher window kind in the registry.
    AppLauncherView::install(registry, environment(), *exporter);
    EXPECT_TRUE(registry.has(WindowKind::appLauncher));
    // The request's title ends up as the model's deviceName, as the check below shows.
    const std::shared_ptr<WindowHandle> made =
        registry.make(WindowRequest{.kind = WindowKind::appLauncher, .phone = phone.id, .title = QStringLiteral("Fold")});
    std::unique_ptr<QWidget> panel(new QWidget);
    auto* launcher = qobject_cast<AppLauncherView*>(made->window());
    ASSERT_TRUE(launcher);
    // The launcher is put inside a plain panel to see what Done does to its host.
    launcher->setParent(panel.get());
    panel->show();
    EXPECT_EQ(launcher->model().deviceName(), QStringLiteral("Fold"));
    // Closing the model hides the panel that hosts the launcher.
    launcher->model().close();
    EXPECT_FALSE(panel->isVisible()) << "Done closes the panel that hosts the launcher";

    QWidget settingsHost;
    // The settings view gets its devices from a lambda that returns the fixture's one phone, and
    // with that phone the add button is enabled.
    HotkeySettingsView settings([this] { return QList<Device>{phone}; }, &settingsHost);
    settingsHost.show();
    auto* add = settings.findChild<QPushButton*>(QStringLiteral("addAppHotkey"));
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isEnabled());
    add->click();
    ASSERT_TRUE(settings.picker());
    // The picker window holds an AppLauncherView in pick mode, built over this fixture's phone.
    auto* picker = settings.picker()->findChild<AppLauncherView*>();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->model().isPickMode());
    ASSERT_TRUE(waitFor([&] { return picker->visibleTiles().size() == 1; }));
    // Picking the one tile opens the app's hotkey sheet, which appears asynchronously.
    QTest::mouseClick(picker->visibleTiles().first(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return settings.appHotkeySheet() != nullptr; }));
    // The picker factory is reset to empty so no later test uses one tied to this fixture's
    // exporter.
    HotkeySettingsView::setAppPickerFactory({});
}

} // namespace
} // namespace veltrane
