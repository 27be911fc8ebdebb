/*
 * Checks the General settings pane, the autostart entry written for login, and the tabbed settings
 * window. Each pane reads and writes a throwaway defaults file through checkboxes named by their
 * keys, and calls out only through the hooks passed in: setLanguage, checkForUpdates and
 * hasUpdateFeed. The window builds its tabs from makers registered in SettingsPanes, which is
 * global and so is cleared around the test that fills it. The last test sends desktop wheel events
 * to show that an unfocused value box leaves the wheel to the scrolling pane.
 */
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Gui/Settings/SettingsView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "TestSupport/DesktopInput.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Keeps the temporary folder alive as long as the defaults file in it; it is declared first so it
// is built before defaults uses its path.
struct Folder {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST(GeneralSettings, DefaultsWritesAndWrongTypes) {
    Folder folder;
    // A text where a bool is expected is read as that key's default, false, and not as true.
    folder.defaults.set(QStringLiteral("mirror.standbyMode"), QStringLiteral("yes")); // another type: the default
    GeneralSettings pane(folder.defaults, {});
    // Each box's object name is its key, and these are the values shown for an otherwise empty
    // file.
    const QList<std::pair<QString, bool>> expected{{QStringLiteral("launchAtLogin"), false},
                                                   {QStringLiteral("showMenuBarIcon"), true},
                                                   {QStringLiteral("mirror.autoOnConnect"), true},
                                                   {QStringLiteral("mirror.standbyMode"), false},
                                                   {QStringLiteral("mirror.openOnNotification"), false}};
    for (const auto& [key, value] : expected) {
        auto* box = pane.findChild<QCheckBox*>(key);
        ASSERT_NE(box, nullptr) << key.toStdString();
        EXPECT_EQ(box->isChecked(), value) << key.toStdString();
    }
    // A click writes through to the defaults at once.
    pane.findChild<QCheckBox*>(QStringLiteral("mirror.autoOnConnect"))->click();
    EXPECT_EQ(folder.defaults.boolValue(QStringLiteral("mirror.autoOnConnect")), false);
    // A change made elsewhere shows.
    folder.defaults.set(QStringLiteral("showMenuBarIcon"), false);
    EXPECT_FALSE(pane.findChild<QCheckBox*>(QStringLiteral("showMenuBarIcon"))->isChecked());
}

TEST(GeneralSettings, LanguageRow) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::optional<QVariantList> preferred;
        int index;
        bool applied;
    };
    // Index 0 is the system entry, since choosing it sends system below; a preferred code that
    // matches no entry selects nothing, giving -1, and in each case either the applied note or the
    // hint shows, never both.
    const QList<Case> cases{
        {"nothing stored", std::nullopt, std::nullopt, 0, false},
        {"english", QStringLiteral("en"), std::nullopt, 2, false},
        {"korean", QStringLiteral("ko"), std::nullopt, 1, true},
        {"unmatched preferred code", std::nullopt, QVariantList{QStringLiteral("de-AT")}, -1, true},
    };
    for (const Case& c : cases) {
        Folder folder;
        // selectedLanguage and appleLanguages are written only when the case gives them, so absent
        // keys stay absent.
        if (c.stored) folder.defaults.set(AppPreferences::selectedLanguage.key, *c.stored);
        if (c.preferred) folder.defaults.set(AppPreferences::appleLanguages.key, *c.preferred);
        QStringList set;
        GeneralSettings::Hooks hooks;
        hooks.setLanguage = [&](const QString& code) { set << code; };
        GeneralSettings pane(folder.defaults, hooks);
        auto* picker = pane.findChild<QComboBox*>(QStringLiteral("languagePicker"));
        EXPECT_EQ(picker->currentIndex(), c.index) << c.name;
        EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("languageApplied"))->isVisibleTo(&pane), c.applied) << c.name;
        EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("languageHint"))->isVisibleTo(&pane), !c.applied) << c.name;
        // Building the pane sets the picker without calling setLanguage.
        EXPECT_TRUE(set.isEmpty()) << "showing the row picks nothing";
        // A pick calls the hook once with the entry's code and shows the applied note.
        picker->setCurrentIndex(picker->findData(QStringLiteral("ja")));
        EXPECT_EQ(set, QStringList{QStringLiteral("ja")}) << c.name;
        EXPECT_TRUE(pane.findChild<QWidget*>(QStringLiteral("languageApplied"))->isVisibleTo(&pane));
        // Going back to the system entry sends system and hides the note again.
        picker->setCurrentIndex(0);
        EXPECT_EQ(set.last(), QStringLiteral("system"));
        EXPECT_FALSE(pane.findChild<QWidget*>(QStringLiteral("languageApplied"))->isVisibleTo(&pane));
    }
}

TEST(GeneralSettings, AnEnglishPaneShowsNoKoreanBesideTheKoreanLanguagesOwnName) {
    Folder folder;
    GeneralSettings pane(folder.defaults, {});
    // Matches Hangul letters, so any Korean text on the English pane fails the check.
    static const QRegularExpression hangul(QStringLiteral("[\\x{1100}-\\x{11FF}\\x{3130}-\\x{318F}\\x{AC00}-\\x{D7AF}]"));
    QStringList shown;
    for (auto* label : pane.findChildren<QLabel*>()) shown << label->text();
    for (auto* button : pane.findChildren<QAbstractButton*>()) shown << button->text();
    for (auto* group : pane.findChildren<QGroupBox*>()) shown << group->title();
    auto* picker = pane.findChild<QComboBox*>(QStringLiteral("languagePicker"));
    // The Korean entry is left out, since it is shown in its own script.
    for (int i = 0; i < picker->count(); ++i)
        if (picker->itemData(i) != QStringLiteral("ko")) shown << picker->itemText(i);
    for (const QString& text : shown) EXPECT_FALSE(text.contains(hangul)) << text.toStdString();
    // The system entry is labelled in English as well.
    EXPECT_EQ(picker->itemText(picker->findData(QStringLiteral("system"))), QStringLiteral("System Default"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Language")));
}

TEST(GeneralSettings, UpdateButtonNeedsAChecker) {
    Folder folder;
    GeneralSettings without(folder.defaults, {});
    // Without a checkForUpdates hook the button is disabled, as there is nothing for it to call.
    EXPECT_FALSE(without.findChild<QPushButton*>(QStringLiteral("checkForUpdates"))->isEnabled());
    int checks = 0;
    GeneralSettings::Hooks hooks;
    hooks.checkForUpdates = [&] { ++checks; };
    GeneralSettings with(folder.defaults, hooks);
    // With the hook, one click calls it exactly once.
    with.findChild<QPushButton*>(QStringLiteral("checkForUpdates"))->click();
    EXPECT_EQ(checks, 1);
}

TEST(GeneralSettings, TheUpdateRowSaysWhatTheCheckDoes) {
    // The check runs only when asked and installs nothing; no package of the
    // program exists to update from. A build without a feed promises no
    // search for a newer release.
    for (const bool feed : {true, false}) {
        SCOPED_TRACE(feed ? "with a feed" : "without a feed");
        Folder folder;
        GeneralSettings::Hooks hooks;
        hooks.checkForUpdates = [] {};
        hooks.hasUpdateFeed = feed;
        GeneralSettings pane(folder.defaults, hooks);
        // No label may promise automatic checks or name a distribution's package, with or without
        // a feed.
        for (const QLabel* label : pane.findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("automatic"), Qt::CaseInsensitive))
                << label->text().toStdString();
            EXPECT_FALSE(label->text().contains(QStringLiteral("Debian"))) << label->text().toStdString();
        }
        auto* caption = pane.findChild<QLabel*>(QStringLiteral("updateCaption"));
        auto* title = pane.findChild<QLabel*>(QStringLiteral("updateTitle"));
        ASSERT_NE(caption, nullptr);
        ASSERT_NE(title, nullptr);
        const QString button = pane.findChild<QPushButton*>(QStringLiteral("checkForUpdates"))->text();
        // The caption quotes the button's own text, so renaming one requires changing the other.
        EXPECT_TRUE(caption->text().contains(button)) << "the caption names the button it explains";
        EXPECT_TRUE(caption->text().contains(QStringLiteral("installed"))) << caption->text().toStdString();
        // Only with a feed does the caption mention a newer release, and only without one does the
        // title say there is no update feed.
        EXPECT_EQ(caption->text().contains(QStringLiteral("newer")), feed) << caption->text().toStdString();
        EXPECT_EQ(title->text().contains(QStringLiteral("no update feed")), !feed) << title->text().toStdString();
    }
}

TEST(LoginItem, WritesAndRemovesTheAutostartEntry) {
    // The test main points the XDG folders at a private place.
    const QString path = LoginItem::autostartPath();
    // The path has a space, so Exec must quote it; the entry starts with its group header.
    ASSERT_TRUE(LoginItem::apply(true, QStringLiteral("/opt/my apps/veltrane")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/my apps/veltrane\"\n")));
    file.close();
    // Turning it off deletes the file, and removing an entry that is already gone still reports
    // success.
    ASSERT_TRUE(LoginItem::apply(false, {}));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(LoginItem::apply(false, {})) << "removing a missing entry is fine";
}

TEST(SettingsView, TabsSizeAndPaneHooks) {
    Folder folder;
    // SettingsPanes is global, so it is cleared before and after the test to keep makers from
    // leaking between tests.
    SettingsPanes::clear();
    // Only Mirror gets a maker; panes without one show a placeholder label named missingPane:
    // followed by the pane name.
    SettingsPanes::setMaker(QStringLiteral("Mirror"), [] {
        auto* label = new QLabel(QStringLiteral("mirror pane"));
        label->setObjectName(QStringLiteral("providedMirror"));
        return label;
    });
    SettingsView view(folder.defaults, nullptr, {});
    // The window opens at a fixed 620 by 530.
    EXPECT_EQ(view.size(), QSize(620, 530));
    QStringList tabs;
    for (int i = 0; i < view.count(); ++i) tabs << view.tabText(i);
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("General"), QStringLiteral("Quick Bar"), QStringLiteral("Mirror"),
                                 QStringLiteral("Calls"), QStringLiteral("Notifications"), QStringLiteral("Hotkeys"),
                                 QStringLiteral("Advanced")}));
    EXPECT_NE(view.findChild<QLabel*>(QStringLiteral("providedMirror")), nullptr);
    EXPECT_NE(view.findChild<QLabel*>(QStringLiteral("missingPane:Advanced")), nullptr);
    // The placeholder names need not be tab titles: WalkAway is none of the seven.
    EXPECT_NE(view.findChild<QLabel*>(QStringLiteral("missingPane:WalkAway")), nullptr);
    SettingsPanes::clear();
}

// Scrolling the General pane with the wheel while the pointer passes over the
// language box scrolls the pane, up or down; only a box a person clicked or
// tabbed to takes the wheel. The wheel comes as the desktop sends it, so Qt
// would give the box the focus on the way.
TEST(SettingsView, TheWheelOverAValueBoxScrollsThePaneUnlessTheBoxHasTheFocus) {
    Folder folder;
    QStringList chosen;
    GeneralSettings::Hooks hooks;
    hooks.setLanguage = [&](const QString& code) { chosen << code; };
    SettingsView view(folder.defaults, nullptr, hooks);
    // The window must be active for setFocus and hasFocus to work, so the test waits for it before
    // any focus check.
    view.show();
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* picker = view.findChild<QComboBox*>(QStringLiteral("languagePicker"));
    ASSERT_NE(picker, nullptr);
    // The picker's policy includes WheelFocus, so by Qt's default the wheel would focus it; the
    // test shows the pane overrides that.
    ASSERT_TRUE(picker->focusPolicy() & Qt::WheelFocus) << "a box that the wheel would focus";
    const int index = picker->currentIndex();
    auto* pane = qobject_cast<QScrollArea*>(view.widget(0));
    ASSERT_NE(pane, nullptr);
    // A pane that has something to scroll: shorter than its content.
    pane->widget()->setMinimumHeight(pane->viewport()->height() * 3);
    QApplication::processEvents();
    // Something else has the focus, as after a click elsewhere.
    auto* other = view.findChild<QCheckBox*>();
    ASSERT_NE(other, nullptr);
    // Another box holds the focus first, so the picker starts without it.
    other->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(other->hasFocus());
    QScrollBar* bar = pane->verticalScrollBar();
    // Far enough down to scroll back up, with the box still in sight.
    const int boxTop = picker->mapTo(pane->widget(), QPoint()).y();
    ASSERT_GT(boxTop, 1);
    struct Notch {
        const char* name;
        QPoint delta;
        int from;
    };
    // A delta of -120 is one notch down from the top, and +120 is one notch up from the middle
    // start.
    for (const Notch& notch : {Notch{"down", QPoint(0, -120), 0}, Notch{"up", QPoint(0, 120), boxTop / 2}}) {
        SCOPED_TRACE(notch.name);
        bar->setValue(notch.from);
        QApplication::processEvents();
        test::turnWheel(picker, notch.delta);
        // The wheel over an unfocused picker leaves its value alone, calls no hook and gives it no
        // focus, and moves the bar instead.
        EXPECT_EQ(picker->currentIndex(), index);
        EXPECT_EQ(chosen, QStringList());
        EXPECT_FALSE(picker->hasFocus()) << "the wheel gave the box the focus";
        EXPECT_NE(bar->value(), notch.from) << "the pane scrolled instead";
    }

    // Once focused by Tab, the picker takes the wheel and its value changes.
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(picker->hasFocus());
    test::turnWheel(picker);
    EXPECT_NE(picker->currentIndex(), index) << "a focused box takes the wheel";
}
