// The app window on the offscreen platform: its frame, strip, notices, keys,
// pinch, curtain and close; then against the emulated phone: a real pop-out
// session shown, driven and ended.
#include "AppLaunchFixture.h"

#include "Veltrane/Core/Apps/AppWindowGeometry.h"
#include "Veltrane/Core/Apps/FusionLauncher.h"
#include "Veltrane/Core/Apps/FusionStatusModel.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/CoordinatorPreferences.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Gui/Apps/AppWindowTitleStrip.h"
#include "Veltrane/Gui/Apps/FusionAppWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/ToastView.h"
#include "Veltrane/Gui/Mirror/WindowButton.h"
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"

#include "MirrorEngine/MirrorSession.h"
#include "MirrorView/FrameRenderer.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/ShownTexts.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// A key pressed and let go on the window's picture.
void key(FusionAppWindowController& window, Qt::Key key, Qt::KeyboardModifiers modifiers, bool repeat = false) {
    // Both events go straight to the picture view with sendEvent, so no focus is needed, and the
    // repeat flag marks the press and the release alike.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeat);
    QApplication::sendEvent(&window.eventView(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), repeat);
    QApplication::sendEvent(&window.eventView(), &release);
}

// The window with a clock moved by hand, settings of its own and the adb
// executable's runs recorded instead of made.
class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file lives in the fixture's temporary folder. Declared first, that folder
        // is destroyed after the settings that write into it.
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        // Built over the settings just made, so it has to come after them, and as a later member
        // it is destroyed before them.
        shortcuts = std::make_unique<ShortcutDefaults::Scope>(*defaults);
    }
    // Each window gets the fixture's privacy manager, hand-moved clock and private settings.
    FusionAppWindowController::Environment environment() {
        FusionAppWindowController::Environment env;
        env.privacy = &privacy;
        env.clock = &clock;
        env.defaults = defaults.get();
        env.runAdb = [this](QStringList args) -> QCoro::Task<AdbProcess::Result> {
            adbRuns << args.join(QLatin1Char(' '));
            co_return AdbProcess::Result{0, {}, {}, false};
        };
        return env;
    }
    // The defaults give a window keyed "com.example.chat" at 320 DPI. Its density is saved and
    // restored under that key.
    std::unique_ptr<FusionAppWindowController> make(const QString& label = QStringLiteral("Chat"),
                                                    const QString& zoomKey = QStringLiteral("com.example.chat"),
                                                    int dpi = 320) {
        // This serial is the one every recorded phone command names after "-s".
        auto window = std::make_unique<FusionAppWindowController>(label, QStringLiteral("127.0.0.2:5555"), zoomKey, dpi,
                                                                  environment());
        window->show();
        return window;
    }
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ShortcutDefaults::Scope> shortcuts;
    ManualClock clock;
    ProximityPrivacyManager privacy;
    QStringList adbRuns;
};

TEST_F(AppWindowTest, AFramelessBlackWindowWithItsOwnTitle) {
    auto window = make();
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // Before any picture the window has a fixed 1600×900 size, and the strip across its top is 28
    // px high.
    EXPECT_EQ(window->size(), QSize(1600, 900));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Chat"));
    EXPECT_EQ(window->titleStrip().title(), QStringLiteral("Chat"));
    EXPECT_TRUE(window->titleStrip().isShown());
    EXPECT_EQ(window->titleStrip().geometry(), QRect(0, 0, 1600, 28));
    // Before any picture the window is black edge to edge, under the strip too.
    const QImage picture = window->grab(QRect(800, 450, 1, 1)).toImage();
    EXPECT_EQ(QColor(picture.pixel(0, 0)), QColor(Qt::black));
    // The picture view fills the whole window, and the strip lies over its top 28 px rather than
    // pushing it down.
    EXPECT_EQ(window->eventView().geometry(), window->rect());
}

TEST_F(AppWindowTest, TheFirstPictureSizeSetsTheFrameAndATurnTurnsIt) {
    auto window = make();
    const QRectF visible = window->screen()->availableGeometry();
    // A size with a zero width is ignored, so no first frame is set yet.
    window->applyDimensions(QSizeF(0, 900));
    EXPECT_FALSE(window->hasSetInitialFrame());
    window->applyDimensions(QSizeF(2560, 1440));
    // The first usable size, 2560×1440, places the window through initialFrame on the screen's
    // free area.
    EXPECT_EQ(window->geometry(), AppWindowGeometry::initialFrame(QSizeF(2560, 1440), visible).toRect());
    EXPECT_EQ(window->statusModel().resolution(), QStringLiteral("2560\u00D71440"));
    EXPECT_EQ(window->eventView().deviceDimensions, QSizeF(2560, 1440));
    const QRect first = window->geometry();
    // The same orientation, and a square after a landscape picture: unchanged.
    window->applyDimensions(QSizeF(1920, 1080));
    // 1920×1080 keeps the landscape shape, and a square is no turn, so neither one moves the
    // frame.
    window->applyDimensions(QSizeF(1000, 1000));
    EXPECT_EQ(window->geometry(), first);
    // Only the turn to portrait resizes the frame, through rotatedFrame from the first one.
    window->applyDimensions(QSizeF(1080, 1920));
    EXPECT_EQ(window->geometry(),
              AppWindowGeometry::rotatedFrame(QRectF(first), QSizeF(1080, 1920), visible).toRect());
    EXPECT_GT(window->height(), window->width());
}

TEST_F(AppWindowTest, TheStripFadesTwoSecondsAfterThePointerLastMoved) {
    auto window = make();
    // The clock starts at the window's making, so the strip stays until exactly 2000 ms have
    // passed.
    clock.advance(1999ms);
    EXPECT_TRUE(window->titleStrip().isShown());
    clock.advance(1ms);
    EXPECT_FALSE(window->titleStrip().isShown());
    // Below the top 44 px the pointer brings nothing back.
    QTest::mouseMove(&window->eventView(), QPoint(400, 300));
    EXPECT_FALSE(window->titleStrip().isShown());
    // y = 40 lies inside the top 44 px, so the strip shows again.
    QTest::mouseMove(&window->eventView(), QPoint(400, 40));
    EXPECT_TRUE(window->titleStrip().isShown());
    clock.advance(1500ms);
    // Any move starts the count again.
    QTest::mouseMove(&window->eventView(), QPoint(400, 600));
    clock.advance(1999ms);
    EXPECT_TRUE(window->titleStrip().isShown());
    clock.advance(1ms);
    EXPECT_FALSE(window->titleStrip().isShown());
}

TEST_F(AppWindowTest, APressInTheStripOrWithAltMovesTheWindowAndNeverReachesThePhone) {
    auto window = make();
    QStringList sent;
    // The view is given a device size and a sink. Any press that reaches the phone is then counted
    // in `sent`, which lets each case show that a moving press sends nothing.
    window->eventView().deviceDimensions = QSizeF(1600, 900);
    window->eventView().controlSink = [&sent](const ControlMessage&) { sent << QStringLiteral("message"); };
    QSignalSpy moves(window.get(), &FusionAppWindowController::moveStarted);
    struct Case {
        QPoint point;
        Qt::KeyboardModifiers modifiers;
        bool moves;
    };
    // The strip covers y 0 to 27. The cases at y = 27 and y = 28 pin its lower edge, and Alt turns
    // a press anywhere into a move.
    const Case cases[] = {
        {{800, 10}, Qt::NoModifier, true},
        {{800, 27}, Qt::NoModifier, true},
        {{800, 400}, Qt::AltModifier, true},
        {{800, 400}, Qt::NoModifier, false},
        {{800, 28}, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        moves.clear();
        sent.clear();
        QTest::mousePress(&window->eventView(), Qt::LeftButton, c.modifiers, c.point);
        QTest::mouseRelease(&window->eventView(), Qt::LeftButton, c.modifiers, c.point);
        EXPECT_EQ(moves.size(), c.moves ? 1 : 0) << c.point.y();
        EXPECT_EQ(sent.isEmpty(), c.moves) << c.point.y();
    }
    // Within 3 px of the close button the click is the button's.
    WindowButton* close = window->titleStrip().closeButton();
    // This point, in window coordinates, lies 3 px left of the close button at half its height. It
    // still hits the button, and one pixel further left it does not.
    const QPoint nearClose = close->mapTo(window.get(), QPoint(-3, close->height() / 2));
    moves.clear();
    EXPECT_TRUE(window->titleStrip().hitsButton(nearClose));
    EXPECT_FALSE(window->titleStrip().hitsButton(nearClose - QPoint(1, 0)));
    // These presses go to the strip itself rather than to the picture view. A press on the button
    // gives no move, and a press just outside it does.
    QTest::mousePress(&window->titleStrip(), Qt::LeftButton, Qt::NoModifier, nearClose);
    QTest::mouseRelease(&window->titleStrip(), Qt::LeftButton, Qt::NoModifier, nearClose);
    EXPECT_EQ(moves.size(), 0);
    QTest::mousePress(&window->titleStrip(), Qt::LeftButton, Qt::NoModifier, nearClose - QPoint(1, 0));
    QTest::mouseRelease(&window->titleStrip(), Qt::LeftButton, Qt::NoModifier, nearClose - QPoint(1, 0));
    EXPECT_EQ(moves.size(), 1);
    moves.clear();
    // A click on the close button starts no move, and it closes and hides the window.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(moves.size(), 0);
    EXPECT_TRUE(window->isClosed());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(AppWindowTest, ANewNoticeReplacesTheOldAndStaysAFullTwoSeconds) {
    auto window = make();
    ToastView& toast = window->toast();
    window->showToast(QStringLiteral("first"));
    EXPECT_TRUE(toast.isVisible());
    // The text is padded with two spaces on each side.
    EXPECT_EQ(toast.text(), QStringLiteral("  first  "));
    clock.advance(1000ms);
    // The second notice comes at 1000 ms and restarts the two seconds from its own arrival.
    window->showToast(QStringLiteral("second, and a longer one"));
    EXPECT_EQ(toast.text(), QStringLiteral("  second, and a longer one  "));
    clock.advance(1999ms);
    EXPECT_EQ(toast.targetOpacity(), 1.0);
    // At 2000 ms after the second notice the target opacity drops to 0, and the fade lasts 250 ms
    // before the toast is hidden.
    clock.advance(1ms);
    EXPECT_EQ(toast.targetOpacity(), 0.0);
    clock.advance(250ms);
    EXPECT_FALSE(toast.isVisible());
    // 40 px above the bottom, centred, 28 px high.
    window->showToast(QStringLiteral("third"));
    EXPECT_EQ(toast.geometry().bottom() + 1, window->height() - 40);
    EXPECT_LE(std::abs(toast.geometry().center().x() - window->width() / 2), 1);
    EXPECT_EQ(toast.height(), 28);
    // A notice that comes while the last one fades is not hidden by that fade.
    clock.advance(2100ms);
    window->showToast(QStringLiteral("fourth"));
    clock.advance(200ms);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.targetOpacity(), 1.0);
}

TEST_F(AppWindowTest, CtrlKeysAndThePinchStepTheDensityAndSaveIt) {
    auto window = make();
    // One step takes 320 to 360. Shown against the 320 default that is 112%, in both the notice
    // and the strip title.
    key(*window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(window->dpi(), 360);
    // The new density is saved under the window's zoom key, so a later window for the same app
    // starts with it.
    EXPECT_EQ(defaults->value(CoordinatorPreferences::appWindowDPI[QStringLiteral("com.example.chat")]), 360);
    EXPECT_EQ(window->toast().text(), QStringLiteral("  \U0001F50D UI Zoom: 112% (360 DPI)  "));
    EXPECT_EQ(window->titleStrip().title(), QStringLiteral("Chat \u2014 Pop-up \u00B7 Zoom: 112% (360 DPI)"));
    // Without a session no phone command goes out.
    EXPECT_TRUE(adbRuns.isEmpty());
    // Repeats step on; Shift+= is "+".
    key(*window, Qt::Key_Equal, Qt::ControlModifier, true);
    key(*window, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, true);
    EXPECT_EQ(window->dpi(), 480);
    key(*window, Qt::Key_Minus, Qt::ControlModifier);
    key(*window, Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->dpi(), 360);
    // Ctrl+0 goes back to the default of 320, not one step down.
    key(*window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(window->dpi(), 320);
    // Ctrl+Alt is not Ctrl alone.
    key(*window, Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(window->dpi(), 320);
    // Ctrl+wheel pinches: one notch, one step.
    QWheelEvent wheel(QPointF(400, 400), window->mapToGlobal(QPointF(400, 400)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&window->eventView(), &wheel);
    EXPECT_EQ(window->dpi(), 360);
    // A negative pinch magnification steps back down, from 360 to 320.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 1, QPointF(400, 400),
                              QPointF(400, 400), window->mapToGlobal(QPointF(400, 400)), -0.3, QPointF());
    QApplication::sendEvent(&window->eventView(), &pinch);
    EXPECT_EQ(window->dpi(), 320);
}

// The window in every offered language, wide and as narrow as a phone's
// portrait picture makes it, with its zoom notice up: the strip's title and
// buttons and the notice are whole.
TEST_F(AppWindowTest, EveryLanguageShowsTheStripAndTheNoticeWhole) {
    for (const QString& code : test::offeredLanguages()) {
        // The language stays chosen while this object lives, so the window made next shows its
        // texts in that language.
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        auto window = make();
        // The zoom notice is raised so its text is checked as well.
        key(*window, Qt::Key_Equal, Qt::ControlModifier);
        // As large as the suite's small screen takes (1024×576, less a frame).
        for (const QSize size : {QSize(1016, 536), QSize(360, 536)}) {
            window->resize(size);
            // The window is moved to the free area's top-left, so all of it is on the screen when
            // it is read.
            window->move(window->screen()->availableGeometry().topLeft());
            // Events are handled here so the new size is laid out before the faults are read.
            QApplication::processEvents();
            const QStringList faults = test::faultsOnScreen(*window);
            EXPECT_EQ(faults, QStringList()) << code.toStdString() << " at " << size.width() << ": "
                                             << faults.join(QStringLiteral("\n")).toStdString();
        }
    }
}

TEST_F(AppWindowTest, AtTheTopStepNothingChangesAndNoNoticeShows) {
    // The window starts at 540, the top step, so a step up changes nothing and shows no notice.
    auto window = make(QStringLiteral("Chat"), QStringLiteral("com.example.chat"), 540);
    key(*window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(window->dpi(), 540);
    EXPECT_FALSE(window->toast().isVisible());
    // The "desktop" zoom key resets to 400 rather than 320. That is 125% of 320, and the title
    // gains "DeX Mode".
    auto desktop = make(QStringLiteral("Samsung DeX \u2014 SM-F946B"), QStringLiteral("desktop"), 320);
    key(*desktop, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(desktop->dpi(), 400);
    EXPECT_EQ(desktop->titleStrip().title(),
              QStringLiteral("Samsung DeX \u2014 SM-F946B \u2014 DeX Mode \u00B7 Zoom: 125% (400 DPI)"));
}

TEST_F(AppWindowTest, ABoundHotkeyFiresOncePerPressAndWinsOverTheShortcut) {
    auto window = make();
    // Ctrl+N is the notifications hotkey by default: a phone command.
    key(*window, Qt::Key_N, Qt::ControlModifier);
    // The repeated press sends nothing more, so the command is recorded once.
    key(*window, Qt::Key_N, Qt::ControlModifier, true);
    EXPECT_EQ(adbRuns, QStringList{QStringLiteral("-s 127.0.0.2:5555 shell cmd statusbar expand-notifications")});
    // Ctrl+S is quick settings by default, not a screenshot.
    adbRuns.clear();
    key(*window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(adbRuns, QStringList{QStringLiteral("-s 127.0.0.2:5555 shell cmd statusbar expand-settings")});
    // Back has no display to go to before a session: nothing, not the phone's own screen.
    adbRuns.clear();
    // Ctrl+[ is back, which needs the session's display, so with no session no command goes out.
    key(*window, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_TRUE(adbRuns.isEmpty());
}

TEST_F(AppWindowTest, ThePrivacyCurtainCoversTheWindowAndHoldsItsKeys) {
    auto window = make();
    // The curtain appears as soon as the lock is engaged.
    privacy.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    PrivacyLockOverlayView* curtain = window->privacyCurtain();
    ASSERT_NE(curtain, nullptr);
    EXPECT_TRUE(curtain->isVisible());
    EXPECT_EQ(curtain->geometry(), window->rect());
    EXPECT_EQ(curtain->deviceName(), QStringLiteral("Chat"));
    key(*window, Qt::Key_Equal, Qt::ControlModifier);
    // While the curtain is up, the zoom key is held back and the density stays 320.
    EXPECT_EQ(window->dpi(), 320);
    // A window opened under the lock is covered from the start.
    auto later = make(QStringLiteral("Notes"), QStringLiteral("com.example.notes"));
    EXPECT_NE(later->privacyCurtain(), nullptr);
    privacy.disengagePrivacyLock();
    // The curtain is removed later on the event loop, so the test waits for it instead of checking
    // at once.
    EXPECT_TRUE(processEventsUntil([&] { return window->privacyCurtain() == nullptr; }));
    key(*window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(window->dpi(), 360);
}

TEST_F(AppWindowTest, ClosingTellsTheKeeperOnceWhicheverWayItCloses) {
    auto window = make();
    int told = 0;
    window->onWindowClosed = [&told] { ++told; };
    // This is the plain widget close. The controller's own close afterwards must not report the
    // closing a second time.
    window->QWidget::close();
    EXPECT_TRUE(window->isClosed());
    EXPECT_EQ(told, 1);
    window->close();
    EXPECT_EQ(told, 1);
}

// A real pop-out session in the window, made as the program makes it.
class AppWindowPhoneTest : public AppLaunchFixture {
protected:
    void SetUp() override {
        AppLaunchFixture::SetUp();
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        shortcuts = std::make_unique<ShortcutDefaults::Scope>(*defaults);
        FusionAppWindowController::Environment env;
        env.privacy = &privacy;
        env.clock = &clock;
        env.defaults = defaults.get();
        // The registry is set up to build app windows with this environment, so windows.make in
        // openWindow can make them.
        FusionAppWindowController::install(windows, env);
    }
    // Whatever the test got to, its windows close and their sessions end on
    // the phone, and the windows are gone, before the phone, the clock and
    // the settings they use go. The window's last holder may be the
    // decoder's thread: the program's maker has it deleted on the event loop,
    // which runs here until it is.
    void TearDown() override {
        // A QPointer is null once its window is deleted, so windows already gone are skipped.
        for (const QPointer<FusionAppWindowController>& window : opened)
            if (window) window->close();
        // Each session is stopped, with up to 30 s each, before the phone's servers are checked.
        for (const std::shared_ptr<FusionSession>& session : sessions) runTask(session->mirrorSession().stop(), 30s);
        // When there is no mirror server there is nothing to wait for.
        EXPECT_TRUE(!mirror || processEventsUntil([&] {
            const auto runs = mirror->runs();
            return std::none_of(runs.cbegin(), runs.cend(), [](const MirrorServer::Run& run) { return run.running; });
        }, 30s)) << "a pop-out's server still runs on the phone";
        // Dropping the sessions only after their servers stopped lets the windows' last holders
        // go, so the deletion waited for next can happen.
        sessions.clear();
        EXPECT_TRUE(processEventsUntil([&] {
            return std::all_of(opened.cbegin(), opened.cend(),
                               [](const QPointer<FusionAppWindowController>& window) { return window.isNull(); });
        }, 30s)) << "a window the test opened is still there";
        AppLaunchFixture::TearDown();
    }
    std::shared_ptr<FusionAppWindowController> openWindow() {
        // The phone key joins the serial and the package with '|'.
        auto window = windows.make<FusionAppWindowController>(WindowRequest{.kind = WindowKind::appWindow,
                                                                            .phone = serial + QLatin1Char('|') + package,
                                                                            .title = QStringLiteral("Chat"),
                                                                            .serial = serial,
                                                                            .zoomKey = package,
                                                                            .dpi = 320});
        // A QPointer is kept rather than the shared pointer, so the fixture never holds the window
        // alive itself.
        opened.emplace_back(window.get());
        window->show();
        return window;
    }
    std::shared_ptr<FusionSession> popOut(const std::shared_ptr<FusionAppWindowController>& window) {
        // The frame callback holds only a weak pointer, so it does not keep a closed window alive.
        // Frames that come after the window is gone are dropped.
        std::weak_ptr<FusionAppWindowController> weak = window;
        // Each pop-out makes a new launcher and replaces the earlier one.
        launcher = std::make_shared<FusionLauncher>(client(), resources(), clock);
        // The session is kept in `sessions` so that TearDown stops it on the phone even if the
        // test fails first.
        sessions.push_back(drive(launcher->launch(package, serial, QSize(1600, 900), 320, false, false,
                                                  [weak](const PixelBuffer& picture, MediaTime) {
                                                      if (auto target = weak.lock()) target->render(picture);
                                                  })));
        return sessions.back();
    }
    // The check waits until the run with this scid no longer runs.
    bool ended(const QString& scid) {
        return runWhen(scid, [](const MirrorServer::Run& run) { return !run.running; }).has_value();
    }
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ShortcutDefaults::Scope> shortcuts;
    ProximityPrivacyManager privacy;
    WindowRegistry windows;
    std::vector<QPointer<FusionAppWindowController>> opened;
    std::vector<std::shared_ptr<FusionSession>> sessions;
    std::shared_ptr<FusionLauncher> launcher;
};

TEST_F(AppWindowPhoneTest, APopOutShowsItsFramesAndItsKeysGoToItsDisplay) {
    auto window = openWindow();
    auto session = popOut(window);
    runTask(window->attach(session));
    // The stream's size as the phone's encoder makes it (whole blocks of 8).
    const MirrorServer::Run run = mirror->runs().first();
    const QString size = QStringLiteral("%1\u00D7%2").arg(run.width).arg(run.height);
    // The requested 1600×900 comes back as 1600×896, because 900 is rounded down to 112 whole
    // blocks of 8.
    EXPECT_EQ(size, QStringLiteral("1600\u00D7896"));
    EXPECT_EQ(window->subtitle(), QStringLiteral("Pop-up (DeX) \u00B7 ") + size);
    EXPECT_EQ(window->titleStrip().title(), QStringLiteral("Chat \u2014 Pop-up (DeX) \u00B7 ") + size);
    // The pop-out's own display is 2. The back key and the density change below are aimed at it.
    EXPECT_EQ(window->statusModel().displayId(), 2);
    EXPECT_EQ(window->statusModel().deviceName(), QStringLiteral("SM-F946B"));
    EXPECT_TRUE(processEventsUntil([&] { return !window->renderer().lastPixelBuffer().isNull(); }));
    EXPECT_TRUE(window->uhidKeyboard());
    EXPECT_NE(window->clipboardBridge(), nullptr);

    window->perform(HotkeyAction::builtin(BuiltinHotkey::back));
    // Back is sent to display 2 with "-d 2", not to the phone's main screen.
    EXPECT_TRUE(processEventsUntil([&] { return phone->shellCommands().contains(QStringLiteral("input -d 2 keyevent 4")); }));
    key(*window, Qt::Key_Equal, Qt::ControlModifier);
    // Only display 2 gets the 360 density, and display 0 keeps no override.
    EXPECT_TRUE(processEventsUntil([&] { return phone->shell().density(2) == 360; }));
    EXPECT_FALSE(phone->shell().density(0).has_value());

    // Typing reaches the phone through the session's control socket.
    const QString scid = mirror->runs().first().scid;
    // A click at the window's centre must arrive at the server as a touch-down control message.
    QTest::mouseClick(&window->eventView(), Qt::LeftButton, Qt::NoModifier, QPoint(800, 450));
    EXPECT_TRUE(runWhen(scid, [](const MirrorServer::Run& run) {
        return std::any_of(run.control.cbegin(), run.control.cend(),
                           [](const QString& m) { return m.startsWith(QLatin1String("touch action=down")); });
    }));
    // Closing the window ends this run on the phone.
    window->close();
    EXPECT_TRUE(ended(scid));
}

TEST_F(AppWindowPhoneTest, TheStripsCloseEndsTheServerOnThePhone) {
    auto window = openWindow();
    auto session = popOut(window);
    runTask(window->attach(session));
    const QString scid = mirror->runs().first().scid;
    // The strip's close button goes through the same ending as close(). The run stops, the virtual
    // display is removed and the clipboard bridge is released.
    QTest::mouseClick(window->titleStrip().closeButton(), Qt::LeftButton);
    EXPECT_TRUE(window->isClosed());
    EXPECT_TRUE(ended(scid));
    EXPECT_TRUE(processEventsUntil([&] { return phone->shell().virtualDisplays().isEmpty(); }));
    EXPECT_EQ(window->clipboardBridge(), nullptr);
}

TEST_F(AppWindowPhoneTest, AReplacedSessionAndOneAttachedAfterTheCloseAreStopped) {
    auto window = openWindow();
    auto first = popOut(window);
    runTask(window->attach(first));
    auto second = popOut(window);
    // Attaching a second session stops the first one. That is why there are two runs, with only
    // the second still running.
    runTask(window->attach(second));
    const QList<MirrorServer::Run> runs = mirror->runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(ended(runs[0].scid));
    EXPECT_TRUE(mirror->run(runs[1].scid)->running);
    window->close();
    EXPECT_TRUE(ended(runs[1].scid));

    // A session attached after the window has closed is stopped straight away rather than shown.
    auto late = popOut(window);
    runTask(window->attach(late));
    EXPECT_TRUE(ended(mirror->runs().last().scid));
}

} // namespace
} // namespace veltrane::test
