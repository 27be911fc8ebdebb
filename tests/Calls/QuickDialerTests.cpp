/*
 * Tests the quick dialer view and how the call manager shows it. DialerRig gives each view an
 * environment whose dial and playSound callbacks append to string lists, and a dismiss callback
 * that counts and logs its turn. Its settings live in a JSON file in a fresh temporary folder, so
 * each rig starts with nothing saved. The tests drive the view's keys, field and buttons with
 * QTest and compare the lists. The last test builds its own CallWindows and CallManager to follow
 * the popup and the panel window.
 */
#include "CallFakes.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Calls/CallPreferences.h"
#include "Veltrane/Gui/Calls/QuickDialerView.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace veltrane;
using namespace veltrane::test;

namespace {

struct DialerRig {
    QTemporaryDir dir;
    // dir is declared above defaults because members are built in declaration order, and this
    // initializer already needs dir's path.
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    QStringList dialled;
    QStringList sounds;
    int dismissed = 0;
    // Both dial and dismiss append here, so a test can see which of the two ran first.
    QStringList order;

    QuickDialerView::Environment environment() {
        QuickDialerView::Environment env;
        env.defaults = &defaults;
        // One string holds the number and the speaker flag, e.g. "12" with the speaker on gives
        // "12 true".
        env.dial = [this](const QString& number, bool speaker) {
            dialled << number + (speaker ? QStringLiteral(" true") : QStringLiteral(" false"));
            order << QStringLiteral("dial");
        };
        env.playSound = [this](const QString& name) { sounds << name; };
        return env;
    }
    // Every view made here shares the rig's defaults, so a second view sees what the first one
    // saved.
    std::unique_ptr<QuickDialerView> make() {
        return std::make_unique<QuickDialerView>(environment(), [this] {
            ++dismissed;
            order << QStringLiteral("dismiss");
        });
    }
};

} // namespace

TEST(QuickDialer, AnEmptyNumberCannotBeCalled) {
    DialerRig rig;
    auto view = rig.make();
    view->show();
    EXPECT_FALSE(view->callButton()->isEnabled());
    EXPECT_FALSE(view->backspaceButton()->isVisible());
    // Return on an empty field must neither dial nor dismiss.
    QTest::keyClick(view->numberField(), Qt::Key_Return);
    EXPECT_TRUE(rig.dialled.isEmpty());
    EXPECT_EQ(rig.dismissed, 0);
    EXPECT_EQ(view->width(), 250);
}

TEST(QuickDialer, KeysAppendTheirDigitWithATickAndTheCallClosesFirstThenDials) {
    DialerRig rig;
    auto view = rig.make();
    view->show();
    for (const QString& digit : {QStringLiteral("0"), QStringLiteral("7"), QStringLiteral("*"), QStringLiteral("#")}) {
        // The key is looked up by its label; the assert stops the test before a null key is
        // clicked.
        ASSERT_NE(view->key(digit), nullptr) << digit.toStdString();
        QTest::mouseClick(view->key(digit), Qt::LeftButton);
    }
    EXPECT_EQ(view->number(), QStringLiteral("07*#")); // the 0 key never gives "+"
    // Each key click plays "Tink" once, so four clicks give four entries.
    EXPECT_EQ(rig.sounds, QStringList(4, QStringLiteral("Tink")));
    EXPECT_TRUE(view->backspaceButton()->isVisible());
    EXPECT_TRUE(view->callButton()->isEnabled());

    // Typed characters go in as they stand, so the dial callback gets " ab" too.
    QTest::keyClicks(view->numberField(), QStringLiteral(" ab"));
    EXPECT_EQ(view->number(), QStringLiteral("07*# ab")); // not filtered here
    QTest::mouseClick(view->callButton(), Qt::LeftButton);
    // The view dismisses itself before it dials.
    EXPECT_EQ(rig.order, (QStringList{QStringLiteral("dismiss"), QStringLiteral("dial")}));
    EXPECT_EQ(rig.dialled, QStringList{QStringLiteral("07*# ab true")});
    EXPECT_EQ(view->number(), QStringLiteral("07*# ab"));

    // Return in the field calls too.
    QTest::keyClick(view->numberField(), Qt::Key_Return);
    // Return dials again without clearing the number, giving a second entry.
    EXPECT_EQ(rig.dialled.size(), 2);
}

TEST(QuickDialer, BackspaceRemovesTheLastCharacterAndGoesWithTheLastOne) {
    DialerRig rig;
    auto view = rig.make();
    view->show();
    QTest::mouseClick(view->key(QStringLiteral("5")), Qt::LeftButton);
    // One digit and then backspace empties the field, which hides backspace and disables calling
    // once more.
    QTest::mouseClick(view->backspaceButton(), Qt::LeftButton);
    EXPECT_EQ(view->number(), QString());
    EXPECT_FALSE(view->backspaceButton()->isVisible());
    EXPECT_FALSE(view->callButton()->isEnabled());
}

TEST(QuickDialer, TheSpeakerphoneSwitchIsTheSharedSetting) {
    DialerRig rig;
    auto view = rig.make();
    // With no stored key the setting reads true.
    EXPECT_TRUE(view->useSpeakerphone()); // true when absent
    view->speakerphoneSwitch()->setChecked(false);
    // The switch writes straight to the shared key.
    EXPECT_EQ(rig.defaults.boolValue(CallPreferences::autoSpeakerphone.key), false);
    auto again = rig.make();
    EXPECT_FALSE(again->useSpeakerphone());
    rig.defaults.set(CallPreferences::autoSpeakerphone.key, true); // the Calls pane's switch
    // The view is expected to follow a value stored after it was made.
    EXPECT_TRUE(again->useSpeakerphone());
    QTest::keyClicks(again->numberField(), QStringLiteral("12"));
    QTest::keyClick(again->numberField(), Qt::Key_Return);
    EXPECT_EQ(rig.dialled, QStringList{QStringLiteral("12 true")});
}

TEST(QuickDialer, TheCallManagerTogglesThePopupAndRaisesAVisibleWindow) {
    CallRig rig;
    int made = 0;
    QWidget anchor;
    anchor.resize(40, 20);
    anchor.show();
    rig.manager.reset(); // rebuilt with a counting dialer maker below
    CallWindows::Makers makers;
    // Each dialer made adds one to made and is a button that calls onDismiss when clicked.
    makers.makeDialer = [&made](std::function<void()> onDismiss) -> QWidget* {
        ++made;
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("dismiss"));
        QObject::connect(button, &QToolButton::clicked, [onDismiss] { onDismiss(); });
        return button;
    };
    CallWindows windows(std::move(makers));
    CallManager::Environment env;
    env.clock = &rig.clock;
    CallManager manager(std::move(env));
    manager.setPresenter(&windows);

    manager.showDialer(&anchor);
    ASSERT_NE(windows.dialerPopup(), nullptr);
    EXPECT_TRUE(windows.dialerPopup()->isVisible());
    EXPECT_TRUE(windows.dialerPopup()->windowFlags().testFlag(Qt::Popup));
    manager.showDialer(&anchor); // a second click closes it
    EXPECT_TRUE(!windows.dialerPopup() || !windows.dialerPopup()->isVisible());
    manager.showDialer(&anchor);
    // The popup opened, closed and opened again, so two dialers have been made.
    EXPECT_EQ(made, 2);
    QTest::mouseClick(windows.dialerPopup()->findChild<QToolButton*>(QStringLiteral("dismiss")), Qt::LeftButton);
    EXPECT_TRUE(!windows.dialerPopup() || !windows.dialerPopup()->isVisible());

    // Without an anchor the dialer goes into a panel window, not a popup.
    manager.showDialer();
    QWidget* window = windows.dialerPanel();
    ASSERT_NE(window, nullptr);
    // 280 wide at least, and wide enough for the title bar's title whole.
    EXPECT_EQ(window->height(), 430);
    EXPECT_GE(window->width(), std::max(280, WindowPlacement::titleBarWidth(*window)));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quick Dialer"));
    manager.showDialer(); // only raised: the same window and dialer
    EXPECT_EQ(windows.dialerPanel(), window);
    // Raising the shown panel builds no dialer: two popups plus one panel make three.
    EXPECT_EQ(made, 3);
    QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("dismiss")), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    manager.showDialer(); // hidden: a new one
    // The dismissed panel is hidden, so showing again builds a fourth dialer.
    EXPECT_EQ(made, 4);
    EXPECT_TRUE(windows.dialerPanel()->isVisible());
}
