// The unlock keypad on the offscreen platform: keys, the dots, the Mac's
// keyboard and what it reports.
#include "Veltrane/Gui/Mirror/UnlockKeypadView.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

// Each unlock callback's pin and remember flag land in unlocks in call order, and each cancel
// callback bumps cancels. The keypad takes the unlock callback first and the cancel callback
// second.
struct Keypad : ::testing::Test {
    QList<std::pair<QString, bool>> unlocks;
    int cancels = 0;
    UnlockKeypadView keypad{[this](const QString& pin, bool remember) { unlocks.append({pin, remember}); },
                            [this] { ++cancels; }};

    // Finds the button by its label and clicks it. A failed assertion prints the label and returns
    // only from this helper, so the test goes on without the click.
    void click(const QString& key) {
        QPushButton* button = keypad.key(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Delivers a key press straight to the keypad without needing focus, so the text argument
    // carries the character. A digit with no Qt key of its own comes as Key_unknown plus its text.
    void press(Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(&keypad, &event);
    }
};

// Four rows of three end in backspace, 0 and OK, and only those two keys carry icons. dotCount is
// already 4 with nothing typed, so at least four dots are drawn.
TEST_F(Keypad, LayoutAndLook) {
    EXPECT_EQ(UnlockKeypadView::rows().size(), 4);
    for (const auto& row : UnlockKeypadView::rows()) EXPECT_EQ(row.size(), 3);
    EXPECT_EQ(UnlockKeypadView::rows().last(), (QStringList{"⌫", "0", "OK"}));
    EXPECT_EQ(keypad.width(), 260);
    EXPECT_EQ(keypad.key(QStringLiteral("7"))->size(), QSize(56, 56));
    EXPECT_EQ(keypad.key(QStringLiteral("7"))->text(), QStringLiteral("7"));
    EXPECT_FALSE(keypad.key(QStringLiteral("OK"))->icon().isNull());
    EXPECT_FALSE(keypad.key(QStringLiteral("⌫"))->icon().isNull());
    EXPECT_EQ(keypad.rememberBox()->text(), QStringLiteral("Save PIN for 1-click auto-unlock"));
    EXPECT_EQ(keypad.dotCount(), 4);
}

// Four digits keep the four dots and the fifth adds one. 5 digits plus 11 zeros make 16; from
// there a clicked 9 and a typed 9 are both dropped, so the pin stays 16 long until backspace takes
// it to 15.
TEST_F(Keypad, DigitsDotsAndTheSixteenCharacterLimit) {
    for (const char* digit : {"1", "2", "3", "4"}) click(QString::fromLatin1(digit));
    EXPECT_EQ(keypad.dotCount(), 4);
    click(QStringLiteral("5"));
    EXPECT_EQ(keypad.dotCount(), 5);
    for (int i = 0; i < 11; ++i) click(QStringLiteral("0"));
    EXPECT_EQ(keypad.pin().size(), 16);
    click(QStringLiteral("9"));
    press(Qt::Key_9, QStringLiteral("9"));
    EXPECT_EQ(keypad.pin(), QStringLiteral("1234500000000000"));
    EXPECT_EQ(keypad.dotCount(), 16);
    click(QStringLiteral("⌫"));
    EXPECT_EQ(keypad.pin().size(), 15);
}

// Both delete paths and both submit paths on an empty pin leave it empty, call no unlock and start
// no submission.
TEST_F(Keypad, EmptyPinDeletesAndSubmitsNothing) {
    click(QStringLiteral("⌫"));
    press(Qt::Key_Backspace, QStringLiteral("\x7f"));
    click(QStringLiteral("OK"));
    press(Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_TRUE(keypad.pin().isEmpty());
    EXPECT_TRUE(unlocks.isEmpty());
    EXPECT_FALSE(keypad.isSubmitting());
}

// The rows run in order on one keypad, so each pinAfter is the whole pin so far. Decimal digits of
// other scripts are taken like 0–9, a letter or quote leaves the pin as it was, and each
// backspace, repeated or not, takes one character off the end.
TEST_F(Keypad, KeyboardTable) {
    struct Case {
        const char* name;
        Qt::Key key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        const char* pinAfter;
    };
    const Case cases[] = {
        {"main digit", Qt::Key_4, QStringLiteral("4"), Qt::NoModifier, "4"},
        {"keypad digit", Qt::Key_7, QStringLiteral("7"), Qt::KeypadModifier, "47"},
        {"Arabic-Indic digit", Qt::Key_unknown, QStringLiteral("٣"), Qt::NoModifier, "47٣"},
        {"Devanagari digit", Qt::Key_unknown, QStringLiteral("५"), Qt::NoModifier, "47٣५"},
        {"letter passes on", Qt::Key_A, QStringLiteral("a"), Qt::NoModifier, "47٣५"},
        {"quote passes on", Qt::Key_Apostrophe, QStringLiteral("'"), Qt::NoModifier, "47٣५"},
        {"delete", Qt::Key_Backspace, QStringLiteral("\x7f"), Qt::NoModifier, "47٣"},
        {"held delete repeats", Qt::Key_Backspace, QStringLiteral("\x7f"), Qt::NoModifier, "47"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        press(c.key, c.text, c.modifiers);
        EXPECT_EQ(keypad.pin(), QString::fromUtf8(c.pinAfter));
    }
}

// OK reports the pin with the checkbox state exactly once. The keypad then stays in its submitting
// state with every key of every row disabled.
TEST_F(Keypad, SubmissionReportsOnceAndRememberIsPassed) {
    click(QStringLiteral("1"));
    click(QStringLiteral("2"));
    keypad.rememberBox()->setChecked(true);
    click(QStringLiteral("OK"));
    ASSERT_EQ(unlocks.size(), 1);
    EXPECT_EQ(unlocks[0], std::make_pair(QStringLiteral("12"), true));
    EXPECT_TRUE(keypad.isSubmitting());
    for (const auto& row : UnlockKeypadView::rows())
        for (const QString& key : row) EXPECT_FALSE(keypad.key(key)->isEnabled()) << key.toStdString();
    // Return while the submission is under way does not submit again.
    press(Qt::Key_3, QStringLiteral("3"));
    press(Qt::Key_Return, QStringLiteral("\r"));
    // Still one report, whatever the typed 3 did to the pin while submitting.
    EXPECT_EQ(unlocks.size(), 1);
    // Escape still cancels, submission or not; so does Cancel.
    press(Qt::Key_Escape, QStringLiteral("\x1b"));
    QTest::mouseClick(keypad.cancelButton(), Qt::LeftButton);
    // One cancel from Escape and one from the Cancel button.
    EXPECT_EQ(cancels, 2);
}

} // namespace
} // namespace veltrane::test
