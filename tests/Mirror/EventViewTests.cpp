// The input view: pointer, wheel, drop, keyboard and input-method roads to
// the phone, checked as the lines the emulated phone would log.
#include "Messages.h"

#include "MirrorView/FrameRenderer.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Builds the line the emulated phone logs for a touch: pointer is always -1, pressure is 65535
// while down and 0 for an up, and buttons defaults to 1, with 0 used for hover and swipes.
QString touch(const char* action, int x, int y, int w, int h, bool up = false, int buttons = 1) {
    return QStringLiteral("touch action=%1 pointer=-1 x=%2 y=%3 screen=%4x%5 pressure=%6 action-button=1 buttons=%7")
        .arg(QLatin1String(action))
        .arg(x)
        .arg(y)
        .arg(w)
        .arg(h)
        .arg(up ? 0 : 65535)
        .arg(buttons);
}

// meta is the phone-side modifier mask; the cases below expect 4096 for Ctrl, 1 for Shift and
// 0x1001 for both.
QString keyLine(const char* action, int keycode, int meta = 0) {
    return QStringLiteral("key action=%1 keycode=%2 repeat=0 meta=%3").arg(QLatin1String(action)).arg(keycode).arg(meta);
}

// The report goes out as hex under the fixed id 42; the tests compare these strings exactly.
QString uhid(const char* hex) { return QStringLiteral("uhid-input id=42 data=") + QLatin1String(hex); }
// Text that cannot be typed goes out as a clipboard set with paste=true; sequence 0 is what the
// view sends in these tests.
QString pasted(const QString& text) { return QStringLiteral("set-clipboard sequence=0 paste=true text=") + text; }

class EventViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removing the stored speed lets each test start from the default scroll speed, whatever
        // an earlier test stored.
        UserDefaults::standard().remove(QStringLiteral("mirror.scrollSpeed"));
        view.resize(400, 800);
        // A 400×800 view over a 400×800 device maps view points one to one onto the phone, so most
        // expected coordinates equal the points the tests send.
        view.deviceDimensions = QSizeF(400, 800);
        // Every message the view sends becomes one line in log, in the order sent, next to the
        // keyboard's reports.
        view.controlSink = log.sink();
        view.cjkInputMethodActive = [] { return false; };
        // No language-switch binding unless a test makes one.
        view.languageSwitchKey = [] { return std::optional<MirrorEventView::LanguageSwitchKey>(); };
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, quint64 time = 1000,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // A release holds no buttons; a move holds the given button while its own button is
        // NoButton, so passing NoButton to a move gives a hover.
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        if (type == QEvent::MouseMove) held = button;
        QMouseEvent event(type, QPointF(at), view.mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, modifiers);
        // Timestamps matter for double clicks: the double-click test sends presses 100 ms apart.
        event.setTimestamp(time);
        QApplication::sendEvent(&view, &event);
    }
    // Only one move is sent, so any further moves in the log are ones the view adds on release.
    void drag(QPoint from, QPoint to) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton);
    }
    void wheel(QPoint pixel, QPoint angle, Qt::ScrollPhase phase = Qt::NoScrollPhase, QPoint at = {100, 200},
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(QPointF(at), view.mapToGlobal(QPointF(at)), pixel, angle, Qt::NoButton, modifiers, phase, false);
        QApplication::sendEvent(&view, &event);
    }
    // Key events as the window system sends them, without the separate
    // modifier-key events QTest adds.
    void key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = {},
             bool repeat = false, quint32 scanCode = 0) {
        // Letters without Ctrl or Meta get their lower-case text, even with Shift: Key_A gives
        // "a"; a Ctrl chord carries no text.
        if (text.isNull() && code >= Qt::Key_A && code <= Qt::Key_Z && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
            text = QChar(code).toLower();
        // The scan code goes through unchanged, so tests can mark keypad keys with it.
        QKeyEvent event(type, code, modifiers, scanCode, 0, 0, text, repeat);
        QApplication::sendEvent(&view, &event);
    }
    void press(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = {}) {
        key(QEvent::KeyPress, code, modifiers, text);
    }
    void release(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = {}) {
        key(QEvent::KeyRelease, code, modifiers, text);
    }
    void click(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = {}) {
        press(code, modifiers, text);
        release(code, modifiers, text);
    }
    void withKeyboard() {
        // The keyboard writes to the same sink as the view, so its reports and the view's messages
        // share one ordered log.
        keyboard = std::make_shared<UHIDKeyboardManager>(log.sink());
        view.uhidKeyboard = keyboard;
    }

    ManualClock clock;
    MessageLog log;
    // The manual clock drives any timing in the view, so timed sends happen only when a test
    // advances it.
    MirrorEventView view{new FrameRenderer, clock};
    std::shared_ptr<UHIDKeyboardManager> keyboard;
};

TEST_F(EventViewTest, RendererIsTheOneChildAndTakesNoMouse) {
    view.show();
    ASSERT_NE(view.renderer(), nullptr);
    EXPECT_EQ(view.renderer()->parentWidget(), &view);
    EXPECT_TRUE(view.renderer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The renderer fills the whole view when the view's shape matches the device's, 400×800 here.
    EXPECT_EQ(view.renderer()->geometry(), view.rect());
}

TEST_F(EventViewTest, DevicePointsByRotationAndEdges) {
    // 1080×2400 on the 400×800 view scales x by 2.7 and y by 3: (200, 400) becomes (540, 1200);
    // the last view point (400, 800) and the outside point (-50, 900) are clamped to 1079 and
    // 2399.
    view.deviceDimensions = QSizeF(1080, 2400);
    struct Case {
        int rotation;
        QPointF at;
        QPoint device;
    };
    const std::vector<Case> cases = {
        {0, {0, 0}, {0, 0}},          {0, {400, 800}, {1079, 2399}}, {0, {200, 400}, {540, 1200}},
        {0, {-50, 900}, {0, 2399}},   {1, {400, 0}, {0, 0}},         {1, {0, 800}, {1079, 2399}},
        {2, {0, 0}, {1079, 2399}},    {3, {0, 0}, {1079, 0}},        {7, {100, 200}, {240, 600}},
    };
    for (const Case& c : cases) {
        view.clientRotation = c.rotation;
        const auto point = view.devicePoint(c.at);
        ASSERT_TRUE(point);
        EXPECT_EQ(*point, c.device) << c.rotation << " " << c.at.x() << "," << c.at.y();
    }
    view.deviceDimensions = QSizeF();
    // Without device dimensions there is no mapping at all, so devicePoint yields nothing.
    EXPECT_FALSE(view.devicePoint({10, 10}));
}

// In a view of another shape than the picture's (a narrow mirror window
// keeps the (w + 16) : (h + 68) shape, which is the picture's only at full
// size; a maximised one has the screen's) the picture is drawn at its own
// shape, centred, and the pointer meets the phone where the picture is.
TEST_F(EventViewTest, ThePictureKeepsItsShapeInAViewOfAnotherShape) {
    // The view is shown so that resizing and fitting act on a real widget geometry.
    view.show();
    struct Case {
        QSize view;
        QSizeF picture;
    };
    // The content of 150- and 215-px-wide windows for a 1080×2400 phone, a
    // wide view, and one of the picture's own shape.
    const Case cases[] = {{{134, 270}, {1080, 2400}}, {{199, 416}, {1080, 2400}}, {{900, 500}, {1080, 2400}},
                          {{400, 300}, {2400, 1080}}, {{216, 480}, {1080, 2400}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view.width() << "×" << c.view.height());
        view.deviceDimensions = c.picture;
        view.resize(c.view);
        // A 900×500 view over a 1080×2400 picture is height-bound: 500 tall and 225 wide, leaving
        // 675 pixels split 337 and 338 as bars.
        view.fitPicture();
        const QRect drawn = view.renderer()->geometry();
        const double wanted = c.picture.width() / c.picture.height();
        EXPECT_NEAR(double(drawn.width()) / drawn.height(), wanted, 0.01);
        // At least one side fills the view, give or take a pixel of rounding.
        EXPECT_TRUE(drawn.width() >= c.view.width() - 1 || drawn.height() >= c.view.height() - 1) << "as large as fits";
        EXPECT_TRUE(view.rect().contains(drawn));
        // QRect's right is inclusive, so the right margin is width − right − 1; the two margins
        // may differ by one odd pixel.
        EXPECT_LE(std::abs(drawn.left() - (c.view.width() - drawn.right() - 1)), 1) << "centred";
        EXPECT_LE(std::abs(drawn.top() - (c.view.height() - drawn.bottom() - 1)), 1) << "centred";
        const QRectF picture = view.pictureRect();
        // pictureRect is the renderer's geometry as floating point, so pointer mapping and drawing
        // agree.
        EXPECT_EQ(picture.toRect(), drawn);
        const QPoint last(int(c.picture.width()) - 1, int(c.picture.height()) - 1);
        EXPECT_EQ(view.devicePoint(picture.topLeft()), QPoint(0, 0));
        EXPECT_EQ(view.devicePoint(picture.bottomRight()), last);
        // A point in a bar is clamped to the nearest picture edge, not dropped.
        EXPECT_EQ(view.devicePoint(QPointF(0, 0)), QPoint(0, 0)) << "the bars meet the nearest edge";
        const auto middle = view.devicePoint(picture.center());
        ASSERT_TRUE(middle);
        // The centre must land within 1% of the device's size: 10 pixels for 1080 wide.
        EXPECT_LE(std::abs(middle->x() - last.x() / 2), int(c.picture.width()) / 100);
        EXPECT_LE(std::abs(middle->y() - last.y() / 2), int(c.picture.height()) / 100);
    }
}

TEST_F(EventViewTest, ClickSendsDownAndUpWithThePrimaryButton) {
    view.deviceDimensions = QSizeF(1080, 2400);
    // The click at (200, 400) maps to (540, 1200) on a 1080×2400 device.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 400));
    EXPECT_EQ(log.lines(), (QStringList{touch("down", 540, 1200, 1080, 2400), touch("up", 540, 1200, 1080, 2400, true)}));
    // After the up no button is left held.
    EXPECT_TRUE(view.currentButtons().isEmpty());
}

TEST_F(EventViewTest, DragReleaseExtensionByDistance) {
    struct Case {
        QPoint from;
        QPoint to;
        int extraMoves;
    };
    // The expected counts vary with drag length: a 4-pixel drag adds none, 60 pixels add 3, 100
    // add 5 and 300 add 12.
    const std::vector<Case> cases = {{{100, 100}, {104, 104}, 0}, {{100, 100}, {105, 104}, 3}, {{100, 100}, {159, 100}, 3},
                                     {{100, 100}, {160, 100}, 3}, {{100, 100}, {200, 100}, 5}, {{50, 100}, {350, 100}, 12}};
    for (const Case& c : cases) {
        log.clear();
        drag(c.from, c.to);
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 3 + c.extraMoves) << c.to.x();
        EXPECT_EQ(lines.first(), touch("down", c.from.x(), c.from.y(), 400, 800));
        EXPECT_EQ(lines[1], touch("move", c.to.x(), c.to.y(), 400, 800));
        // The extensions run on past the release point, but the up is sent where the mouse was
        // released.
        EXPECT_EQ(lines.last(), touch("up", c.to.x(), c.to.y(), 400, 800, true)) << "the up is at the release point";
        if (c.extraMoves == 0) continue;
        const int dx = c.to.x() - c.from.x();
        const int dy = c.to.y() - c.from.y();
        // The extension aims three drag lengths further, clamped to the screen: 100→200 gives 200
        // + 300, clamped to 399.
        const int tx = std::clamp(c.to.x() + 3 * dx, 0, 399);
        const int ty = std::clamp(c.to.y() + 3 * dy, 0, 799);
        for (int i = 1; i <= c.extraMoves; ++i) {
            const double f = double(i) / c.extraMoves;
            // With 5 steps toward 399, f = 0.2…1 and truncation give x = 239, 279, 319, 359, 399.
            EXPECT_EQ(lines[1 + i], touch("move", int(c.to.x() + f * (tx - c.to.x())), int(c.to.y() + f * (ty - c.to.y())), 400, 800))
                << c.to.x() << " step " << i;
        }
    }
}

TEST_F(EventViewTest, DoubleClickCallsBackOnceBeforeTheSecondDown) {
    QStringList seen;
    // The callback records how many lines were logged when it ran, showing where it falls among
    // the touches.
    view.onDoubleClick = [&] { seen << QStringLiteral("double click after %1 lines").arg(log.lines().size()); };
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, 1000);
    mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, 1050);
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, 1100);
    mouse(QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, 1100);
    mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, 1150);
    // It ran when only the first click's down and up were logged, so the second down went out
    // after it; the double-click event brings no extra callback.
    EXPECT_EQ(seen, QStringList{QStringLiteral("double click after 2 lines")});
    // The double-click event itself adds no touch, leaving two down/up pairs.
    EXPECT_EQ(log.lines().size(), 4) << "two down/up pairs";
    // A third click is a single one again.
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, 1200);
    // A press at 1200 follows a completed double click, so it is not counted as another.
    EXPECT_EQ(seen.size(), 1);
}

TEST_F(EventViewTest, RightButtonIsBackAndMiddleIsNothing) {
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseClick(&view, Qt::MiddleButton, Qt::NoModifier, QPoint(10, 10));
    // The right button becomes phone key code 4 down and up; the middle button sends nothing.
    EXPECT_EQ(log.lines(), (QStringList{keyLine("down", 4), keyLine("up", 4)}));
    EXPECT_TRUE(view.currentButtons().isEmpty());
}

TEST_F(EventViewTest, HoverOnlyWhileTheWindowIsActive) {
    // No button is held, so this move is a hover, and the window is not yet active.
    mouse(QEvent::MouseMove, {10, 20}, Qt::NoButton);
    EXPECT_TRUE(log.lines().isEmpty()) << "an inactive window";
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    mouse(QEvent::MouseMove, {10, 20}, Qt::NoButton);
    // A hover carries buttons 0 and the down pressure.
    EXPECT_EQ(log.lines(), QStringList{touch("hover-move", 10, 20, 400, 800, false, 0)});
}

TEST_F(EventViewTest, NothingWithoutDimensionsOrSinkButTheButtonIsKept) {
    view.deviceDimensions = QSizeF();
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    EXPECT_TRUE(log.lines().isEmpty());
    // Nothing is sent, yet the press is still tracked, so a later release stays matched to its
    // button.
    EXPECT_TRUE(view.currentButtons().contains(MotionButton::primary));
    mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton);
    view.deviceDimensions = QSizeF(400, 800);
    // With no sink, neither clicks nor wheel events produce lines, and nothing fails.
    view.controlSink = nullptr;
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    wheel({}, {0, 120});
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(EventViewTest, VerticalScrollAmounts) {
    struct Case {
        QPoint pixel;
        QPoint angle;
        Qt::KeyboardModifiers modifiers;
        double speed;
        double expected;
    };
    // Traced from the cases: 120 of angle gives 1.0; 8 pixels give 0.2, or 8/120 with Alt; −8 at
    // speed 2 gives −0.4; 200 pixels and −360 of angle stop at ±1.
    const std::vector<Case> cases = {
        {{}, {0, 120}, Qt::NoModifier, 1.0, 1.0},       {{0, 8}, {0, 96}, Qt::NoModifier, 1.0, 0.2},
        {{0, 8}, {0, 96}, Qt::AltModifier, 1.0, 8.0 / 120}, {{0, 200}, {0, 960}, Qt::NoModifier, 1.0, 1.0},
        {{0, -8}, {0, -96}, Qt::NoModifier, 2.0, -0.4},  {{}, {0, -360}, Qt::NoModifier, 1.0, -1.0},
        {{}, {0, 60}, Qt::NoModifier, 0.25, 0.125},
    };
    for (const Case& c : cases) {
        UserDefaults::standard().set(QStringLiteral("mirror.scrollSpeed"), c.speed);
        log.clear();
        wheel(c.pixel, c.angle, Qt::NoScrollPhase, {100, 200}, c.modifiers);
        // The scroll keeps horizontal at 0, and line() formats the message the same way the log
        // does.
        EXPECT_EQ(log.lines(), QStringList{line(ControlMessage::scroll(100, 200, 400, 800, 0, c.expected, {}))})
            << c.pixel.y() << " " << c.angle.y() << " speed " << c.speed;
    }
    // A speed stored as another type counts as absent.
    UserDefaults::standard().set(QStringLiteral("mirror.scrollSpeed"), QStringLiteral("fast"));
    log.clear();
    wheel({}, {0, 120});
    EXPECT_EQ(log.lines(), QStringList{line(ControlMessage::scroll(100, 200, 400, 800, 0, 1.0, {}))});
    // Too small to tell sends nothing.
    log.clear();
    // A wheel event with no pixel or angle delta sends nothing.
    wheel({0, 0}, {0, 0});
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(EventViewTest, ScrollGestureStaysWhereItBegan) {
    wheel({0, 8}, {0, 96}, Qt::ScrollBegin, {100, 200});
    wheel({0, 8}, {0, 96}, Qt::ScrollUpdate, {300, 600});
    wheel({0, 8}, {0, 96}, Qt::ScrollEnd, {300, 600});
    wheel({0, 8}, {0, 96}, Qt::NoScrollPhase, {300, 600});
    // Updates and the end of a gesture reuse the position where it began, even after the pointer
    // moved to (300, 600).
    const QString atStart = line(ControlMessage::scroll(100, 200, 400, 800, 0, 0.2, {}));
    // The phase-less event after the end is a new scroll at its own position.
    EXPECT_EQ(log.lines(), (QStringList{atStart, atStart, atStart, line(ControlMessage::scroll(300, 600, 400, 800, 0, 0.2, {}))}));
}

TEST_F(EventViewTest, HorizontalScrollIsASwipe) {
    // On a 270×600 view a 1080×2400 device scales by 4, so (100, 200) is (400, 800) on the phone.
    view.deviceDimensions = QSizeF(1080, 2400);
    view.resize(270, 600);
    // 5 points × 1080 / 270 × 4 = 80 pixels each.
    wheel({5, 0}, {40, 0}, Qt::ScrollBegin, {100, 200});
    wheel({5, 0}, {40, 0}, Qt::ScrollUpdate, {100, 200});
    // The up is sent only once the manual clock moves on, after the last update.
    clock.advance(25ms);
    // No mouse button is held: the touches carry none.
    EXPECT_EQ(log.lines(), (QStringList{touch("down", 400, 800, 1080, 2400, false, 0), touch("move", 480, 800, 1080, 2400, false, 0),
                                        touch("move", 560, 800, 1080, 2400, false, 0), touch("up", 560, 800, 1080, 2400, true, 0)}));
}

TEST_F(EventViewTest, OnlyLocalFilesAreDropped) {
    std::vector<bool> hover;
    QList<QUrl> dropped;
    QStringList order;
    view.onDragHoverChanged = [&](bool on) {
        hover.push_back(on);
        order << QStringLiteral("hover %1").arg(on);
    };
    view.onFileDrop = [&](const QList<QUrl>& urls) {
        dropped = urls;
        order << QStringLiteral("drop");
    };
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(refused.isAccepted());
    // Plain text is refused outright, and the hover callback is never called for it.
    EXPECT_TRUE(hover.empty()) << "a non-file drag gets no highlight";

    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/a.png"))});
    QDragEnterEvent web(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &web);
    // A drag carrying only a remote URL is refused as well.
    EXPECT_FALSE(web.isAccepted());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl(QStringLiteral("https://example.com/b"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    // One local file among the URLs is enough to accept the drag.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // Only the local file is handed on; the remote URL is dropped.
    EXPECT_EQ(dropped, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
    // The highlight is turned off before the drop callback runs.
    EXPECT_EQ(order, (QStringList{"hover 1", "hover 0", "drop"}));
}

// MARK: keys

TEST_F(EventViewTest, CommandShortcutsBecomeAndroidCtrlShortcuts) {
    withKeyboard();
    click(Qt::Key_C, Qt::ControlModifier);
    // The release of C goes to the virtual keyboard: no ⌘ road on key-up.
    EXPECT_EQ(log.lines(), (QStringList{keyLine("down", 31, 4096), keyLine("up", 31, 4096), uhid("0100000000000000")}));
    log.clear();
    click(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl+Shift+Z carries both masks, 4096 + 1 = 0x1001.
    EXPECT_EQ(log.lines(), (QStringList{keyLine("down", 54, 0x1001), keyLine("up", 54, 0x1001), uhid("0300000000000000")}));
    log.clear();
    // Ctrl+Alt+C is no shortcut: the virtual keyboard types it with both
    // modifiers, Ctrl as the phone's Ctrl.
    press(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    // Only the press is checked here; the release is sent next and cleared from the log.
    EXPECT_EQ(log.lines(), QStringList{uhid("0500060000000000")});
    release(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    log.clear();
    // Super is the phone's GUI key.
    press(Qt::Key_A, Qt::MetaModifier);
    EXPECT_EQ(log.lines(), QStringList{uhid("0800040000000000")});
}

TEST_F(EventViewTest, KeyRoadsWithAndWithoutTheVirtualKeyboard) {
    struct Case {
        const char* name;
        bool keyboard;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QStringList expected;
        quint32 scanCode = 0; // the keypad is known by its scan code
    };
    const std::vector<Case> cases = {
        {"a through the keyboard", true, Qt::Key_A, Qt::NoModifier, "a", {uhid("0000040000000000"), uhid("0000000000000000")}},
        {"Home as a key code", true, Qt::Key_Home, Qt::NoModifier, "", {keyLine("down", 122), keyLine("up", 122)}},
        {"keypad 1 as a key code", true, Qt::Key_1, Qt::KeypadModifier, "1", {keyLine("down", 8), keyLine("up", 8)}, 87},
        {"Shift+Left", false, Qt::Key_Left, Qt::ShiftModifier, "", {keyLine("down", 21, 1), keyLine("up", 21, 1)}},
        {"Return without keyboard", false, Qt::Key_Return, Qt::NoModifier, "\r", {keyLine("down", 66), keyLine("up", 66)}},
        {"a without keyboard is pasted", false, Qt::Key_A, Qt::NoModifier, "a", {pasted("a")}},
        {"é without keyboard is pasted once", false, Qt::Key_E, Qt::NoModifier, "é", {pasted("é")}},
        {"é with keyboard is typed as e", true, Qt::Key_E, Qt::NoModifier, "é", {uhid("0000080000000000"), uhid("0000000000000000")}},
        {"keypad plus with keyboard", true, Qt::Key_Plus, Qt::KeypadModifier, "+", {}, 86},
    };
    for (const Case& c : cases) {
        log.clear();
        // Every case starts without a keyboard, so those marked false run on the no-keyboard
        // roads.
        view.uhidKeyboard.reset();
        if (c.keyboard) withKeyboard();
        key(QEvent::KeyPress, c.key, c.modifiers, c.text, false, c.scanCode);
        // The release carries the same text and scan code as the press, as cases like the keypad
        // need.
        key(QEvent::KeyRelease, c.key, c.modifiers, c.text, false, c.scanCode);
        EXPECT_EQ(log.lines(), c.expected) << c.name;
    }
}

TEST_F(EventViewTest, ModifiersGoWithTheirKeysAndAreLetGo) {
    withKeyboard();
    press(Qt::Key_Shift);
    press(Qt::Key_A, Qt::ShiftModifier);
    release(Qt::Key_A, Qt::ShiftModifier);
    release(Qt::Key_Shift, Qt::ShiftModifier);
    // The lone Shift press makes no report; Shift first appears in A's report, and after A is
    // released a report with only Shift is sent, then one with nothing.
    EXPECT_EQ(log.lines(), (QStringList{uhid("0200040000000000"), uhid("0200000000000000"), uhid("0000000000000000")}));
    // A window hotkey's Ctrl (its key is the window's, not the phone's)
    // never reaches the phone, as Ctrl or as anything else.
    log.clear();
    press(Qt::Key_Control);
    release(Qt::Key_Control, Qt::ControlModifier);
    // Pressing and releasing Ctrl alone leaves the log empty.
    EXPECT_EQ(log.lines(), QStringList{});
}

TEST_F(EventViewTest, GameKeysBecomeTouches) {
    MirrorEventView::GameKeymap keymap;
    keymap.isSessionActive = true;
    keymap.profileEnabled = true;
    const QUuid id = QUuid::createUuid();
    GameKeyBinding binding;
    binding.id = id;
    binding.keyCode = 0; // A
    binding.normalizedX = 0.25;
    binding.normalizedY = 0.5;
    binding.pointerId = 7;
    keymap.bindings.push_back(binding);
    // The lambda captures keymap by reference, so later changes to it apply to the next key event.
    view.gameKeymap = [&] { return keymap; };
    withKeyboard();
    // The binding's 0.25 and 0.5 on the 400×800 screen give (100, 400), with the binding's pointer
    // id 7.
    const QString down = QStringLiteral("touch action=down pointer=7 x=100 y=400 screen=400x800 pressure=65535 action-button=1 buttons=0");
    const QString up = QStringLiteral("touch action=up pointer=7 x=100 y=400 screen=400x800 pressure=65535 action-button=1 buttons=0");

    press(Qt::Key_A);
    // An auto-repeated press adds nothing while the bound key is down.
    key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
    release(Qt::Key_A);
    EXPECT_EQ(log.lines(), (QStringList{down, up}));

    // A disabled profile types the key.
    log.clear();
    keymap.profileEnabled = false;
    // With the profile disabled, A goes to the keyboard like any letter.
    click(Qt::Key_A);
    EXPECT_EQ(log.lines(), (QStringList{uhid("0000040000000000"), uhid("0000000000000000")}));

    // Held while the keymap is off and released then: its id stays, so the
    // next press once it plays again sends nothing, and its release clears it.
    keymap.profileEnabled = true;
    log.clear();
    press(Qt::Key_A);
    keymap.isSessionActive = false;
    // The release arrives while the session is inactive, so no touch up is sent.
    release(Qt::Key_A);
    keymap.isSessionActive = true;
    log.clear();
    press(Qt::Key_A);
    // The id from the earlier press is still held, so this press sends no new down.
    EXPECT_TRUE(log.lines().isEmpty());
    release(Qt::Key_A);
    // The release sends the up and clears the held id.
    EXPECT_EQ(log.lines(), QStringList{up});
}

TEST_F(EventViewTest, CapsLockSwitchesLanguageOncePerPress) {
    int switches = 0;
    view.onLanguageSwitch = [&] { ++switches; };
    withKeyboard();
    press(Qt::Key_CapsLock);
    release(Qt::Key_CapsLock);
    EXPECT_EQ(switches, 1);
    // Neither the press nor the release reaches the log.
    EXPECT_TRUE(log.lines().isEmpty()) << "Caps Lock never reaches the phone";
    // Bound to another key, Caps Lock does nothing.
    view.languageSwitchKey = [] { return MirrorEventView::LanguageSwitchKey{KeyCode::rightCommand, 0}; };
    click(Qt::Key_CapsLock);
    // With another key bound, Caps Lock neither switches nor reaches the phone.
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(EventViewTest, LoneModifierSwitchesOnlyWhenPressedAlone) {
    int switches = 0;
    view.onLanguageSwitch = [&] { ++switches; };
    view.languageSwitchKey = [] { return MirrorEventView::LanguageSwitchKey{KeyCode::rightCommand, 0}; };
    withKeyboard();
    // The keyboard is created up front so its setup lines can be cleared before the checks.
    keyboard->create();
    const auto rightCtrl = [&](QEvent::Type type, Qt::KeyboardModifiers modifiers) {
        // Right Ctrl is sent as Key_Control with scan code 105; the view takes it as the bound
        // right-side key, as the pending check below shows.
        QKeyEvent event(type, Qt::Key_Control, modifiers, 105, 0, 0);
        QApplication::sendEvent(&view, &event);
    };
    log.clear();
    rightCtrl(QEvent::KeyPress, Qt::NoModifier);
    // The press is held back as a possible language switch.
    EXPECT_EQ(view.pendingLanguageModifierKeyCode(), KeyCode::rightCommand);
    rightCtrl(QEvent::KeyRelease, Qt::ControlModifier);
    EXPECT_EQ(switches, 1);
    // The phone never saw the modifier alone; it is told every key is up.
    EXPECT_EQ(log.lines(), (QStringList{uhid("0000000000000000")}));

    // With a letter in between it stays a modifier.
    log.clear();
    rightCtrl(QEvent::KeyPress, Qt::NoModifier);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
    // A letter while it is held cancels the pending switch, so the modifier goes to the phone.
    EXPECT_FALSE(view.pendingLanguageModifierKeyCode());
    rightCtrl(QEvent::KeyRelease, Qt::ControlModifier);
    EXPECT_EQ(switches, 1);
    // Letting go of Ctrl while Z is held is reported.
    EXPECT_EQ(log.lines().last(), uhid("00001d0000000000"));
}

// MARK: text input

TEST_F(EventViewTest, CompositionIsMarkedAndCommittedOnce) {
    withKeyboard();
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(&view, &preedit);
    EXPECT_TRUE(view.isComposingIME());
    // The marked range covers both characters of "ni"; the selection is (2, 0), at its end with no
    // length.
    EXPECT_EQ(view.markedRange(), (std::pair<int, int>(0, 2)));
    EXPECT_EQ(view.selectedRange(), (std::pair<int, int>(2, 0)));
    // A composition in progress sends nothing to the phone.
    EXPECT_TRUE(log.lines().isEmpty());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(&view, &commit);
    EXPECT_FALSE(view.isComposingIME());
    EXPECT_EQ(view.markedRange(), (std::pair<int, int>(0, 0)));
    // Committed text that is not ASCII is pasted even when a keyboard is attached.
    EXPECT_EQ(log.lines(), QStringList{pasted("你")});
}

TEST_F(EventViewTest, InsertTextRules) {
    QStringList seenPastes;
    view.onTextPasted = [&](const QString& text) { seenPastes << text; };
    // Without a keyboard, ASCII text is pasted.
    view.insertText(QStringLiteral("hi"));
    EXPECT_EQ(log.lines(), QStringList{pasted("hi")});
    // Each paste also goes to onTextPasted.
    EXPECT_EQ(seenPastes, QStringList{"hi"}) << "the clipboard sync hears of every paste";
    // ASCII inside a composition is the input method's business.
    log.clear();
    view.setMarkedText(QStringLiteral("x"));
    view.insertText(QStringLiteral("abc"));
    // The ASCII is held back while marked text is present, and the marking is kept.
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(view.hasMarkedText());
    view.unmarkText();
    // With a CJK input method, too.
    view.cjkInputMethodActive = [] { return true; };
    view.insertText(QStringLiteral("abc"));
    EXPECT_TRUE(log.lines().isEmpty());
    view.cjkInputMethodActive = [] { return false; };
    // With a keyboard, ASCII is typed; characters without usage are dropped.
    withKeyboard();
    view.insertText(QStringLiteral("a!"));
    // Only 'a' is typed; '!' is dropped, so one pair of reports.
    EXPECT_EQ(log.lines(), (QStringList{uhid("0000040000000000"), uhid("0000000000000000")}));
    log.clear();
    view.insertText(QStringLiteral("a\r\nb"));
    // "\r\n" counts as one Return: a, Return and b make three pairs, with Return's down at index
    // 2.
    EXPECT_EQ(log.lines().size(), 6);
    EXPECT_EQ(log.lines()[2], uhid("0000280000000000"));
    log.clear();
    view.insertText(QString());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(EventViewTest, EditingCommands) {
    // Without a keyboard: tab and newline are pasted, backspace is nothing.
    view.doCommand(MirrorEventView::Command::insertTab);
    view.doCommand(MirrorEventView::Command::insertNewline);
    view.doCommand(MirrorEventView::Command::deleteBackward);
    // Without a keyboard, tab and newline are pasted as text, and backspace sends nothing.
    EXPECT_EQ(log.lines(), (QStringList{pasted("\t"), pasted("\n")}));
    // Deleting inside a composition only shortens it.
    log.clear();
    withKeyboard();
    view.setMarkedText(QStringLiteral("ab"));
    view.doCommand(MirrorEventView::Command::deleteBackward);
    EXPECT_EQ(view.markedText(), QStringLiteral("a"));
    view.doCommand(MirrorEventView::Command::deleteBackward);
    // Deleting the last marked character ends the composition without sending anything.
    EXPECT_FALSE(view.isComposingIME());
    EXPECT_TRUE(log.lines().isEmpty());
    view.doCommand(MirrorEventView::Command::deleteBackward);
    // Without marked text, backspace is typed as a press and a release.
    EXPECT_EQ(log.lines(), (QStringList{uhid("00002a0000000000"), uhid("0000000000000000")}));
    // A non-ASCII composition committed by a newline is pasted, then Return.
    log.clear();
    view.setMarkedText(QStringLiteral("日本"));
    view.doCommand(MirrorEventView::Command::insertNewline);
    // The non-ASCII composition is pasted first, then Return is typed.
    EXPECT_EQ(log.lines(), (QStringList{pasted("日本"), uhid("0000280000000000"), uhid("0000000000000000")}));
    view.setMarkedText(QStringLiteral("x"));
    view.doCommand(MirrorEventView::Command::cancelOperation);
    // Cancelling drops the marked text without sending it.
    EXPECT_FALSE(view.hasMarkedText());
}

TEST_F(EventViewTest, MappedKeyCommitsTheCompositionInsteadOfItsCode) {
    // Keypad Enter has no HID usage: it commits, and a non-ASCII
    // composition is pasted even with a virtual keyboard.
    withKeyboard();
    view.setMarkedText(QStringLiteral("한"));
    key(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), false, 104);
    key(QEvent::KeyRelease, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), false, 104);
    // The press is spent on committing the composition, and only the release still goes out, as
    // key code 66 up.
    EXPECT_EQ(log.lines(), (QStringList{pasted("한"), keyLine("up", 66)}));
    EXPECT_FALSE(view.isComposingIME());
    // Without a keyboard, Return commits an ASCII composition by pasting it.
    view.uhidKeyboard.reset();
    log.clear();
    view.setMarkedText(QStringLiteral("ab"));
    click(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // Without a keyboard the ASCII composition is pasted too, followed by only the key-code up.
    EXPECT_EQ(log.lines(), (QStringList{pasted("ab"), keyLine("up", 66)}));
}

TEST_F(EventViewTest, TabReachesThePhone) {
    withKeyboard();
    click(Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    // Tab is typed on the phone as a pair of reports, not kept by the window.
    EXPECT_EQ(log.lines(), (QStringList{uhid("00002b0000000000"), uhid("0000000000000000")}));
}

} // namespace
} // namespace veltrane::test
