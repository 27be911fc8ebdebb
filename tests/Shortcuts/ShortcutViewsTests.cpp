/*
 * Drives the Quick Bar customizer, its picker sheet and the hotkey settings page as real widgets,
 * checking both what is on screen and what is stored behind them. Each fixture derives from
 * ShortcutSettingsTest, so every test reads and writes a settings store of its own. open() builds
 * a shown window around a view, and the helpers find rows by object name, keep only the unhidden
 * ones and read their action property or title label. Clicks go through QTest and are usually
 * followed by processEvents, so stored changes reach the views before the next check.
 */
#include "TestSupport/QtPrinters.h"
#include "ShortcutSettings.h"
#include "Veltrane/Gui/Shortcuts/HUDShortcutCustomizerView.h"
#include "Veltrane/Gui/Shortcuts/HotkeyRecorder.h"
#include "Veltrane/Gui/Shortcuts/HotkeySettingsView.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace veltrane;
using namespace veltrane::test;
using A = HUDShortcutAction;

namespace {

// Collects the action property of every unhidden child named rowName, in findChildren order rather
// than on-screen order. It is only suitable for counts, contents and checks that do not depend on
// order.
QStringList rowActions(QWidget* view, const char* rowName) {
    QStringList list;
    for (QWidget* row : view->findChildren<QWidget*>(QString::fromLatin1(rowName)))
        if (!row->isHidden()) list << row->property("action").toString();
    return list;
}

// Rows in layout order: by their position on screen.
QList<QWidget*> visibleRows(QWidget* view, const char* rowName) {
    QList<QWidget*> rows;
    for (QWidget* row : view->findChildren<QWidget*>(QString::fromLatin1(rowName)))
        if (!row->isHidden()) rows << row;
    // Rows are compared by their top edge in window coordinates, which puts them in on-screen
    // order.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) {
        return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
    });
    return rows;
}

// Returns the first visible row whose action property equals action, or nullptr if none does.
// Callers that chain on the result assume the row exists.
QWidget* rowFor(QWidget* view, const char* rowName, const QString& action) {
    for (QWidget* row : visibleRows(view, rowName))
        if (row->property("action").toString() == action) return row;
    return nullptr;
}

// Turns actions into their stored raw strings so that lists compare and print as text.
QStringList names(const QList<A>& actions) {
    QStringList list;
    for (A a : actions) list << HUDShortcutActions::rawValue(a);
    return list;
}

class CustomizerTest : public ShortcutSettingsTest {
protected:
    // The holder is kept in windows_ so the view outlives this call, and several views can be open
    // at once. The 1400-pixel height gives every row room to lay out before positions are read.
    HUDShortcutCustomizerView* open() {
        auto holder = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(holder.get());
        auto* view = new HUDShortcutCustomizerView(holder.get());
        layout->addWidget(view);
        holder->resize(440, 1400);
        holder->show();
        windows_.push_back(std::move(holder));
        QApplication::processEvents();
        return view;
    }
    // Asserts that the named button exists and is enabled before clicking it, so a disabled arrow
    // or add button fails the test instead of being clicked silently.
    static void click(QWidget* row, const char* button) {
        auto* b = row->findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    }
    std::vector<std::unique_ptr<QWidget>> windows_;
};

} // namespace

TEST_F(CustomizerTest, WithNothingStoredItShowsTheDefaults) {
    HUDShortcutCustomizerView* view = open();
    // With a fresh store the bar shows 11 active actions out of a 16 maximum, 11 available ones
    // and the top dock.
    EXPECT_EQ(rowActions(view, "activeRow").size(), 11);
    EXPECT_EQ(view->findChild<QLabel*>("activeHeading")->text(), "ACTIVE BUTTONS (11 / 16)");
    EXPECT_EQ(view->findChild<QLabel*>("previewHeading")->text(), "PREVIEW (TOP (HORIZONTAL))");
    EXPECT_EQ(rowActions(view, "availableRow").size(), 11);
    EXPECT_TRUE(view->findChild<QToolButton*>("dock.top")->isChecked());
    EXPECT_FALSE(view->findChild<QToolButton*>("dock.left")->isChecked());
    EXPECT_FALSE(view->findChild<QCheckBox*>("alwaysVisibleSwitch")->isChecked());
    const QList<QWidget*> rows = visibleRows(view, "activeRow");
    EXPECT_EQ(rows.first()->findChild<QLabel*>("number")->text(), "1.");
    EXPECT_EQ(rows.last()->findChild<QLabel*>("number")->text(), "11.");
    EXPECT_EQ(rows.first()->findChild<QLabel*>("title")->text(), "Back");
    // Hints show only where there is one.
    EXPECT_EQ(rowFor(view, "activeRow", "back")->findChild<QLabel*>("hint")->text(), "Ctrl+[");
    // A row with no shortcut has no hint label at all, rather than an empty one.
    EXPECT_EQ(rowFor(view, "activeRow", "rotate")->findChild<QLabel*>("hint"), nullptr);
    // The preview strip: every action, then More.
    QStringList symbols;
    for (QLabel* tile : view->findChildren<QLabel*>("previewTile"))
        if (!tile->isHidden()) symbols << tile->property("symbol").toString();
    // 11 action tiles plus the trailing "ellipsis" More tile make 12.
    EXPECT_EQ(symbols.size(), 12);
    EXPECT_EQ(symbols.last(), "ellipsis");
}

TEST_F(CustomizerTest, ArrowsReorderAndTheEndArrowsAreOff) {
    HUDShortcutCustomizerView* view = open();
    QList<QWidget*> rows = visibleRows(view, "activeRow");
    // Only the first row has Up disabled and only the last has Down disabled.
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->findChild<QToolButton*>("up")->isEnabled(), i > 0) << i;
        EXPECT_EQ(rows[i]->findChild<QToolButton*>("down")->isEnabled(), i < rows.size() - 1) << i;
    }
    // The second-last moves down and becomes the last.
    click(rows[9], "down");
    QStringList expected = names(HUDShortcutManager::defaultActions());
    expected.move(9, 10);
    EXPECT_EQ(names(view->selectedActions()), expected);
    // The reorder is stored at once: loading from the store gives the same order as the view.
    EXPECT_EQ(names(HUDShortcutManager::loadActions()), expected);
    rows = visibleRows(view, "activeRow");
    EXPECT_EQ(rows.last()->property("action").toString(), "camera");
    // Row numbers follow position, so the moved action now reads "11.".
    EXPECT_EQ(rows.last()->findChild<QLabel*>("number")->text(), "11.");
}

TEST_F(CustomizerTest, AddIsOffAtSixteenAndARemovedRotateComesBack) {
    HUDShortcutCustomizerView* view = open();
    // Remove on rotate leaves it in the selection at index 2, still numbered "3.".
    click(rowFor(view, "activeRow", "rotate"), "remove");
    EXPECT_EQ(view->selectedActions().indexOf(A::rotate), 2);
    EXPECT_EQ(rowFor(view, "activeRow", "rotate")->findChild<QLabel*>("number")->text(), "3.");

    for (const char* action : {"files", "record", "hideScreen", "notifications", "clipboard"})
        click(rowFor(view, "availableRow", action), "add");
    // 11 defaults plus the five added give 16, the cap. This count also shows that rotate was
    // still selected.
    EXPECT_EQ(view->selectedActions().size(), 16);
    EXPECT_EQ(view->findChild<QLabel*>("activeHeading")->text(), "ACTIVE BUTTONS (16 / 16)");
    // At the cap, every Add button in the available list is disabled.
    for (QWidget* row : visibleRows(view, "availableRow"))
        EXPECT_FALSE(row->findChild<QToolButton*>("add")->isEnabled()) << row->property("action").toString().toStdString();

    // Removing one action drops the count to 15 and enables every Add button again.
    click(rowFor(view, "activeRow", "files"), "remove");
    EXPECT_EQ(view->selectedActions().size(), 15);
    for (QWidget* row : visibleRows(view, "availableRow")) EXPECT_TRUE(row->findChild<QToolButton*>("add")->isEnabled());
}

// Two views open on the same store must both reflect changes made in either one. This covers list
// edits, the dock position and the always-visible switch.
TEST_F(CustomizerTest, TwoEditorsStayInStep) {
    HUDShortcutCustomizerView* first = open();
    HUDShortcutCustomizerView* second = open();
    click(rowFor(first, "availableRow", "files"), "add");
    EXPECT_EQ(rowActions(second, "activeRow").last(), "files");
    QTest::mouseClick(second->findChild<QToolButton*>("dock.left"), Qt::LeftButton);
    EXPECT_TRUE(first->findChild<QToolButton*>("dock.left")->isChecked());
    EXPECT_FALSE(first->findChild<QToolButton*>("dock.top")->isChecked());
    EXPECT_EQ(first->findChild<QLabel*>("previewHeading")->text(), "PREVIEW (LEFT SIDE (VERTICAL))");
    // A change made elsewhere (a Quick Bar's menu) moves the highlight too.
    HUDShortcutManager::setDockPosition(HUDDockPosition::right);
    EXPECT_TRUE(first->findChild<QToolButton*>("dock.right")->isChecked());
    // Toggling the switch in one view stores the value and checks the switch in the other view.
    QTest::mouseClick(first->findChild<QCheckBox*>("alwaysVisibleSwitch"), Qt::LeftButton);
    EXPECT_TRUE(HUDShortcutManager::alwaysVisible());
    EXPECT_TRUE(second->findChild<QCheckBox*>("alwaysVisibleSwitch")->isChecked());
}

TEST_F(CustomizerTest, PresetsSetTheListAndThePowerUserOneDocksATopBarRight) {
    HUDShortcutCustomizerView* view = open();
    const auto press = [&](const char* name) {
        QTest::mouseClick(view->findChild<QPushButton*>(name), Qt::LeftButton);
        QApplication::processEvents();
    };
    // Each preset's title counts its own list.
    EXPECT_EQ(view->findChild<QPushButton*>("presetStandard")->text(), QStringLiteral("Standard (11 Buttons)"));
    EXPECT_EQ(view->findChild<QPushButton*>("presetPowerUser")->text(),
              QStringLiteral("Power User Vertical (15 Buttons)"));
    // From the default top dock, the Power User preset moves the dock to the right.
    press("presetPowerUser");
    EXPECT_EQ(rowActions(view, "activeRow").size(), 15);
    EXPECT_EQ(HUDShortcutManager::dockPosition(), HUDDockPosition::right);

    // Once the dock is left, neither preset moves it. Reset also restores the default actions
    // without touching the dock.
    HUDShortcutManager::setDockPosition(HUDDockPosition::left);
    press("presetStandard");
    EXPECT_EQ(rowActions(view, "activeRow").size(), 11);
    press("presetPowerUser");
    EXPECT_EQ(HUDShortcutManager::dockPosition(), HUDDockPosition::left);
    QTest::mouseClick(view->findChild<QPushButton*>("resetButton"), Qt::LeftButton);
    EXPECT_EQ(names(HUDShortcutManager::loadActions()), names(HUDShortcutManager::defaultActions()));
    EXPECT_EQ(HUDShortcutManager::dockPosition(), HUDDockPosition::left);
}

TEST_F(CustomizerTest, OnlyThePresetTheBarHoldsIsDrawnHighlighted) {
    HUDShortcutCustomizerView* view = open();
    // Pixels in the accent colour: the highlight's outline and text.
    const auto accented = [&](const char* name) {
        const QImage image = view->findChild<QPushButton*>(name)->grab().toImage();
        const QColor accent = view->palette().color(QPalette::Highlight);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                             std::abs(c.blue() - accent.blue()) < 60;
            }
        return count;
    };
    const auto expectHighlighted = [&](bool standard, bool powerUser) {
        EXPECT_EQ(accented("presetStandard") > 20, standard) << accented("presetStandard");
        EXPECT_EQ(accented("presetPowerUser") > 20, powerUser) << accented("presetPowerUser");
    };
    {
        SCOPED_TRACE("the default bar");
        expectHighlighted(true, false);
    }
    QTest::mouseClick(view->findChild<QPushButton*>("presetPowerUser"), Qt::LeftButton);
    QApplication::processEvents();
    {
        SCOPED_TRACE("the power-user bar");
        expectHighlighted(false, true);
    }
    // Removing one row from the power-user list leaves a bar that matches neither preset, so
    // neither button may be highlighted.
    QWidget* last = view->findChildren<QWidget*>("activeRow").last();
    click(last, "remove");
    {
        SCOPED_TRACE("a bar of the user's own");
        expectHighlighted(false, false);
    }
}

// The picker sheet's Done button calls the callback it was given and leaves the window open, and
// Return on the customizer does the same. With an empty callback, Done closes the sheet's window
// instead.
TEST_F(CustomizerTest, TheSheetsDoneCallsOnDoneElseClosesItsWindow) {
    int done = 0;
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* sheet = new HUDShortcutPickerSheet([&] { ++done; }, &panel);
    layout->addWidget(sheet);
    panel.show();
    // The panel is made the active window before the key click is sent to the customizer.
    QApplication::setActiveWindow(&panel);
    QTest::mouseClick(sheet->findChild<QPushButton*>("doneButton"), Qt::LeftButton);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(panel.isVisible());
    QTest::keyClick(sheet->customizer(), Qt::Key_Return);
    EXPECT_EQ(done, 2);

    QWidget other;
    auto* otherLayout = new QVBoxLayout(&other);
    // An empty std::function is passed, which selects the close-the-window path.
    auto* plain = new HUDShortcutPickerSheet({}, &other);
    otherLayout->addWidget(plain);
    other.show();
    QTest::mouseClick(plain->findChild<QPushButton*>("doneButton"), Qt::LeftButton);
    EXPECT_FALSE(other.isVisible());
}

namespace {

class HotkeyPageTest : public ShortcutSettingsTest {
protected:
    // The picker factory is static, and a test may install a lambda that captures its own locals
    // by reference. Resetting it here keeps later tests from calling into a finished test.
    void TearDown() override { HotkeySettingsView::setAppPickerFactory({}); }

    HotkeySettingsView* open() {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        // The device provider returns devices_ by value each time it is called, so a view opened
        // after devices_ changes sees the new list. Assigning window_ again destroys the previous
        // window.
        auto* view = new HotkeySettingsView([this] { return devices_; }, window_.get());
        layout->addWidget(view);
        window_->resize(620, 1500);
        window_->show();
        QApplication::processEvents();
        return view;
    }
    // Returns the title text of each visible hotkey row in a section, in on-screen order.
    static QStringList titles(QWidget* section) {
        QStringList list;
        for (QWidget* row : visibleRows(section, "hotkeyRow")) list << row->findChild<QLabel*>("title")->text();
        return list;
    }
    // Builds a Device using the serial as its id, plus a model name and an online state.
    static Device phone(const QString& serial, const QString& model, Device::State state) {
        Device d;
        d.id = serial;
        d.model = model;
        d.state = state;
        return d;
    }

    QList<Device> devices_;
    std::unique_ptr<QWidget> window_;
};

} // namespace

TEST_F(HotkeyPageTest, EveryBuiltInActionHasARowInOrder) {
    HotkeySettingsView* view = open();
    auto* mirror = view->findChild<QGroupBox*>("mirrorSection");
    QStringList expected;
    // The mirror section lists every built-in hotkey in allCases() order, titled by
    // BuiltinHotkeys::title.
    for (BuiltinHotkey h : BuiltinHotkeys::allCases()) expected << BuiltinHotkeys::title(h);
    EXPECT_EQ(titles(mirror), expected);
    const QList<QWidget*> rows = visibleRows(mirror, "hotkeyRow");
    EXPECT_EQ(rows.last()->findChild<QPushButton*>("recordButton")->text(), "Record Shortcut");
    // Row index 1 shows its default binding, Ctrl+H. A row with no binding reads "Record
    // Shortcut".
    EXPECT_EQ(rows.at(1)->findChild<QPushButton*>("recordButton")->text(), "Ctrl+H");
    EXPECT_EQ(titles(view->findChild<QGroupBox*>("launcherSection")), QStringList{"Apps…"});
}

TEST_F(HotkeyPageTest, AppHotkeysAddedElsewhereAppearAfterTheOthersAndGoWhenCleared) {
    HotkeySettingsView* view = open();
    auto* launcher = view->findChild<QGroupBox*>("launcherSection");
    // App hotkeys stored directly through HotkeyStore appear in the open page after events are
    // processed. They follow "Apps…" in the order they were added.
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{35, ModifierFlag::control | ModifierFlag::option, "P"},
                                 HotkeyAction::launchApp("com.p", "Photos")));
    QApplication::processEvents();
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{46, ModifierFlag::control | ModifierFlag::option, "M"},
                                 HotkeyAction::launchApp("com.m", "Maps", "com.m/.Main")));
    QApplication::processEvents();
    EXPECT_EQ(titles(launcher), (QStringList{"Apps…", "Launch Photos", "Launch Maps"}));
    // Clearing a binding removes its row from the launcher section.
    ASSERT_TRUE(HotkeyStore::clear(HotkeyAction::launchApp("com.p", "Photos")));
    QApplication::processEvents();
    EXPECT_EQ(titles(launcher), (QStringList{"Apps…", "Launch Maps"}));

    // Reset keeps the app hotkey whose keys no default uses, and refreshes every row.
    ASSERT_TRUE(HotkeyStore::clear(HotkeyAction::builtin(BuiltinHotkey::home)));
    QTest::mouseClick(view->findChild<QPushButton*>("resetButton"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(titles(launcher), (QStringList{"Apps…", "Launch Maps"}));
    EXPECT_EQ(visibleRows(view->findChild<QGroupBox*>("mirrorSection"), "hotkeyRow")
                  .at(1)
                  ->findChild<QPushButton*>("recordButton")
                  ->text(),
              "Ctrl+H");
}

TEST_F(HotkeyPageTest, AddAppHotkeyNeedsAnOnlinePhoneAndThePicker) {
    HotkeySettingsView* view = open();
    auto* add = view->findChild<QPushButton*>("addAppHotkey");
    auto* caption = view->findChild<QLabel*>("noPhoneCaption");
    // With no phones, Add is disabled, has an explaining tooltip and shows the no-phone caption.
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(add->toolTip().isEmpty());
    EXPECT_TRUE(caption->isVisible());

    QString pickedSerial, pickedName;
    std::function<void(const InstalledApp&)> pick;
    // The factory records the serial and name it is asked for and keeps the pick callback, so the
    // test can choose an app itself. It returns a plain label as the picker widget.
    HotkeySettingsView::setAppPickerFactory([&](const QString& serial, const QString& name, std::function<void()>,
                                                std::function<void(const InstalledApp&)> onPick) {
        pickedSerial = serial;
        pickedName = name;
        pick = onPick;
        return new QLabel(QStringLiteral("apps"));
    });
    // The offline emulator is skipped. R5CT is the first online phone and has an empty model name,
    // and ABC is never reached.
    devices_ = {phone("emulator-1", "Pixel", Device::State::offline), phone("R5CT", "", Device::State::online),
                phone("ABC", "SM-F946B", Device::State::online)};
    HotkeySettingsView* second = open();
    add = second->findChild<QPushButton*>("addAppHotkey");
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(add->toolTip().isEmpty());
    EXPECT_FALSE(second->findChild<QLabel*>("noPhoneCaption")->isVisible());
    QTest::mouseClick(add, Qt::LeftButton);
    // The first online phone, under its serial when it has no model name.
    EXPECT_EQ(pickedSerial, "R5CT");
    // An empty model makes the name fall back to the serial.
    EXPECT_EQ(pickedName, "R5CT");
    ASSERT_TRUE(second->picker());
    EXPECT_TRUE(second->picker()->isVisible());
    ASSERT_TRUE(pick);
    // Choosing an app hides or removes the picker.
    pick(InstalledApp{"com.maps", "Maps", std::nullopt, std::nullopt});
    EXPECT_TRUE(!second->picker() || !second->picker()->isVisible());
    // The app hotkey sheet appears after the pick, so the check polls with qWaitFor rather than
    // testing right away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->appHotkeySheet() != nullptr; }));
}

TEST_F(HotkeyPageTest, TheAppSheetStoresAKeyAndCloses) {
    HotkeySettingsView* view = open();
    view->assignHotkey(InstalledApp{"com.maps", "Maps", std::nullopt, "com.maps/.Main"});
    // assignHotkey opens a visible sheet whose recorder is already recording.
    QDialog* sheet = view->appHotkeySheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    auto* recorder = sheet->findChild<HotkeyRecorder*>();
    ASSERT_TRUE(recorder->isRecording());
    // A refusal leaves the sheet open with its reason.
    QTest::keyClick(sheet, Qt::Key_H);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(recorder->message().has_value());
    // Ctrl+Alt+M is accepted, stored for the app with its activity, and closes the sheet.
    QTest::keyClick(sheet, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(sheet->isVisible());
    const auto action = HotkeyAction::launchApp("com.maps", "Maps", "com.maps/.Main");
    // The stored combo displays with the desktop's modifier names.
    EXPECT_EQ(HotkeyStore::binding(action)->combo.display(), "Ctrl+Alt+M");
    QApplication::processEvents();
    EXPECT_EQ(titles(view->findChild<QGroupBox*>("launcherSection")), (QStringList{"Apps…", "Launch Maps"}));

    // Escape while recording only stops; the second one cancels. Nothing stored.
    view->assignHotkey(InstalledApp{"com.notes", "Notes", std::nullopt, std::nullopt});
    sheet = view->appHotkeySheet();
    // The first Escape only stops recording and the second cancels the sheet, so nothing is stored
    // for Notes.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->findChild<HotkeyRecorder*>()->isRecording());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(HotkeyStore::binding(HotkeyAction::launchApp("com.notes", "Notes")), std::nullopt);

    view->assignHotkey(InstalledApp{"com.notes", "Notes", std::nullopt, std::nullopt});
    sheet = view->appHotkeySheet();
    // The Cancel button also closes the sheet without storing a binding.
    QTest::mouseClick(sheet->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(HotkeyStore::binding(HotkeyAction::launchApp("com.notes", "Notes")), std::nullopt);
}
