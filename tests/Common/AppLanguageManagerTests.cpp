/*
 * Exercises AppLanguageManager against small language tables written to a temporary folder, a
 * UserDefaults file in a second temporary folder, and a system-language list the fixture hands
 * over through a lambda. Each test builds a fresh manager, chooses or restores a language, then
 * checks what it stores under "app.selectedLanguage" and "AppleLanguages", what localized(),
 * L10n() and QCoreApplication::translate answer, and which announcements it posts. The
 * AppLanguageTables tests instead load the shipped tables from VELTRANE_RESOURCES_DIR and hold
 * them to wording rules. The last test checks that Qt's own texts and the default QLocale follow
 * the choice and come back once the manager is gone.
 */
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace veltrane;
using veltrane::test::processEventsUntil;

namespace {

// Each test gets fresh temporary folders, so no table or stored choice leaks between tests;
// defaults_ is declared after settingsFolder_ because its file path is built from that folder.
class AppLanguageManagerTest : public ::testing::Test {
protected:
    // Korean carries a second text, Settings, so one test can reach it through
    // QCoreApplication::translate; the English table is empty, so English answers every text with
    // the text itself.
    void SetUp() override {
        writeTable("ko", R"({"Advanced": "고급", "Settings": "설정"})");
        writeTable("ja", R"({"Advanced": "詳細"})");
        writeTable("de", R"({"Advanced": "Erweitert"})");
        writeTable("zh-Hans", R"({"Advanced": "高级"})");
        writeTable("en", "{}");
    }

    // A failing ASSERT_TRUE in a void helper only returns from the helper, and the test body
    // carries on; the file is closed when the QFile leaves scope.
    void writeTable(const char* code, const char* json) {
        QFile file(QDir(tables_.path()).filePath(QString::fromLatin1(code) + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    std::unique_ptr<AppLanguageManager> manager() {
        // The lambda captures this and reads systemLanguages_ when called, so a test can change
        // the list before it builds the next manager.
        return std::make_unique<AppLanguageManager>(defaults_, tables_.path(), [this] { return systemLanguages_; });
    }

    QTemporaryDir tables_;
    QTemporaryDir settingsFolder_;
    UserDefaults defaults_{settingsFolder_.filePath(QStringLiteral("defaults.json"))};
    // Stays en-US unless a test replaces it before calling manager().
    QStringList systemLanguages_{QStringLiteral("en-US")};
};

// Counts the two announcements in the order they come.
struct Announcements {
    explicit Announcements(AppLanguageManager& manager) {
        QObject::connect(&manager, &AppLanguageManager::appLanguageDidChangeNotification, &manager,
                         [this] { order << QStringLiteral("language"); });
        QObject::connect(&manager, &AppLanguageManager::hudShortcutsDidChangeNotification, &manager,
                         [this] { order << QStringLiteral("hud"); });
    }
    QStringList order;
};

} // namespace

// Choosing ko writes both the selection and a one-entry AppleLanguages list, and the table serves
// the manager's lookup and Qt's translation alike.
TEST_F(AppLanguageManagerTest, ChoosingALanguageStoresItAndAnswersFromItsTable) {
    auto languages = manager();
    languages->setLanguage(QStringLiteral("ko"));
    EXPECT_EQ(languages->currentLanguageCode(), QStringLiteral("ko"));
    EXPECT_EQ(defaults_.string(QStringLiteral("app.selectedLanguage")), std::optional<QString>(QStringLiteral("ko")));
    EXPECT_EQ(defaults_.array(QStringLiteral("AppleLanguages")), std::optional<QVariantList>(QVariantList{"ko"}));
    EXPECT_EQ(languages->localized(QStringLiteral("Advanced")), QStringLiteral("고급"));
    // A text the table lacks comes back as it is.
    EXPECT_EQ(languages->localized(QStringLiteral("Quit Veltrane")), QStringLiteral("Quit Veltrane"));
    // Texts looked up through Qt's translation follow as well.
    EXPECT_EQ(QCoreApplication::translate("Settings", "Settings"), QStringLiteral("설정"));
    // en has an empty table, so both lookups fall back to the source text.
    languages->setLanguage(QStringLiteral("en"));
    EXPECT_EQ(languages->localized(QStringLiteral("Advanced")), QStringLiteral("Advanced"));
    EXPECT_EQ(QCoreApplication::translate("Settings", "Settings"), QStringLiteral("Settings"));
}

TEST_F(AppLanguageManagerTest, SystemFollowsTheSystemsFirstPreferredLanguage) {
    // Each case gives the system's languages in preference order and the expected text for
    // Advanced. Only the first entry counts: de-AT with ko behind it gives German, and pt-BR with
    // ko behind it gives the source text, not Korean. The region is dropped (de-AT to de), case is
    // ignored (JA to ja), and both zh-Hant-TW and zh-Hans-CN answer from zh-Hans, the only Chinese
    // table.
    const struct {
        QStringList preferred;
        const char* answer;
    } cases[] = {
        {{QStringLiteral("zh-Hant-TW")}, "高级"},
        {{QStringLiteral("zh-Hans-CN")}, "高级"},
        {{QStringLiteral("de-AT"), QStringLiteral("ko")}, "Erweitert"},
        {{QStringLiteral("JA")}, "詳細"},
        {{QStringLiteral("pt-BR"), QStringLiteral("ko")}, "Advanced"},
        {{}, "Advanced"},
    };
    for (const auto& c : cases) {
        systemLanguages_ = c.preferred;
        auto languages = manager();
        // Choosing ko first makes the switch to system a real change, so the check below shows
        // system removes the AppleLanguages entry that ko wrote.
        languages->setLanguage(QStringLiteral("ko"));
        languages->setLanguage(QStringLiteral("system"));
        EXPECT_EQ(languages->currentLanguageCode(), QStringLiteral("system"));
        EXPECT_EQ(languages->localized(QStringLiteral("Advanced")), QString::fromUtf8(c.answer))
            << c.preferred.join(',').toStdString();
        EXPECT_EQ(defaults_.string(QStringLiteral("app.selectedLanguage")),
                  std::optional<QString>(QStringLiteral("system")));
        EXPECT_FALSE(defaults_.contains(QStringLiteral("AppleLanguages")));
    }
}

// A first start with nothing stored follows the system without writing anything, so a later start
// follows whatever the system says then.
TEST_F(AppLanguageManagerTest, AFirstStartKeepsFollowingTheSystemUntilTheUserChooses) {
    systemLanguages_ = {QStringLiteral("ko-KR")};
    {
        // The inner scope destroys this manager before the second one is built from the same
        // defaults.
        auto languages = manager();
        EXPECT_EQ(languages->currentLanguageCode(), QStringLiteral("system"));
        EXPECT_EQ(languages->localized(QStringLiteral("Advanced")), QStringLiteral("고급"));
    }
    // Nothing was stored, so the next start follows a changed system language.
    EXPECT_FALSE(defaults_.contains(QStringLiteral("app.selectedLanguage")));
    EXPECT_FALSE(defaults_.contains(QStringLiteral("AppleLanguages")));
    systemLanguages_ = {QStringLiteral("de-DE")};
    auto languages = manager();
    EXPECT_EQ(languages->localized(QStringLiteral("Advanced")), QStringLiteral("Erweitert"));
}

TEST_F(AppLanguageManagerTest, AStartAppliesTheStoredChoiceWithoutAnnouncingIt) {
    defaults_.set(QStringLiteral("app.selectedLanguage"), QStringLiteral("ja"));
    auto languages = manager();
    Announcements announcements(*languages);
    // Lets any posted announcement arrive; the list staying empty shows the start posted none.
    QCoreApplication::processEvents();
    EXPECT_EQ(languages->currentLanguageCode(), QStringLiteral("ja"));
    EXPECT_EQ(languages->localized(QStringLiteral("Advanced")), QStringLiteral("詳細"));
    EXPECT_TRUE(announcements.order.isEmpty());

    // Without a stored choice, the program's own AppleLanguages list decides.
    defaults_.remove(QStringLiteral("app.selectedLanguage"));
    defaults_.set(QStringLiteral("AppleLanguages"), QStringList{QStringLiteral("de"), QStringLiteral("ko")});
    // With no selection stored, the first AppleLanguages entry, de, wins over the system's en-US.
    EXPECT_EQ(manager()->currentLanguageCode(), QStringLiteral("de"));
}

TEST_F(AppLanguageManagerTest, AChoiceIsAnnouncedTwiceOnTheMainLoopLanguageFirst) {
    auto languages = manager();
    Announcements announcements(*languages);
    languages->setLanguage(QStringLiteral("ko"));
    // Posted, not sent: nothing arrives before the main loop runs.
    EXPECT_TRUE(announcements.order.isEmpty());
    // The ASSERT stops the test when processEventsUntil returns false; the extra processEvents
    // afterwards would let a third announcement in and break the equality below.
    ASSERT_TRUE(processEventsUntil([&] { return announcements.order.size() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements.order, (QStringList{"language", "hud"}));
}

// pt has no table file: the choice is still stored and reported, activeBundle() is null, and
// lookups return the source text.
TEST_F(AppLanguageManagerTest, ALanguageWithoutATableIsStillChosen) {
    auto languages = manager();
    languages->setLanguage(QStringLiteral("pt"));
    EXPECT_EQ(languages->currentLanguageCode(), QStringLiteral("pt"));
    EXPECT_EQ(defaults_.string(QStringLiteral("app.selectedLanguage")), std::optional<QString>(QStringLiteral("pt")));
    EXPECT_EQ(languages->activeBundle(), nullptr);
    EXPECT_EQ(languages->localized(QStringLiteral("Advanced")), QStringLiteral("Advanced"));
}

TEST_F(AppLanguageManagerTest, ReadersOnOtherThreadsSeeWholeValuesWhileTheLanguageChanges) {
    auto languages = manager();
    languages->setLanguage(QStringLiteral("ko"));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // The reader accepts only ko or ja and their two texts; any other answer, an empty string
    // included, counts as bad.
    std::thread reader([&] {
        const QStringList codes{QStringLiteral("ko"), QStringLiteral("ja")};
        const QStringList answers{QStringLiteral("고급"), QStringLiteral("詳細")};
        while (!stop) {
            if (!codes.contains(languages->currentLanguageCode())) ++bad;
            if (!answers.contains(languages->localized(QStringLiteral("Advanced")))) ++bad;
        }
    });
    // Alternates 300 times, ending on ko because the last i, 299, is odd.
    for (int i = 0; i < 300; ++i) languages->setLanguage(i % 2 ? QStringLiteral("ko") : QStringLiteral("ja"));
    stop = true;
    reader.join();
    // Delivers the announcements the switches posted while the manager still exists.
    QCoreApplication::processEvents();
    EXPECT_EQ(bad, 0);
}

// Every shipped table must load; en may leave Advanced out, as a missing text comes back
// unchanged.
TEST(AppLanguageTables, EveryShippedTableIsAnObjectOfTexts) {
    const QString folder = QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages");
    for (const char* code : {"ko", "en", "ja", "de", "fr", "es", "zh-Hans"}) {
        const auto table = LanguageBundle::load(folder, QString::fromLatin1(code));
        ASSERT_NE(table, nullptr) << code;
        if (QLatin1String(code) != QLatin1String("en")) {
            EXPECT_TRUE(table->contains(QStringLiteral("Advanced"))) << code;
        }
    }
}

// The rotate command is worded two ways in English (the menu, the Quick Bar);
// a person sees it in the panel and in the window's overflow menu, and in a
// translation it reads one way.
TEST(AppLanguageTables, TheRotateCommandReadsOneWayInEveryTranslation) {
    const QString folder = QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages");
    // English is left out, because there the two wordings differ.
    for (const char* code : {"ko", "ja", "de", "fr", "es", "zh-Hans"}) {
        const auto table = LanguageBundle::load(folder, QString::fromLatin1(code));
        ASSERT_NE(table, nullptr) << code;
        EXPECT_EQ(table->value(QStringLiteral("Rotate (Landscape / Portrait)")),
                  table->value(QStringLiteral("Rotate (Portrait / Landscape)")))
            << code;
    }
}

// A translation quotes a button, a phone's message or a character with the
// marks its language gives a file's name (the table's own "“%1”"), never
// with typewriter quotes; an apostrophe inside a word is no quote.
TEST(AppLanguageTables, EveryTranslationQuotesWithItsLanguagesOwnMarks) {
    const QString folder = QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages");
    // Straight and typographic quote marks; a mark is allowed in a text only when it is one of the
    // two the table places around %1.
    const QString quoteMarks = QStringLiteral("\"'“”„‟‘’‚«»「」『』");
    for (const char* code : {"ko", "ja", "de", "fr", "es", "zh-Hans"}) {
        const auto table = LanguageBundle::load(folder, QString::fromLatin1(code));
        ASSERT_NE(table, nullptr) << code;
        // A value such as « %1 » leaves own as «» once %1 and the spaces are removed.
        const QString named = table->value(QStringLiteral("“%1”"));
        const qsizetype at = named.indexOf(QStringLiteral("%1"));
        // at greater than 0 requires an opening mark before %1.
        ASSERT_GT(at, 0) << code;
        const QString own = QString(named).remove(QStringLiteral("%1")).remove(QLatin1Char(' '));
        // Exactly one opening and one closing mark must remain.
        ASSERT_EQ(own.size(), 2) << code << ": " << named.toStdString();
        QStringList faults;
        // break stops at the first stray mark, so each text is reported at most once.
        for (auto it = table->cbegin(); it != table->cend(); ++it) {
            const QString& text = it.value();
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text[i];
                if (!quoteMarks.contains(c) || own.contains(c)) continue;
                // A straight or curly apostrophe between two letters, as in aujourd’hui, belongs
                // to the word and is not a quote.
                const bool apostrophe = (c == QLatin1Char('\'') || c == QChar(0x2019)) && i > 0 && i + 1 < text.size()
                                        && text[i - 1].isLetter() && text[i + 1].isLetter();
                if (!apostrophe) {
                    faults << it.key() + QStringLiteral(" => ") + text;
                    break;
                }
            }
        }
        EXPECT_TRUE(faults.isEmpty()) << code << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// French sets its colons, semicolons, question and exclamation marks apart
// with a space that never breaks a line before them: "Débit : 4 Mbps" never
// ends a line before its colon. A colon the program puts between a word and
// its value comes from the table too.
TEST(AppLanguageTables, FrenchSetsItsHighPunctuationApartWithANoBreakSpace) {
    const auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("fr"));
    ASSERT_NE(table, nullptr);
    // The mark ends a sentence or a clause: a space or the text's end follows.
    static const QRegularExpression unspaced(QStringLiteral("[^\\x{00a0}\\x{202f}][:;!?](\\s|$)"));
    QStringList faults;
    for (auto it = table->cbegin(); it != table->cend(); ++it)
        if (it.value().contains(unspaced)) faults << it.key() + QStringLiteral(" => ") + it.value();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // "%1: %2" filled with Débit and 4 Mbps must give Débit, a narrow no-break space U+202F, then
    // ": 4 Mbps".
    EXPECT_EQ(QString(table->value(QStringLiteral("%1: %2"))).arg(QStringLiteral("Débit"), QStringLiteral("4 Mbps")),
              QStringLiteral("Débit\u202f: 4 Mbps"));
    EXPECT_EQ(table->value(QStringLiteral("%1:")), QStringLiteral("%1\u202f:"));
}

// The Mirror pane's bit rate and the caption under it write the unit with one
// word in each language ("4 Mbit/s" above "… (4 Mbit/s / 60 fps) …").
TEST(AppLanguageTables, TheBitRateIsWrittenWithTheCaptionsUnit) {
    // The English caption is itself the key its translation is stored under.
    const QString caption = QStringLiteral("Lower bitrate / FPS = less heat. For 90/120Hz devices, increase FPS for smoother "
                                           "motion. Defaults (4 Mbps / 60 fps) are tuned for thermals.");
    for (const char* code : {"ko", "ja", "de", "fr", "es", "zh-Hans"}) {
        const auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QString::fromLatin1(code));
        ASSERT_NE(table, nullptr) << code;
        ASSERT_TRUE(table->contains(QStringLiteral("%1 Mbps"))) << code;
        // The rate format filled with 4, for example "%1 Mbit/s" giving "4 Mbit/s", must appear
        // word for word inside the translated caption.
        const QString rate = QString(table->value(QStringLiteral("%1 Mbps"))).arg(4);
        EXPECT_TRUE(table->value(caption).contains(rate)) << code << ": " << rate.toStdString() << " in "
                                                         << table->value(caption).toStdString();
    }
}

// L10n answers from the table of a living manager only: before one exists and after it is
// destroyed, the text comes back unchanged.
TEST_F(AppLanguageManagerTest, TheFreeLookupAnswersFromTheTableOfTheManagerThatLives) {
    EXPECT_EQ(L10n(QStringLiteral("Advanced")), QStringLiteral("Advanced")) << "no manager, no table";
    {
        auto languages = manager();
        languages->setLanguage(QStringLiteral("ko"));
        EXPECT_EQ(L10n(QStringLiteral("Advanced")), QStringLiteral("고급"));
        EXPECT_EQ(L10n(QStringLiteral("Quit Veltrane")), QStringLiteral("Quit Veltrane"));
    }
    EXPECT_EQ(L10n(QStringLiteral("Advanced")), QStringLiteral("Advanced")) << "its table goes with it";
}

// Qt's own words (its dialogs' buttons, the unit of a size under a kilobyte)
// and the formats of numbers speak the chosen language too, and go with the
// manager.
TEST_F(AppLanguageManagerTest, QtsOwnTextsAndFormatsFollowTheChosenLanguage) {
    // The default locale before any manager, compared after the scope to show the manager's
    // teardown restores it.
    const QLocale before;
    {
        auto languages = manager();
        struct Case {
            const char* code;
            const char* cancel;
        };
        // Each case checks a text from Qt's QPlatformTheme context and that the default QLocale's
        // language matches the choice.
        for (const Case& c : {Case{"de", "Abbrechen"}, Case{"fr", "Annuler"}, Case{"ja", "キャンセル"}}) {
            languages->setLanguage(QString::fromLatin1(c.code));
            EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8(c.cancel)) << c.code;
            EXPECT_EQ(QLocale().language(), QLocale(QString::fromLatin1(c.code)).language()) << c.code;
        }
        languages->setLanguage(QStringLiteral("de"));
        // German formats: a size under a kilobyte in Bytes and a decimal comma in 1,5.
        EXPECT_EQ(QLocale().formattedDataSize(12), QStringLiteral("12 Bytes"));
        EXPECT_EQ(QLocale().toString(1.5, 'f', 1), QStringLiteral("1,5"));
        // The program's own table still has the say over a text both know.
        EXPECT_EQ(QCoreApplication::translate("Veltrane", "Advanced"), QStringLiteral("Erweitert"));
        languages->setLanguage(QStringLiteral("en"));
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        EXPECT_EQ(QLocale().language(), QLocale::English);
        // Ending on de means the checks after the scope show the manager's own teardown, not the
        // switch to en, restored Qt's texts and locale.
        languages->setLanguage(QStringLiteral("de"));
    }
    EXPECT_EQ(QLocale(), before);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}
