// The drawn bezel and the mirror window's controller on the offscreen
// platform: its view tree, geometry, frame memory, chrome and pin.
#include "MirrorView/FrameRenderer.h"
#include "MirrorEngine/MirrorSession.h"
#include "MirrorEngine/ScreenRecorder.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Gui/Mirror/GalaxyFoldBezelView.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowGeometry.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

#include <QEvent>
#include <QWindow>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// MARK: bezel

TEST(GalaxyFoldBezelView, AppearanceByMode) {
    // Expected look for one mode on a foldable or other phone: which accents show, plus the corner
    // radius and border width.
    struct Case {
        GalaxyFoldDisplayMode mode;
        bool foldable;
        bool hole, slit, hinge;
        double radius, border;
    };
    // Only the cover look shows the speaker slit, and the hinge only there on a foldable. The
    // border drops from 1.5 to 1.2 without folding, and radii shrink from 34 in the cover look to
    // 8 frameless.
    const std::vector<Case> cases = {
        {GalaxyFoldDisplayMode::coverScreen, true, true, true, true, 34, 1.5},
        {GalaxyFoldDisplayMode::coverScreen, false, true, true, false, 34, 1.2},
        {GalaxyFoldDisplayMode::innerFold, true, true, false, false, 20, 1.8},
        {GalaxyFoldDisplayMode::landscape, true, false, false, false, 14, 1.0},
        {GalaxyFoldDisplayMode::dexDesktop, true, false, false, false, 12, 1.0},
        {GalaxyFoldDisplayMode::frameless, true, false, false, false, 8, 0.5},
    };
    auto* content = new QWidget;
    // 8 matches the content inset measured in the next test, and 34 the cover radius in the table.
    GalaxyFoldBezelView bezel(content, 8, 34);
    // One bezel runs through every case. The foldable flag is set before the mode, so each row's
    // state is complete before it is read.
    for (const Case& c : cases) {
        bezel.setFoldableDevice(c.foldable);
        bezel.setDisplayMode(c.mode);
        EXPECT_EQ(bezel.isPunchHoleShown(), c.hole) << rawValue(c.mode).toStdString();
        EXPECT_EQ(bezel.isSpeakerSlitShown(), c.slit) << rawValue(c.mode).toStdString();
        EXPECT_EQ(bezel.isHingeShown(), c.hinge) << rawValue(c.mode).toStdString();
        EXPECT_DOUBLE_EQ(bezel.cornerRadius(), c.radius) << rawValue(c.mode).toStdString();
        EXPECT_DOUBLE_EQ(bezel.borderWidth(), c.border) << rawValue(c.mode).toStdString();
    }
    // Back to a non-foldable cover look for the border colour check.
    bezel.setFoldableDevice(false);
    bezel.setDisplayMode(GalaxyFoldDisplayMode::coverScreen);
    EXPECT_EQ(bezel.borderColor(), QColor::fromRgbF(0.28f, 0.28f, 0.28f, 0.85f));
    // Display names map to modes; an unrecognised spelling yields no mode.
    EXPECT_EQ(galaxyFoldDisplayMode(QStringLiteral("Samsung DeX")), GalaxyFoldDisplayMode::dexDesktop);
    EXPECT_EQ(galaxyFoldDisplayMode(QStringLiteral("Minimalist")), GalaxyFoldDisplayMode::frameless);
    EXPECT_FALSE(galaxyFoldDisplayMode(QStringLiteral("cover screen")));
}

TEST(GalaxyFoldBezelView, PaintsChassisAccentsAndTheDropRing) {
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::black);
    content->setPalette(palette);
    GalaxyFoldBezelView bezel(content, 8, 34);
    bezel.resize(200, 400);
    bezel.show();
    // 200 − 2×8 = 184 and 400 − 2×8 = 384, which is the 8-pixel inset on all sides.
    EXPECT_EQ(content->geometry(), QRect(8, 8, 184, 384)) << "the content sits inset from every edge";

    // Grabs a new image each time, so a sample sees the mode and flags as they are now.
    const auto pixel = [&](QPointF at) { return bezel.grab().toImage().pixelColor(at.toPoint()); };
    // The chassis colour in the bezel's margin, the content black inside.
    const QColor chassis = pixel({100, 396});
    EXPECT_NEAR(chassis.redF(), 0.08, 0.02);
    EXPECT_NEAR(chassis.blueF(), 0.10, 0.02);
    EXPECT_EQ(pixel({100, 200}), QColor(Qt::black));
    // The hinge of a folding phone on the left edge, gone in landscape.
    const QColor hinge = pixel(bezel.hingeRect().center());
    // A red component above 0.12 tells an accent from the darker chassis, whose red is near 0.08.
    EXPECT_GT(hinge.redF(), 0.12);
    bezel.setDisplayMode(GalaxyFoldDisplayMode::landscape);
    EXPECT_LT(pixel(bezel.hingeRect().center()).redF(), 0.12);
    // The speaker slit over the top margin in the cover look.
    bezel.setDisplayMode(GalaxyFoldDisplayMode::coverScreen);
    EXPECT_GT(pixel(bezel.speakerSlitRect().center()).redF(), 0.12);
    // The drop ring follows the mode's corner and goes with the flag.
    bezel.setDropTargetActive(true);
    // (2, 200) lies in the left margin halfway down, where the ring is drawn. It is strongly blue
    // while active and below 0.5 blue once cleared.
    const QColor ring = pixel({2, 200});
    EXPECT_GT(ring.blueF(), 0.7);
    EXPECT_GT(ring.blueF(), ring.redF() + 0.4);
    bezel.setDropTargetActive(false);
    EXPECT_LT(pixel({2, 200}).blueF(), 0.5);
}

// For each mode, samples at 12% and 45% of the radius along the diagonal from the top-left. For r
// = 34 that is (4, 4) clear and (16, 16) painted; for r = 8 it is (0, 0) and (4, 4).
TEST(GalaxyFoldBezelView, EachModeDrawsItsOwnCorner) {
    auto* content = new QWidget;
    GalaxyFoldBezelView bezel(content, 8, 34);
    bezel.resize(200, 400);
    bezel.show();
    for (auto mode : {GalaxyFoldDisplayMode::coverScreen, GalaxyFoldDisplayMode::innerFold, GalaxyFoldDisplayMode::landscape,
                      GalaxyFoldDisplayMode::dexDesktop, GalaxyFoldDisplayMode::frameless}) {
        bezel.setDisplayMode(mode);
        const QImage image = bezel.grab().toImage();
        const double r = bezel.cornerRadius();
        // Near the corner's tip the rounded chassis leaves the window clear;
        // a little further in along the diagonal it is painted.
        const int outside = int(r * 0.12);
        const int inside = int(std::ceil(r * 0.45));
        EXPECT_LT(image.pixelColor(outside, outside).alphaF(), 0.1) << rawValue(mode).toStdString();
        EXPECT_GT(image.pixelColor(inside, inside).alphaF(), 0.9) << rawValue(mode).toStdString();
        EXPECT_EQ(content->geometry(), QRect(8, 8, 184, 384)) << "whatever the mode";
    }
}

// MARK: controller

class Activities final : public ActivityInhibitor {
public:
    // Counts outstanding tokens in the owner's live field: one up on creation, one down on
    // destruction.
    struct Token final : ActivityToken {
        explicit Token(int& live) : live(live) { ++live; }
        ~Token() override { --live; }
        int& live;
    };
    // Records each reason and hands out a token that keeps live raised until it is destroyed.
    std::unique_ptr<ActivityToken> beginActivity(const QString& reason) override {
        reasons << reason;
        return std::make_unique<Token>(live);
    }
    QStringList reasons;
    int live = 0;
};

class ControllerTest : public ::testing::Test {
protected:
    // UserDefaults is shared across tests, so the remembered frames of all three shapes and the
    // always-visible flag are cleared before each one.
    void SetUp() override {
        for (const char* key : {"mirror.window.v3.portrait", "mirror.window.v3.inner", "mirror.window.v3.landscape",
                                "hud.alwaysVisible"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        // Finished captures are shown in the file manager: not from tests.
        FileManagerReveal::setFolderOpener([](const QUrl&) {});
    }
    // The primary screen's free area as a floating rectangle, for comparing with fitted frames.
    QRectF available() const { return QRectF(QGuiApplication::primaryScreen()->availableGeometry()); }

    ManualClock clock;
    Activities activities;
};

TEST_F(ControllerTest, BuildsTheWindowAndItsViews) {
    MirrorWindowController window(QString(), clock, activities);
    window.show();
    // An empty name shows as Mirror.
    EXPECT_EQ(window.deviceDisplayName(), QStringLiteral("Mirror"));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    // 360×720 where the screen has room; on the suite's small one (576 px
    // high) as tall as fits, its shape kept, and on the screen.
    EXPECT_EQ(window.size(), QSize(288, 576));
    // Centred across at (1024 − 288) / 2 = 368, and 24 down.
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint((1024 - 288) / 2, 24));
    ASSERT_NE(window.foldBezel(), nullptr);
    // The bezel starts 52 down and takes the rest: 576 − 52 = 524.
    EXPECT_EQ(window.foldBezel()->geometry(), QRect(0, 52, 288, 524));
    EXPECT_FALSE(window.foldBezel()->isFoldableDevice());
    EXPECT_EQ(window.eventView().renderer(), &window.renderer());
    EXPECT_TRUE(window.eventView().isAncestorOf(&window.renderer()));
    EXPECT_TRUE(window.foldBezel()->contentView()->isAncestorOf(&window.eventView()));
    // Content is inset by 8 on each side: 288 − 16 = 272 and 524 − 16 = 508.
    EXPECT_EQ(window.foldBezel()->contentView()->geometry(), QRect(8, 8, 272, 508));

    MirrorWindowController fold(QStringLiteral("Galaxy Z FOLD5"), clock, activities);
    // This name makes the bezel foldable, unlike the empty name above.
    EXPECT_TRUE(fold.foldBezel()->isFoldableDevice());
}

TEST_F(ControllerTest, FirstSizeFitsTheScreenAndSetsTheBezel) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.show();
    // A zero width, a negative height and a 70000-wide picture are each rejected before any frame
    // is set.
    for (QSizeF bad : {QSizeF(0, 2400), QSizeF(1080, -1), QSizeF(70000, 2400)}) {
        window.applyDimensions(bad);
        EXPECT_FALSE(window.hasSetInitialFrame());
    }
    window.applyDimensions({1080, 2400});
    EXPECT_TRUE(window.hasSetInitialFrame());
    EXPECT_EQ(window.eventView().deviceDimensions, QSizeF(1080, 2400));
    EXPECT_EQ(window.foldBezel()->displayMode(), GalaxyFoldDisplayMode::coverScreen);
    // The first frame is exactly the fitted frame for this picture on the free area, with no
    // remembered frame.
    EXPECT_EQ(QRectF(window.geometry()), MirrorWindowGeometry::fittedFrame({1080, 2400}, available(), {}).toRect());
    // The frame just placed counts as programmatic.
    EXPECT_TRUE(window.isProgrammaticFrame());
    // The placement is not remembered; a move after the quiet time is.
    window.saveWindowFrame();
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("mirror.window.v3.portrait")));
    // After 300 ms the frame is no longer marked programmatic, so the next move is saved.
    clock.advance(300ms);
    EXPECT_FALSE(window.isProgrammaticFrame());
    window.move(window.pos() + QPoint(10, 5));
    // The portrait entry holds the moved frame's x and height.
    const auto saved = UserDefaults::standard().dictionary(QStringLiteral("mirror.window.v3.portrait"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("x").toDouble(), window.geometry().x());
    EXPECT_EQ(saved->value("h").toDouble(), window.geometry().height());

    // The same size again leaves the frame alone.
    const QRect before = window.geometry();
    window.applyDimensions({1080, 2400});
    EXPECT_EQ(window.geometry(), before);
    // A turned picture keeps the area and changes the bezel.
    window.applyDimensions({2400, 1080});
    EXPECT_EQ(window.foldBezel()->displayMode(), GalaxyFoldDisplayMode::landscape);
    EXPECT_GT(window.geometry().width(), window.geometry().height());
}

TEST_F(ControllerTest, TwoPhonesWindowsOpenSideBySideNotOneOverTheOther) {
    MirrorWindowController first(QStringLiteral("Pixel"), clock, activities);
    first.show();
    first.applyDimensions({1080, 2400});
    MirrorWindowController second(QStringLiteral("Galaxy"), clock, activities);
    second.show();
    second.applyDimensions({1080, 2400});
    EXPECT_LE(std::abs(second.width() - first.width()), 1) << "the same fitted size";
    EXPECT_TRUE(available().toRect().adjusted(-1, -1, 1, 1).contains(second.geometry()));
    // Beside it where the screen has room on one side; where neither side
    // has, covering as little of it as the screen allows.
    const QRect both = second.geometry().intersected(first.geometry());
    const QRect screen = available().toRect();
    // Room for the second window beside the first on its roomier side, after an 8-pixel gap. With
    // 300 pixels free on the right and a 288-wide window, 300 − 8 − 288 = 4, so they must not
    // overlap; a negative room bounds the overlap instead.
    const int room = std::max(first.geometry().left() - screen.left(), screen.right() - first.geometry().right()) - 8
                     - second.width();
    if (room >= 0) EXPECT_TRUE(both.isEmpty()) << both.width();
    else EXPECT_LE(both.width(), -room + 1) << first.geometry().x() << " and " << second.geometry().x();
    // Whatever the screen, less than a quarter of the first window is covered.
    EXPECT_LT(both.width(), first.width() / 4);
}

TEST_F(ControllerTest, RemembersTheFrameOfEachShape) {
    const QRectF screen = available();
    // A remembered portrait frame of 200×400, placed 20 across and 10 down in the free area.
    const QRectF frame(screen.left() + 20, screen.top() + 10, 200, 400);
    UserDefaults::standard().set(QStringLiteral("mirror.window.v3.portrait"), MirrorWindowGeometry::frameEntry(frame));
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.show();
    window.applyDimensions({1080, 2400});
    EXPECT_EQ(window.geometry().topLeft(), frame.topLeft().toPoint());
    EXPECT_EQ(window.geometry().height(), 400);
    // The height is kept and the width refitted to the picture plus chrome: 16 across (two 8-pixel
    // insets) and 68 down (52 above the bezel plus two insets). That gives (1080 + 16) × 400 /
    // (2400 + 68) ≈ 177.6, rounded to 178.
    EXPECT_EQ(window.geometry().width(), qRound((1080 + 16) * 400.0 / (2400 + 68)));
}

// Two phones of one shape share its remembered frame: the second window
// goes beside the first, as a new one does, not exactly over it.
TEST_F(ControllerTest, TwoPhonesRestoredFromOneRememberedFrameOpenSideBySide) {
    const QRectF screen = available();
    const QRectF frame(screen.left() + 20, screen.top() + 10, 200, 400);
    UserDefaults::standard().set(QStringLiteral("mirror.window.v3.portrait"), MirrorWindowGeometry::frameEntry(frame));
    MirrorWindowController first(QStringLiteral("Pixel"), clock, activities);
    first.show();
    first.applyDimensions({1080, 2400});
    MirrorWindowController second(QStringLiteral("Pixel"), clock, activities);
    second.show();
    second.applyDimensions({1080, 2400});
    EXPECT_EQ(first.geometry().topLeft(), frame.topLeft().toPoint());
    EXPECT_EQ(second.size(), first.size()) << "the remembered size";
    // Compared with the first window's frame geometry, so even its frame edge must be clear.
    EXPECT_TRUE(second.geometry().intersected(first.frameGeometry()).isEmpty())
        << second.geometry().x() << "," << second.geometry().y();
    EXPECT_TRUE(screen.toRect().contains(second.geometry()));
    // Same top as the first, so only the horizontal position differs.
    EXPECT_EQ(second.geometry().top(), first.geometry().top()) << "beside it, at its height";
}

TEST_F(ControllerTest, ChromeHidesTwoSecondsAfterTheLastEventNearAnEdge) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    auto* bar = new QWidget(&window);
    // The bar is assigned after construction, before the queued hide runs.
    window.overlayBar = bar;
    QCoreApplication::processEvents(); // the hide queued at creation
    EXPECT_FALSE(window.chromeRevealed());
    EXPECT_DOUBLE_EQ(window.buttonsOpacity(), 1.0) << "shown until the pointer first came near";

    window.handleMouseMoved({100, 300}); // the middle: no reveal
    clock.advance(2s);
    // The chrome was never revealed, so there is nothing to hide and the buttons stay at full
    // opacity.
    EXPECT_DOUBLE_EQ(window.buttonsOpacity(), 1.0);

    // 79 is in the top band, so this reveals.
    window.handleMouseMoved({100, 79});
    EXPECT_TRUE(window.chromeRevealed());
    clock.advance(1999ms);
    EXPECT_TRUE(window.chromeRevealed());
    window.handleMouseMoved({100, 300}); // any event postpones the hide
    clock.advance(1999ms);
    EXPECT_TRUE(window.chromeRevealed());
    clock.advance(1ms);
    // Exactly 2 s after the last event the chrome hides, and both the buttons and the bar fade to
    // 0.
    EXPECT_FALSE(window.chromeRevealed());
    EXPECT_DOUBLE_EQ(window.buttonsOpacity(), 0.0);
    EXPECT_DOUBLE_EQ(window.barOpacity(), 0.0);

    // Docked at the left, the left band reveals too.
    window.dockPosition = [] { return HUDDockPosition::left; };
    window.handleMouseMoved({69, 300});
    EXPECT_TRUE(window.chromeRevealed());
    clock.advance(2s);
    window.handleMouseMoved({window.width() - 69.0, 300});
    EXPECT_FALSE(window.chromeRevealed()) << "not the right band";

    // With the More popover shown, nothing hides.
    QWidget popover;
    popover.show();
    // A visible popover keeps the chrome up even 10 s after the last event.
    window.morePopover = &popover;
    window.handleMouseMoved({69, 300});
    clock.advance(10s);
    EXPECT_TRUE(window.chromeRevealed());
}

TEST_F(ControllerTest, PointerEventsOfTheWindowRevealTheChromeNearTheTop) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.show();
    QCoreApplication::processEvents();
    MirrorEventView& view = window.eventView();
    // Sends a move event to the view with local and global positions, as the platform would.
    const auto moveTo = [&](QPoint inView) {
        QMouseEvent move(QEvent::MouseMove, QPointF(inView), view.mapToGlobal(QPointF(inView)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
    };
    moveTo({100, 300});
    EXPECT_FALSE(window.chromeRevealed());
    moveTo({100, 5}); // 65 points below the window's top
    EXPECT_TRUE(window.chromeRevealed());
    // Events through the view run the same 2 s hide.
    clock.advance(2s);
    EXPECT_FALSE(window.chromeRevealed());
    // Other windows' events do nothing here.
    QWidget other;
    other.show();
    QMouseEvent elsewhere(QEvent::MouseMove, QPointF(5, 5), other.mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&other, &elsewhere);
    EXPECT_FALSE(window.chromeRevealed());
}

TEST_F(ControllerTest, AlwaysVisibleBarStaysWhenTheChromeHides) {
    // Set before construction so the window reads it when built.
    UserDefaults::standard().set(QStringLiteral("hud.alwaysVisible"), true);
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.overlayBar = new QWidget(&window);
    QCoreApplication::processEvents();
    // At start the buttons hide but the bar stays fully shown.
    EXPECT_DOUBLE_EQ(window.buttonsOpacity(), 0.0);
    EXPECT_DOUBLE_EQ(window.barOpacity(), 1.0);
    window.handleMouseMoved({100, 300});
    EXPECT_DOUBLE_EQ(window.buttonsOpacity(), 1.0) << "always visible reveals on any event";
    clock.advance(2s);
    // The hide takes only the buttons; the bar stays at 1.
    EXPECT_DOUBLE_EQ(window.buttonsOpacity(), 0.0);
    EXPECT_DOUBLE_EQ(window.barOpacity(), 1.0);
}

TEST_F(ControllerTest, PinTogglesStayOnTop) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    // Each toggle flips the pin and the stay-on-top flag with it, without the window ever being
    // shown.
    window.togglePin();
    EXPECT_TRUE(window.isPinned());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    window.togglePin();
    EXPECT_FALSE(window.isPinned());
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(ControllerTest, PinningAShownWindowNeverHidesIt) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.show();
    ASSERT_TRUE(window.windowHandle());
    // Counts Hide events on the window and lets every event through by returning false.
    struct HideCounter : QObject {
        int hides = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            hides += event->type() == QEvent::Hide;
            return false;
        }
    } counter;
    window.installEventFilter(&counter);
    // Three toggles, expected pinned, unpinned, pinned. Both the widget's flags and the native
    // window's flags must follow while the window stays visible.
    for (const bool pinned : {true, false, true}) {
        window.togglePin();
        EXPECT_EQ(window.isPinned(), pinned);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), pinned);
        EXPECT_EQ(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), pinned);
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_EQ(counter.hides, 0) << "hidden and shown again: mapped anew before the desktop saw it go";
    window.removeEventFilter(&counter);
}

TEST_F(ControllerTest, BindingWithoutAControlChannelChangesNothing) {
    UserDefaults::standard().set(QStringLiteral("mirror.clipboardSync"), false);
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.setDeviceSerial(QStringLiteral("serial"));
    // Binding with only a serial and no control channel creates no activity, no clipboard bridge,
    // no UHID keyboard and no control sink.
    runTask(window.bindControl());
    EXPECT_TRUE(window.isClipboardSyncing());
    EXPECT_FALSE(window.hasActivity());
    EXPECT_EQ(window.clipboardBridge(), nullptr);
    EXPECT_EQ(window.uhidKeyboard(), nullptr);
    EXPECT_FALSE(window.eventView().controlSink);
    // Removed again so later tests read the default.
    UserDefaults::standard().remove(QStringLiteral("mirror.clipboardSync"));
}

TEST_F(ControllerTest, DropWithoutAPhoneSaysSo) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    QStringList toasts;
    QList<QUrl> dropped;
    QObject::connect(&window, &MirrorWindowController::toastRequested, [&](const QString& t) { toasts << t; });
    QObject::connect(&window, &MirrorWindowController::filesDropped, [&](const QList<QUrl>& urls) { dropped = urls; });
    const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/tmp/x.txt"))};
    // With no serial set, a drop only warns. After a serial is set, the same files are passed on
    // unchanged.
    window.eventView().onFileDrop(files);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("⚠️ Device not connected")});
    EXPECT_TRUE(dropped.isEmpty());
    window.setDeviceSerial(QStringLiteral("serial"));
    window.eventView().onFileDrop(files);
    EXPECT_EQ(dropped, files);
    // The drag highlight reaches the bezel.
    window.eventView().onDragHoverChanged(true);
    EXPECT_TRUE(window.foldBezel()->isDropTargetActive());
}

TEST_F(ControllerTest, HotkeysAreSwallowedAndOtherKeysPass) {
    // ⌘⌥H goes home.
    const HotkeyAction home = HotkeyAction::builtin(BuiltinHotkey::home);
    // Stores one binding for home; the Control+Alt+H event below is expected to match it.
    ASSERT_TRUE(HotkeyStore::persist({HotkeyBinding{KeyCombo{4, ModifierFlag::command | ModifierFlag::option, "H"}, home}}));
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.show();
    std::vector<HotkeyAction> hotkeys;
    QObject::connect(&window, &MirrorWindowController::hotkeyPressed, [&](const HotkeyAction& a) { hotkeys.push_back(a); });
    int reachedView = 0;
    // Counts every control message the view would send to the phone.
    window.eventView().controlSink = [&](const ControlMessage&) { ++reachedView; };
    window.eventView().deviceDimensions = QSizeF(100, 200);

    QKeyEvent hotkey(QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("h"));
    QApplication::sendEvent(&window.eventView(), &hotkey);
    QCoreApplication::processEvents();
    // The first press is reported once, as home, and sends nothing to the phone.
    ASSERT_EQ(hotkeys.size(), 1u);
    EXPECT_EQ(hotkeys[0], home);
    EXPECT_EQ(reachedView, 0) << "a hotkey never reaches the phone";
    // Its auto-repeats reach the view.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("h"), true);
    QApplication::sendEvent(&window.eventView(), &repeat);
    QCoreApplication::processEvents();
    // A repeat of the held combination is not reported again.
    EXPECT_EQ(hotkeys.size(), 1u);
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(&window.eventView(), &plain);
    // A plain key goes to the phone as one control message.
    EXPECT_EQ(reachedView, 1);
    // Events of other windows pass untouched.
    QWidget other;
    QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("h"));
    QApplication::sendEvent(&other, &elsewhere);
    QCoreApplication::processEvents();
    EXPECT_EQ(hotkeys.size(), 1u);
    // Clears the binding so other tests start without it.
    HotkeyStore::persist({});
}

TEST_F(ControllerTest, QuickBarFollowsTheDockPosition) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.show();
    window.resize(360, 720);
    auto* bar = new QWidget(&window);
    bar->resize(200, 36);
    window.overlayBar = bar;
    HUDDockPosition dock = HUDDockPosition::top;
    window.dockPosition = [&] { return dock; };
    window.updateOverlayLayout();
    // Top: centred across and 5 down, at (360 − 200) / 2 = 80.
    EXPECT_EQ(bar->geometry(), QRect((360 - 200) / 2, 5, 200, 36));
    bar->resize(36, 300);
    dock = HUDDockPosition::left;
    window.updateOverlayLayout();
    // Left: 8 in from the edge and centred down, at (720 − 300) / 2 = 210.
    EXPECT_EQ(bar->geometry(), QRect(8, (720 - 300) / 2, 36, 300));
    dock = HUDDockPosition::right;
    window.updateOverlayLayout();
    // Right: 360 − 8 − 36 = 316 across.
    EXPECT_EQ(bar->geometry(), QRect(360 - 8 - 36, (720 - 300) / 2, 36, 300));
}

TEST_F(ControllerTest, TheWindowButtonsAreNeverUnderTheQuickBar) {
    const struct {
        const char* name;
        HUDDockPosition dock;
        QSize bar;
    } cases[] = {
        {"a short top bar", HUDDockPosition::top, {200, 36}},
        {"a top bar as wide as the window", HUDDockPosition::top, {360, 40}},
        {"a top bar wider than the window", HUDDockPosition::top, {900, 40}},
        {"a left bar", HUDDockPosition::left, {36, 700}},
        {"a right bar", HUDDockPosition::right, {36, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, destroyed at the end of the iteration.
        MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
        window.show();
        auto* bar = new QWidget(&window);
        bar->setAutoFillBackground(true);
        bar->resize(c.bar);
        bar->show();
        window.overlayBar = bar;
        window.dockPosition = [&] { return c.dock; };
        window.updateOverlayLayout();
        QWidget* buttons = window.windowButtons();
        ASSERT_NE(buttons, nullptr);
        // The buttons' own box must clear the bar in every case, including a bar wider than the
        // window.
        EXPECT_FALSE(buttons->geometry().intersects(bar->geometry()))
            << "buttons " << buttons->geometry().x() << "+" << buttons->geometry().width() << ", bar from "
            << bar->geometry().x();
        // What a click at each button reaches is that button.
        for (QWidget* button : buttons->findChildren<QWidget*>()) {
            const QPoint centre = button->mapTo(&window, button->rect().center());
            // childAt returns the deepest visible widget at a point, so getting the button itself
            // means nothing lies over it.
            EXPECT_EQ(window.childAt(centre), button);
        }
    }
}

TEST_F(ControllerTest, TitleBarCloseHidesAndTellsTheOwner) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.show();
    int told = 0;
    window.onClosedByUser = [&] { ++told; };
    // Goes through the close event as the title bar's button does. The window hides and the owner
    // is told once events are processed, but the window is not marked closed.
    window.QWidget::close();
    EXPECT_FALSE(window.isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(window.isClosed()) << "the session is the owner's to end";
    // A close the owner asks for tells nobody.
    window.show();
    // The controller's own close marks it closed without calling onClosedByUser, and the closed()
    // task then completes.
    window.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(window.isClosed());
    runTask(window.closed());
}

TEST_F(ControllerTest, PanelsAreKeptPerIdentifier) {
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    window.presentPanel(QStringLiteral("launcher"), QStringLiteral("Apps"), QSize(300, 200), new QWidget);
    QWidget* first = window.panelWindow(QStringLiteral("launcher"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Apps"));
    // A second request with the same identifier keeps the first panel window; a new identifier
    // gets its own.
    window.presentPanel(QStringLiteral("launcher"), QStringLiteral("Apps"), QSize(300, 200), new QWidget);
    EXPECT_EQ(window.panelWindow(QStringLiteral("launcher")), first);
    window.presentPanel(QStringLiteral("customize"), QStringLiteral("Customize Quick Bar"), QSize(300, 200), new QWidget);
    EXPECT_NE(window.panelWindow(QStringLiteral("customize")), first);
}

TEST_F(ControllerTest, RecordingsTakeSoundOnlyFromASessionThatCarriesItAndNeverShareAName) {
    // Cleared so the audio output falls back to its default.
    UserDefaults::standard().remove(QStringLiteral("mirror.audioOutput"));
    MirrorWindowController window(QStringLiteral("../Escaping Phone"), clock, activities);
    QStringList saved;
    QObject::connect(&window, &MirrorWindowController::captureSaved, [&](const QString& path) { saved << path; });
    // There is no picture size yet, so recording cannot start.
    window.toggleRecord();
    EXPECT_FALSE(window.isRecording()) << "nothing before the first picture size";
    window.applyDimensions({320, 640});
    // Two recordings back to back, each stopped and waited on until it ends.
    for (int i = 0; i < 2; ++i) {
        window.toggleRecord();
        ASSERT_TRUE(window.isRecording());
        // "mac" is the setting, but the session carries no sound.
        EXPECT_FALSE(window.recorder().includesAudio());
        window.toggleRecord();
        // Stopping finishes asynchronously, so events are processed until the recorder reports it
        // is done.
        ASSERT_TRUE(processEventsUntil([&] { return !window.isRecording(); }));
    }
    ASSERT_EQ(saved.size(), 2);
    // Same second, two files; in a folder that stays under "Sarnolt".
    EXPECT_NE(saved[0], saved[1]);
    // The second of two same-second names gets -2 before .mp4.
    EXPECT_TRUE(saved[1].endsWith(QStringLiteral("-2.mp4"))) << saved[1].toStdString();
    // The slash in ../ becomes _, so the device's folder stays inside the captures folder.
    EXPECT_TRUE(saved[0].contains(QStringLiteral("/Sarnolt/.._Escaping Phone/Recording-"))) << saved[0].toStdString();
}

} // namespace
} // namespace veltrane::test
