// The waiting window on the offscreen platform.
#include "CoordinatorFakes.h"
#include "TestSupport/ShownTexts.h"

#include "Veltrane/Gui/Mirror/GalaxyFoldBezelView.h"
#include "Veltrane/Gui/Mirror/WaitingMirrorWindow.h"
#include "Veltrane/Core/Common/LanguageBundle.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Gui/Common/WidgetWindow.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"
#include "SharedModels/SarnoltError.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// The fixture owns the widgets its makers create and the registry that the controllers under test
// read their makers from.
class WaitingWindow : public ::testing::Test {
protected:
    // Clearing the list destroys every widget made by registerWindows. Processing events
    // afterwards lets anything the test left queued be handled before the next test starts.
    void TearDown() override {
        opened.clear();
        QApplication::processEvents();
    }
    // Gives the registry a maker for setup and for pairing. Each maker titles a new widget with
    // its kind's id and keeps the widget in opened, so the test can inspect it later. It hands
    // back a WidgetWindow over the raw pointer, while the fixture keeps ownership until TearDown.
    void registerWindows() {
        for (WindowKind kind : {WindowKind::setup, WindowKind::pairing}) {
            // kind is captured by value so that each maker titles its widget with its own kind,
            // not with the loop variable's last value.
            registry.setMaker(kind, [this, kind](const WindowRequest&) {
                auto w = std::make_unique<QWidget>();
                w->setWindowTitle(windowKindId(kind));
                opened.push_back(std::move(w));
                return std::make_shared<WidgetWindow>(opened.back().get());
            });
        }
    }
    std::vector<std::unique_ptr<QWidget>> opened;
    WindowRegistry registry;
};

} // namespace

// Worked numbers for the first case: the shorter side 875 gives a height of 525, which is 0.6 of
// it. That leaves a 477-high screen after the 48 of height trim, and 9:16 of that is 268.3125;
// adding the 16 of width trim gives 284.3125. On 2560 by 1440, the same steps give 864 and 816 ×
// 9/16 + 16 = 475.
TEST_F(WaitingWindow, SizedFromTheScreensShorterSide) {
    struct Case {
        const char* name;
        // An empty frame stands for no screen at all, and contentSize then falls back to the
        // minimum size.
        std::optional<QRect> frame;
        QSizeF size;
        // The width the texts need; zero means no demand beyond the screen's share.
        double minimumWidth = 0;
    };
    // In the last case, the 9:16 shape would need (340 − 16) × 16/9 + 48 = 624, which is more than
    // the 576 available. The height is therefore capped at the frame's height, so the ratio check
    // below is skipped for it.
    const QList<Case> cases{
        {"1440 by 875", QRect(0, 25, 1440, 875), QSizeF(284.3125, 525)},
        {"portrait: the width is the shorter side", QRect(0, 0, 875, 1440), QSizeF(284.3125, 525)},
        {"2560 by 1440", QRect(0, 0, 2560, 1440), QSizeF(1080 * 0.425 + 16, 864)},
        {"no screen: the minimum", std::nullopt, QSizeF(1080 * 0.15 + 16, 1920 * 0.15 + 48)},
        {"a screen too small for the formula: the minimum", QRect(0, 0, 100, 100),
         QSizeF(1080 * 0.15 + 16, 1920 * 0.15 + 48)},
        {"wider for the words", QRect(0, 0, 2560, 1440), QSizeF(600, 1920 * (600 - 16) / 1080.0 + 48), 600},
        {"wider for the words on a low screen: shorter than its shape", QRect(0, 24, 1024, 576), QSizeF(340, 576), 340},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same static call that the window uses to size itself, so this table pins the sizing
        // rule without showing any widget.
        const QSizeF size = WaitingMirrorWindowController::contentSize(c.frame, c.minimumWidth);
        EXPECT_NEAR(size.width(), c.size.width(), 1e-9);
        EXPECT_NEAR(size.height(), c.size.height(), 1e-9);
        // The phone screen inside the chassis is 9:16, but where that would
        // not fit the screen.
        if (!c.frame || size.height() < c.frame->height())
            EXPECT_NEAR((size.width() - 16) / (size.height() - 48), 1080.0 / 1920.0, 1e-9);
    }
}

// The 16 of width and 48 of height that contentSize adds come from this layout. The chassis starts
// 32 below the top, and the screen sits 8 inside it, so the screen is W − 16 by H − 48.
TEST_F(WaitingWindow, AFramelessSeeThroughPhoneCentredOnTheScreen) {
    WaitingMirrorWindowController controller;
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    // No title bar, so no title and no close, minimise or zoom buttons.
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->windowTitle().isEmpty());
    const QRect frame = QGuiApplication::primaryScreen()->availableGeometry();
    // The screen's share, or wider with the same shape where the buttons'
    // words need it.
    const double needed = controller.placeholder()->neededWidth() + 2 * WaitingMirrorWindowController::chassisInset;
    const QSizeF expected = WaitingMirrorWindowController::contentSize(frame, needed);
    // contentSize returns fractional sizes, while widget sizes are whole pixels, hence the
    // rounding.
    EXPECT_EQ(window->size(), QSize(qRound(expected.width()), qRound(expected.height())));
    // One pixel of slack allows for the odd remainder when a whole-pixel window is centred.
    EXPECT_LE((window->geometry().center() - frame.center()).manhattanLength(), 1);

    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* chassis = window->findChild<GalaxyFoldBezelView*>(QStringLiteral("waitingChassis"));
    ASSERT_TRUE(chassis);
    // The 32-pixel strip above the chassis, together with 8 of inset at the top and bottom, makes
    // up the 48 of height trim.
    EXPECT_EQ(chassis->geometry(), QRect(0, 32, window->width(), window->height() - 32));
    EXPECT_EQ(chassis->inset(), 8);
    EXPECT_EQ(chassis->defaultCornerRadius(), 34);
    // The screen sits 8 points inside the chassis on every side.
    QWidget* screen = chassis->contentView();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->geometry(), chassis->rect().adjusted(8, 8, -8, -8));

    // orderOut only hides the window; close still has to run afterwards to end it.
    controller.orderOut();
    EXPECT_FALSE(window->isVisible());
    controller.close();
}

// With the panel window up (no tray), the phone opens beside it, within the
// smallest screen's work area, not over the panel's middle.
TEST_F(WaitingWindow, OpensBesideAWindowAlreadyUpNotOverItsMiddle) {
    // A plain widget with no tray stands in for the panel window. It is centred on its screen
    // first, so the phone has to move aside to avoid it.
    QWidget panel;
    panel.resize(320, 500);
    WindowPlacement::centreOnScreenOf(panel, nullptr);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    WaitingMirrorWindowController controller;
    controller.showWindow();
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = window->screen()->availableGeometry();
    // geometry() excludes the title bar and borders, so the frame margins are added back before it
    // is compared with the phone's frameGeometry.
    const QRect panelFrame = panel.geometry().marginsAdded(WindowPlacement::frameMargins(panel));
    // Formats a rectangle as x,y w×h for the failure messages.
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    EXPECT_FALSE(window->frameGeometry().intersects(panelFrame))
        << "phone " << text(window->frameGeometry()) << ", panel " << text(panelFrame);
    EXPECT_TRUE(area.contains(window->frameGeometry())) << text(window->frameGeometry()) << " in " << text(area);
    controller.close();
}

// A panel too wide for the window on either side of it: the window goes
// against the screen's edge where the panel leaves the most room, so it
// covers no more of the panel than it must.
TEST_F(WaitingWindow, WithRoomOnNeitherSideCoversAsLittleOfTheOtherWindowAsItCan) {
    // A first window is shown only to measure the phone's frame width, which depends on the
    // screen, and is closed before the panels are placed.
    WaitingMirrorWindowController controller;
    controller.showWindow();
    QWidget* window = controller.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QRect area = window->screen()->availableGeometry();
    const int width = window->frameGeometry().width();
    controller.close();
    for (const bool moreRoomLeft : {true, false}) {
        SCOPED_TRACE(moreRoomLeft ? "more room on the left" : "more room on the right");
        QWidget panel;
        panel.setMinimumSize(10, 10);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        const QMargins panelMargins = WindowPlacement::frameMargins(panel);
        // The panel's frame leaves width − 40 px of screen beside it, split 2:1.
        const int room = width - 40;
        const int big = room * 2 / 3;
        const int small = room - big;
        const int left = area.left() + (moreRoomLeft ? big : small);
        // setGeometry places the client area, so the frame margins are taken off. That way the
        // panel's frame, not its inside, lands on the intended rectangle, which the next assertion
        // confirms.
        panel.setGeometry(QRect(QPoint(left, area.top()), QSize(area.width() - room, area.height())).marginsRemoved(panelMargins));
        const QRect panelFrame = panel.geometry().marginsAdded(panelMargins);
        ASSERT_EQ(panelFrame.left(), left);
        // A fresh controller for each case, so the placement is worked out again against this
        // panel.
        WaitingMirrorWindowController again;
        again.showWindow();
        QWidget* shown = again.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        const QRect frame = shown->frameGeometry();
        EXPECT_TRUE(area.contains(frame));
        EXPECT_EQ(frame.intersected(panelFrame).width(), width - big)
            << "covers " << frame.intersected(panelFrame).width() << " px of the panel";
        if (moreRoomLeft) EXPECT_EQ(frame.left(), area.left());
        else EXPECT_EQ(frame.right(), area.right());
        again.close();
    }
}

TEST_F(WaitingWindow, TextsAndButtons) {
    // Given a registry, the buttons' state follows the makers registered in it.
    WaitingMirrorWindowController controller(&registry);
    controller.showWindow();
    WaitingPlaceholderView* view = controller.placeholder();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("No Device Connected"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("subtitleLabel"))->text(),
              QStringLiteral("Plug in via USB for 3 seconds,\nor connect wirelessly."));
    EXPECT_FALSE(view->findChild<QLabel*>(QStringLiteral("phoneSymbol"))->pixmap().isNull());
    QPushButton* setup = view->quickSetupButton();
    QPushButton* wireless = view->wirelessButton();
    EXPECT_EQ(setup->text(), QStringLiteral("\u26a1 3-Second Quick Setup\u2026"));
    EXPECT_TRUE(setup->icon().isNull()) << "one lightning bolt: the text's own";
    EXPECT_EQ(wireless->text(), QStringLiteral("Connect Wirelessly without Cable\u2026"));
    // Nothing to open yet: both disabled, saying why; registered windows enable them.
    for (QPushButton* button : {setup, wireless}) {
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), QStringLiteral("Not available in this build"));
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    }
    // The buttons change without any further call on the view. Registering makers after showing is
    // enough to enable them.
    registerWindows();
    for (QPushButton* button : {setup, wireless}) {
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(button->toolTip().isEmpty());
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }

    // Three clicks give three opened signals but only two widgets in opened. The second setup
    // click brings forward the window that already exists instead of calling the maker again.
    QSignalSpy spy(&registry, &WindowRegistry::opened);
    QTest::mouseClick(setup, Qt::LeftButton);
    QTest::mouseClick(wireless, Qt::LeftButton);
    QTest::mouseClick(setup, Qt::LeftButton);
    ASSERT_EQ(spy.size(), 3);
    // The signal's first argument is the opened kind's id, the same string that the fixture's
    // makers use as window titles.
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("sarnolt.setup"));
    EXPECT_EQ(spy[1][0].toString(), QStringLiteral("sarnolt.pairing"));
    // An open window is brought forward, not made twice.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0]->windowTitle(), QStringLiteral("sarnolt.setup"));
    EXPECT_TRUE(opened[0]->isVisible());
    EXPECT_TRUE(opened[1]->isVisible());
    // The waiting window stays open beside them.
    EXPECT_TRUE(controller.window()->isVisible());
    // Removing a maker disables its button again straight away.
    registry.setMaker(WindowKind::pairing, nullptr);
    EXPECT_FALSE(wireless->isEnabled());
    controller.close();
}

TEST_F(WaitingWindow, TheCoordinatorShowsItAndTakesItAwayWithAPhone) {
    CoordinatorHarness h;
    WindowRegistry factory;
    // Before install, the registry has no maker for the waiting kind, and make throws.
    EXPECT_THROW(factory.make(WindowRequest{.kind = WindowKind::waiting}), SarnoltError);
    WaitingMirrorWindowController::install(factory);
    // The ADB client is pointed at a port from FakeAdbServer::unusedPort.
    SessionCoordinator coordinator(ADBClient(ADBClient::Config{QStringLiteral("127.0.0.1"), FakeAdbServer::unusedPort()}),
                                   h.defaults, h.clock, h.ledger, h.copies, factory, h.services);
    // Even with mirroring on connect turned off, an empty device list shows the waiting window,
    // and a phone takes it away.
    h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    coordinator.autoMirrorIfNeeded({});
    ASSERT_TRUE(coordinator.waitingController());
    // QPointer turns null if the widget is deleted, so the final check accepts a window that is
    // either deleted or hidden.
    QPointer<QWidget> window = coordinator.waitingController()->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    coordinator.autoMirrorIfNeeded({phone(QStringLiteral("R5CT1"))});
    EXPECT_FALSE(coordinator.waitingController());
    EXPECT_TRUE(!window || !window->isVisible());
}

// On the smallest screen, in every offered language, the phone's title and
// buttons are whole.
TEST_F(WaitingWindow, EveryLanguageShowsItsTextsWhole) {
    // Each offered language is checked on the window as actually shown. An empty list from
    // faultsOnScreen is a pass, and a failure names the language code.
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        WaitingMirrorWindowController controller;
        controller.showWindow();
        // Lets layout and language events settle before the window is inspected.
        QApplication::processEvents();
        const QStringList faults = test::faultsOnScreen(*controller.window());
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << ": " << faults.join(QStringLiteral("\n")).toStdString();
    }
}

TEST_F(WaitingWindow, TextsFollowTheChosenLanguage) {
    WaitingMirrorWindowController controller;
    WaitingPlaceholderView* view = controller.placeholder();
    // ASSERT stops the test if the German table cannot be loaded, rather than failing on every
    // text below.
    auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    ASSERT_TRUE(table);
    LanguageBundle german(table);
    QCoreApplication::installTranslator(&german);
    QLabel* title = view->findChild<QLabel*>(QStringLiteral("titleLabel"));
    // The language change reaches the widgets from the event loop.
    EXPECT_TRUE(processEventsUntil([&] { return title->text() != QStringLiteral("No Device Connected"); }));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("Kein Gerät verbunden"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("subtitleLabel"))->text(),
              QStringLiteral("3 Sekunden per USB anschließen\noder drahtlos verbinden."));
    EXPECT_EQ(view->quickSetupButton()->text(), QStringLiteral("\u26a1 3-Sekunden-Schnelleinrichtung\u2026"));
    EXPECT_EQ(view->wirelessButton()->text(), QStringLiteral("Ohne Kabel drahtlos verbinden\u2026"));
    // Removing the translator brings the English texts back, again only once the event loop has
    // delivered the change.
    QCoreApplication::removeTranslator(&german);
    EXPECT_TRUE(processEventsUntil([&] { return title->text() == QStringLiteral("No Device Connected"); }));
}
