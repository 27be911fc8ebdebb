#include "FakePrivacy.h"
#include "FakeServices.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/ShownTexts.h"
#include "Veltrane/Gui/Settings/AdvancedSettings.h"
#include "Veltrane/Gui/Settings/MirrorSettings.h"
#include "Veltrane/Gui/Settings/NotificationsSettings.h"
#include "Veltrane/Gui/Settings/ServicePanes.h"
#include "Veltrane/Gui/Settings/SettingsView.h"
#include "Veltrane/Core/Mirror/AutoUnlockPinRow.h"
#include "Veltrane/Core/Setup/SetupModel.h"
#include "Veltrane/Core/Shortcuts/KeyCombo.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QScrollArea>
#include <QTabBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace veltrane;

namespace {

// The Settings window with the panes this suite can build on their own; the
// Mirror pane with every section the program gives it (the photo drop with
// its long clipboard line, the PIN row, the walk-away lock, the app export),
// the Notifications pane with a phone and its apps.
struct SettingsWindow {
    SettingsWindow() {
        SettingsPanes::clear();
        SettingsPanes::setMaker(QStringLiteral("Mirror"), [this] {
            return new MirrorSettings(defaults, &pinRow, MirrorSettings::Services{&photoDrop, &privacy, &appExport});
        });
        notifications.statusTable = {{QStringLiteral("R5CT1"), NotificationBridge::Status::of(NotificationBridge::Status::Kind::connected)}};
        notifications.names = {{QStringLiteral("R5CT1"), QStringLiteral("Galaxy S24")}};
        notifications.known = {{QStringLiteral("com.kakao.talk"), QStringLiteral("KakaoTalk")},
                               {QStringLiteral("com.whatsapp"), QStringLiteral("WhatsApp")}};
        SettingsPanes::setMaker(QStringLiteral("Notifications"),
                                [this] { return new NotificationsSettings(defaults, notifications); });
        SettingsPanes::setMaker(QStringLiteral("Advanced"),
                                [this] { return new AdvancedSettings(defaults, {}, Clock::system()); });
        // The walk-away lock on, on a computer without Bluetooth: its
        // longest status line.
        privacy.enabled = true;
        privacy.scanning = false;
        SettingsPanes::setMaker(QStringLiteral("WalkAway"), [this] { return new WalkAwayPrivacySettingsView(privacy); });
        view = std::make_unique<SettingsView>(defaults, nullptr, GeneralSettings::Hooks{});
        view->show();
        QApplication::processEvents();
    }
    ~SettingsWindow() { SettingsPanes::clear(); }

    // What a fixed 620×530 window cuts off: the tabs wider than the window,
    // each page whose content needs more width than it is given, and each
    // wrapped line given less height than its words need. And a page that
    // scrolls on past its last control into empty space.
    QStringList clipped() {
        QStringList found;
        if (view->tabBar()->sizeHint().width() > view->width()) {
            QStringList tabs;
            for (int i = 0; i < view->count(); ++i)
                tabs << QStringLiteral("%1 %2").arg(view->tabText(i)).arg(view->tabBar()->tabRect(i).width());
            found << QStringLiteral("tabs: %1 px (%2)").arg(view->tabBar()->sizeHint().width()).arg(tabs.join(QStringLiteral(", ")));
        }
        for (int i = 0; i < view->count(); ++i) {
            view->setCurrentIndex(i);
            QApplication::processEvents();
            QWidget* page = view->widget(i);
            if (auto* scroll = qobject_cast<QScrollArea*>(page)) {
                const int needed = scroll->widget()->minimumSizeHint().width();
                if (needed > scroll->viewport()->width())
                    found << QStringLiteral("%1: %2 px in %3").arg(view->tabText(i)).arg(needed).arg(scroll->viewport()->width());
                const int empty = emptyEnd(*scroll);
                if (empty > 0)
                    found << QStringLiteral("%1: scrolls %2 px past its last control").arg(view->tabText(i)).arg(empty);
            } else {
                const QSize needed = page->minimumSizeHint();
                if (needed.width() > page->width() || needed.height() > page->height())
                    found << QStringLiteral("%1: %2×%3 in %4×%5")
                                 .arg(view->tabText(i))
                                 .arg(needed.width())
                                 .arg(needed.height())
                                 .arg(page->width())
                                 .arg(page->height());
            }
            for (const QString& fault : test::faultsOnScreen(*page))
                found << QStringLiteral("%1: %2").arg(view->tabText(i), fault);
            for (const QLabel* label : page->findChildren<QLabel*>()) {
                if (!label->isVisible() || !label->wordWrap()) continue;
                const int needed = label->heightForWidth(label->width());
                if (needed > label->height())
                    found << QStringLiteral("%1: \"%2\" %3 px high in %4")
                                 .arg(view->tabText(i), label->text())
                                 .arg(needed)
                                 .arg(label->height());
            }
        }
        return found;
    }

    // How far a scrolling page reaches below its last control, beyond the
    // margins and spacing of its layouts; 0 when it does not scroll.
    static int emptyEnd(const QScrollArea& scroll) {
        const QWidget* content = scroll.widget();
        if (content->height() <= scroll.viewport()->height()) return 0;
        int last = 0;
        for (const QWidget* control : content->findChildren<QWidget*>())
            if (control->isVisible()) last = std::max(last, control->mapTo(content, QPoint(0, control->height())).y());
        return std::max(0, content->height() - last - 40);
    }

    QStringList untranslated(const LanguageBundle::Table& table) {
        QStringList found;
        for (int i = 0; i < view->count(); ++i) {
            view->setCurrentIndex(i);
            found << test::untranslatedTexts(*view, table);
        }
        found.removeDuplicates();
        return found;
    }

    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    test::FakePrivacy privacy;
    test::FakePhotoDrop photoDrop;
    test::FakeExport appExport;
    test::FakeNotificationsBackend notifications;
    AutoUnlockPinRow pinRow{AutoUnlockPinRow::Store{}};
    std::unique_ptr<SettingsView> view;
};

} // namespace

TEST(SettingsLanguages, EveryLanguageShowsEveryPaneInItsOwnWordsWithinTheFixedWindow) {
    {
        SettingsWindow english;
        EXPECT_EQ(english.clipped(), QStringList());
        EXPECT_EQ(english.view->findChild<QPushButton*>(QStringLiteral("preset.rightCtrl"))->text(), QStringLiteral("Right Ctrl"));
    }
    for (const QString& code : test::translatedLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ASSERT_TRUE(language.hasTable()) << code.toStdString();
        SettingsWindow window;
        EXPECT_EQ(window.view->size(), QSize(620, 530));
        EXPECT_EQ(window.untranslated(language.table()), QStringList()) << code.toStdString();
        // German's long words are the widest; every language must fit all the same.
        const QStringList clipped = window.clipped();
        EXPECT_EQ(clipped, QStringList()) << code.toStdString() << ": " << clipped.join(QStringLiteral("\n")).toStdString();
        EXPECT_EQ(window.view->tabText(0), language.table().value(QStringLiteral("General"))) << code.toStdString();
        // The right-hand Ctrl is named the Korean/English key only in Korean.
        const auto* rightCtrl = window.view->findChild<QPushButton*>(QStringLiteral("preset.rightCtrl"));
        ASSERT_TRUE(rightCtrl);
        EXPECT_EQ(rightCtrl->text().contains(QStringLiteral("\ud55c/\uc601")), code == QLatin1String("ko")) << code.toStdString();
    }
}

// A key name the program builds and one a translated text writes spell Ctrl
// (and Shift) alike in each language: "Strg+V" in German, in both.
TEST(SettingsLanguages, BuiltKeyNamesSpellModifiersAsTheTextsDo) {
    const struct {
        KeyCombo combo;
        const char* text;
    } cases[] = {
        {{9, ModifierFlag::command, QStringLiteral("V")},
         "Auto-copy to the clipboard (ready to paste with Ctrl+V in Slack, Notion, Figma)"},
        {{37, ModifierFlag::command, QStringLiteral("L")},
         "The phone's display stays dark while you use the computer app \u2014 clicks, typing, Back, Keep Awake and "
         "auto-unlock won't light it. Use the screen button (or Ctrl+L) to turn it on, and again to hide it."},
    };
    for (const QString& code : test::translatedLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        for (const auto& [combo, text] : cases) {
            const QString translated = language.table().value(QString::fromUtf8(text));
            ASSERT_FALSE(translated.isEmpty()) << text;
            EXPECT_TRUE(translated.contains(combo.display())) << code.toStdString() << ": " << combo.display().toStdString()
                                                              << " not in " << translated.toStdString();
        }
    }
}

// Words a translation must not leave behind: German addresses the person as
// "Sie" throughout, the Korean/English key's name appears only in Korean, and
// the set-up wizard's steps have a title each.
TEST(SettingsLanguages, TheTablesSpeakAsOneAndNameOnlyTheirOwnKeys) {
    // The informal address: its pronouns, and the imperatives that begin a
    // sentence of advice ("Schalte den Hotspot … aus").
    static const QRegularExpression informal(
        QStringLiteral("\\b(du|dich|dir|dein\\w*|kannst|musst|möchtest|willst)\\b|(^|[.:!?]\\s+)(Prüfe|Drücke|Schalte|Tippe|"
                       "Klicke|Wähle|Öffne|Verbinde|Stecke|Halte|Aktiviere|Erlaube|Versuche|Starte|Warte|Entsperre|"
                       "Schließe|Gib|Nimm)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& code : test::translatedLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ASSERT_TRUE(language.hasTable()) << code.toStdString();
        for (auto entry = language.table().cbegin(); entry != language.table().cend(); ++entry) {
            if (code == QLatin1String("de"))
                EXPECT_FALSE(entry.value().contains(informal)) << "du: " << entry.value().toStdString();
            if (code != QLatin1String("ko"))
                EXPECT_FALSE(entry.value().contains(QStringLiteral("\ud55c/\uc601")))
                    << code.toStdString() << ": " << entry.value().toStdString();
        }
        QStringList steps;
        for (SetupModel::Step step : SetupModel::allSteps) steps << SetupModel::title(step);
        EXPECT_EQ(QSet<QString>(steps.cbegin(), steps.cend()).size(), steps.size())
            << code.toStdString() << ": " << steps.join(QStringLiteral(" | ")).toStdString();
    }
}
