// The mirror window's geometry as pure functions, the horizontal swipe on a
// manual clock and the capture file names.
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/HorizontalSwipe.h"
#include "Veltrane/Core/Mirror/MirrorCaptures.h"
#include "Veltrane/Gui/Mirror/MirrorWindowGeometry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;
namespace G = MirrorWindowGeometry;

// The aspect is width over height, and the two functions split it at different points. 400×1000
// (0.4) and 1080×2400 (0.45) are portrait and coverScreen, while 500×1000 (0.5) is still portrait
// but already innerFold. From 750×1000 (0.75) up to 950×1000 the shape is inner, and 1200×1000
// (1.2) is landscape.
TEST(MirrorWindowGeometry, ShapeClassAndBezelModeByAspect) {
    struct Case {
        QSizeF size;
        const char* shape;
        GalaxyFoldDisplayMode mode;
    };
    const std::vector<Case> cases = {
        {{400, 1000}, "portrait", GalaxyFoldDisplayMode::coverScreen},
        {{500, 1000}, "portrait", GalaxyFoldDisplayMode::innerFold},
        {{750, 1000}, "inner", GalaxyFoldDisplayMode::innerFold},
        {{830, 1000}, "inner", GalaxyFoldDisplayMode::innerFold},
        {{950, 1000}, "inner", GalaxyFoldDisplayMode::innerFold},
        {{1200, 1000}, "landscape", GalaxyFoldDisplayMode::landscape},
        {{1080, 2400}, "portrait", GalaxyFoldDisplayMode::coverScreen},
        {{1812, 2176}, "inner", GalaxyFoldDisplayMode::innerFold},
        {{2400, 1080}, "landscape", GalaxyFoldDisplayMode::landscape},
        // a height of 1 or less: the aspect is the width
        {{1, 1}, "inner", GalaxyFoldDisplayMode::landscape},
    };
    for (const Case& c : cases) {
        // The size is streamed into the message so the case that failed is visible.
        EXPECT_EQ(G::shapeClass(c.size), QString::fromLatin1(c.shape)) << c.size.width() << "x" << c.size.height();
        // At 1×1 the aspect is exactly 1. The shape calls that inner, while displayMode already
        // calls it landscape.
        EXPECT_EQ(G::displayMode(c.size), c.mode) << c.size.width() << "x" << c.size.height();
    }
    // The key joins a versioned prefix with the shape class, so a saved frame is kept for each
    // shape.
    EXPECT_EQ(G::frameKey({400, 1000}), QStringLiteral("mirror.window.v3.portrait"));
}

// Each side must be above 0 and at most 65535. A NaN side fails as well, so the check cannot be
// passed by a value that compares false with everything.
TEST(MirrorWindowGeometry, UsableSizes) {
    EXPECT_TRUE(G::isUsableSize({1080, 2400}));
    EXPECT_TRUE(G::isUsableSize({65535, 1}));
    for (QSizeF bad : {QSizeF(0, 100), QSizeF(100, 0), QSizeF(-5, 100), QSizeF(65536, 100), QSizeF(100, 70000),
                       QSizeF(std::nan(""), 100)})
        EXPECT_FALSE(G::isUsableSize(bad)) << bad.width() << "x" << bad.height();
}

TEST(MirrorWindowGeometry, FittedFrameScalesIntoTheScreenAndCentres) {
    const QRectF screen(0, 0, 1920, 1080);
    // The scale is bound by the height here. With (918 − 68) / 2400 ≈ 0.354, the frame is about
    // 398.5 wide and 918 tall, centred on the screen's middle, (960, 540).
    const QRectF frame = G::fittedFrame({1080, 2400}, screen, {});
    // scale = (0.85 × 1080 − 68) / 2400
    const double scale = (0.85 * 1080 - 68) / 2400;
    EXPECT_NEAR(frame.width(), 1080 * scale + 16, 1e-9);
    EXPECT_NEAR(frame.height(), 2400 * scale + 68, 1e-9);
    EXPECT_NEAR(frame.center().x(), 960, 1e-9);
    EXPECT_NEAR(frame.center().y(), 540, 1e-9);
    // A landscape picture is bound by the width.
    const QRectF wide = G::fittedFrame({2400, 1080}, screen, {});
    EXPECT_NEAR(wide.width(), (0.9 * 1920 - 16) + 16, 1e-9);
    // A tiny screen still gets the smallest scale, 0.05.
    const QRectF tiny = G::fittedFrame({1000, 2000}, QRectF(0, 0, 50, 50), {});
    EXPECT_NEAR(tiny.width(), 1000 * 0.05 + 16, 1e-9);
    // The frame's own margins come on top of the content.
    const QRectF framed = G::fittedFrame({1080, 2400}, screen, QMarginsF(1, 30, 1, 1));
    EXPECT_NEAR(framed.height(), frame.height() + 31, 1e-9);
}

// A new window's place beside the mirror windows already open, on the
// 1024×600 desktop of a small laptop: the 215 × 486 window of a tall phone.
// Where there is no room beside them, it covers as little of them as it can.
TEST(MirrorWindowGeometry, ANewWindowGoesWhereItCoversNoOtherWhenThereIsRoom) {
    const QRectF screen(0, 0, 1024, 570);
    // The centred frame is ((1024 − 215) / 2 rounded down, (570 − 486) / 2) = (404, 42). The
    // expected places also show a gap of 8 between windows, for example 404 + 215 + 8 = 627.
    const QRectF centred(404, 42, 215, 486);
    const struct {
        const char* name;
        QList<QRectF> others;
        QRectF expected;
    } cases[] = {
        {"alone", {}, centred},
        {"beside a window elsewhere", {QRectF(0, 0, 200, 400)}, centred},
        {"over the first window: beside it, the nearer side", {centred}, QRectF(404 + 215 + 8, 42, 215, 486)},
        {"over a window left of centre: to its right", {QRectF(300, 42, 215, 486)}, QRectF(523, 42, 215, 486)},
        {"two side by side: beside the pair", {centred, QRectF(627, 42, 215, 486)}, QRectF(404 - 8 - 215, 42, 215, 486)},
        {"no room anywhere: the centre", {QRectF(0, 0, 1024, 570)}, centred},
        {"room only for part: as far aside as the screen lets it", {QRectF(404, 42, 500, 486)},
         QRectF(404 - 8 - 215, 42, 215, 486)},
        {"a wide window over the middle: in the screen's corner, covering the least",
         {QRectF(100, 42, 824, 486)}, QRectF(0, 570 - 486, 215, 486)},
    };
    // In each case the frame is only moved, never resized. In "a window left of centre" the other
    // window ends at 515, so the new one goes to 515 + 8 = 523. In the corner case neither side
    // has room: 100 − 8 − 215 is below 0, and 932 + 215 is past 1024. It therefore lands at (0,
    // 570 − 486).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF placed = G::clearOfOthers(centred, c.others, screen);
        EXPECT_EQ(placed, c.expected);
        EXPECT_EQ(placed.size(), centred.size());
    }
}

TEST(MirrorWindowGeometry, RestoredFrameKeepsTheTopLeftAndTheContentHeight) {
    const QList<QRectF> screens{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
    const QVariantMap entry{{"x", 100.0}, {"y", 50.0}, {"w", 500.0}, {"h", 900.0}};
    // The stored x, y and h are kept, but the width is recomputed from the picture with its
    // chrome. The stored w of 500 is ignored, giving 1096 × 900 / 2468 ≈ 399.7.
    const auto frame = G::restoredFrame(entry, {1080, 2400}, screens, {});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->topLeft(), QPointF(100, 50));
    EXPECT_DOUBLE_EQ(frame->height(), 900);
    EXPECT_DOUBLE_EQ(frame->width(), (1080 + 16) * 900.0 / (2400 + 68));
    // Integers read as numbers too.
    EXPECT_TRUE(G::restoredFrame(QVariantMap{{"x", 100}, {"y", 50}, {"w", 500}, {"h", 900}}, {1080, 2400}, screens, {}));
}

TEST(MirrorWindowGeometry, RestoredFrameComesBackClampedIntoItsScreen) {
    const QList<QRectF> screens{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
    // Partly off the right edge of the second screen and below its bottom.
    const QVariantMap entry{{"x", 3000.0}, {"y", 500.0}, {"w", 400.0}, {"h", 800.0}};
    // At x 3000 the width comes to 1096 × 800 / 2468 ≈ 355.3, so the right edge would be about
    // 3355, past 3200, and the frame is shifted left. Its bottom would be 1300, past 1024, so it
    // is moved up while keeping the height of 800.
    const auto frame = G::restoredFrame(entry, {1080, 2400}, screens, {});
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->right(), 1920 + 1280);
    EXPECT_DOUBLE_EQ(frame->bottom(), 1024);
    EXPECT_DOUBLE_EQ(frame->height(), 800);
}

TEST(MirrorWindowGeometry, MalformedOrUnusableEntriesAreIgnored) {
    const QList<QRectF> screens{QRectF(0, 0, 1920, 1080)};
    // The string "10" and true are rejected even though they could convert to numbers. x 5000 lies
    // on no screen, and 1200 is taller than the 1080 screen. The 100-tall entry is rejected as
    // well, though 100 is a usable size by itself.
    const std::vector<std::pair<const char*, QVariant>> cases = {
        {"absent", QVariant()},
        {"not a dictionary", QVariant(QStringLiteral("x=1"))},
        {"a list", QVariant(QVariantList{1, 2, 3, 4})},
        {"missing h", QVariantMap{{"x", 0.0}, {"y", 0.0}, {"w", 400.0}}},
        {"a string", QVariantMap{{"x", "10"}, {"y", 0.0}, {"w", 400.0}, {"h", 800.0}}},
        {"a Bool", QVariantMap{{"x", true}, {"y", 0.0}, {"w", 400.0}, {"h", 800.0}}},
        {"NaN", QVariantMap{{"x", std::nan("")}, {"y", 0.0}, {"w", 400.0}, {"h", 800.0}}},
        {"infinite", QVariantMap{{"x", 0.0}, {"y", 0.0}, {"w", 400.0}, {"h", std::numeric_limits<double>::infinity()}}},
        {"100 tall", QVariantMap{{"x", 0.0}, {"y", 0.0}, {"w", 400.0}, {"h", 100.0}}},
        {"on a screen that is gone", QVariantMap{{"x", 5000.0}, {"y", 0.0}, {"w", 400.0}, {"h", 800.0}}},
        {"taller than the screen", QVariantMap{{"x", 0.0}, {"y", 0.0}, {"w", 400.0}, {"h", 1200.0}}},
    };
    for (const auto& [name, entry] : cases) EXPECT_FALSE(G::restoredFrame(entry, {1080, 2400}, screens, {})) << name;
    // With no screens at all, even a well-formed entry does not restore.
    EXPECT_FALSE(G::restoredFrame(QVariantMap{{"x", 0.0}, {"y", 0.0}, {"w", 400.0}, {"h", 800.0}}, {1080, 2400}, {}, {}))
        << "no screen at all";
}

TEST(MirrorWindowGeometry, ResizedFrameKeepsTheAreaAndTheCentre) {
    const QRectF old(500, 100, 400, 800);
    const QRectF screen(0, 0, 1920, 1080);
    // The area of 320000 is kept at the new aspect, 2416 / 1148. That gives about 820.6 × 389.9,
    // still centred on (700, 500).
    const QRectF turned = G::resizedFrame(old, {2400, 1080}, screen, {});
    EXPECT_NEAR(turned.width() * turned.height(), 400 * 800, 1e-6);
    EXPECT_NEAR(turned.width() / turned.height(), (2400.0 + 16) / (1080 + 68), 1e-9);
    EXPECT_NEAR(turned.center().x(), old.center().x(), 1e-9);
    EXPECT_NEAR(turned.center().y(), old.center().y(), 1e-9);
    // Leaving the screen, it is fitted instead.
    const QRectF edge(1700, 100, 400, 800);
    // A frame centred at x 1900 and 820.6 wide would run past 1920, so the result is exactly the
    // fitted frame.
    EXPECT_EQ(G::resizedFrame(edge, {2400, 1080}, screen, {}), G::fittedFrame({2400, 1080}, screen, {}));
    // Without a screen, it stays centred.
    const QRectF free = G::resizedFrame(edge, {2400, 1080}, std::nullopt, {});
    EXPECT_NEAR(free.center().x(), edge.center().x(), 1e-9);
}

TEST(MirrorWindowGeometry, EntryIsTheFrame) {
    // The entry holds x, y, w and h as doubles, the form restoredFrame reads back.
    EXPECT_EQ(G::frameEntry(QRectF(1, 2, 3, 4)), (QVariantMap{{"x", 1.0}, {"y", 2.0}, {"w", 3.0}, {"h", 4.0}}));
}

// MARK: horizontal swipe

struct Touch {
    // Each swipe callback is recorded as one Touch, so a whole sequence can be compared with
    // operator==.
    TouchAction action;
    qint32 x;
    qint32 y;
    bool operator==(const Touch&) const = default;
};

// Prints a Touch in gtest failure messages, with the action shown as its integer value.
std::ostream& operator<<(std::ostream& os, const Touch& t) {
    return os << "(" << static_cast<int>(t.action) << " " << t.x << "," << t.y << ")";
}

class SwipeTest : public ::testing::Test {
protected:
    // A 1080-pixel phone in a view as wide: each point of scrolling moves 4 pixels.
    HorizontalSwipe::Event scrolled(double dx, bool ended = false, bool momentum = false) {
        HorizontalSwipe::Event e;
        e.deltaX = dx;
        e.ended = ended;
        e.momentum = momentum;
        // The touch goes down at (100, 700), and every expected position below is measured from
        // this x.
        e.x = 100;
        e.y = 700;
        e.deviceWidth = 1080;
        e.viewWidth = 1080;
        return e;
    }

    ManualClock clock;
    QObject context;
    std::vector<Touch> touches;
    // The callback appends each touch to the list. The context object bounds the swipe's timers,
    // and ContextGoneCancelsWhatIsPending relies on that.
    HorizontalSwipe swipe{clock, &context, [this](TouchAction a, qint32 x, qint32 y) { touches.push_back({a, x, y}); }};
};

// The pinned values at a width of 1080 are reused below: 8 starts a swipe, 10 latches the
// direction, 194 of travel makes a fling, and 259 is the fling's extra distance.
TEST_F(SwipeTest, ThresholdsByWidth) {
    EXPECT_EQ(HorizontalSwipe::startThreshold(1080), 8);
    EXPECT_EQ(HorizontalSwipe::directionThreshold(1080), 10);
    EXPECT_EQ(HorizontalSwipe::flingThreshold(1080), 194);
    EXPECT_EQ(HorizontalSwipe::flingDistance(1080), 259);
    EXPECT_EQ(HorizontalSwipe::startThreshold(699), 6);
    EXPECT_EQ(HorizontalSwipe::directionThreshold(699), 6);
}

TEST_F(SwipeTest, ScrollBelowTheStartThresholdIsForgotten) {
    // 4 pixels is under the start threshold of 8, so the swipe is only primed and nothing reaches
    // the phone yet.
    swipe.handle(scrolled(1)); // 4 pixels
    EXPECT_TRUE(swipe.isPrimed());
    clock.advance(25ms);
    EXPECT_FALSE(swipe.isPrimed());
    EXPECT_TRUE(touches.empty());
    // Ending while primed never touches the phone, however far the last event went.
    swipe.handle(scrolled(1));
    // An ending event while only primed drops the swipe, even though this one carries 400 pixels.
    swipe.handle(scrolled(100, true));
    EXPECT_TRUE(touches.empty());
    EXPECT_FALSE(swipe.isPrimed());
}

TEST_F(SwipeTest, ShortSwipeReleasesWhereItIs) {
    swipe.handle(scrolled(1));
    // 4 + 4 = 8 reaches the threshold: down at 100, then a move to 108. The next 5 points add 20,
    // reaching 128.
    swipe.handle(scrolled(1)); // 8 pixels: starts
    swipe.handle(scrolled(5));
    ASSERT_TRUE(swipe.isActive());
    // No ending event arrives, so 25 ms of quiet releases the touch where it is. 24 ms is not yet
    // enough.
    clock.advance(24ms);
    EXPECT_TRUE(swipe.isActive());
    clock.advance(1ms);
    EXPECT_FALSE(swipe.isActive());
    const std::vector<Touch> expected{{TouchAction::down, 100, 700},
                                      {TouchAction::move, 108, 700},
                                      {TouchAction::move, 128, 700},
                                      {TouchAction::up, 128, 700}};
    EXPECT_EQ(touches, expected);
}

TEST_F(SwipeTest, FarSwipeFlingsWithAnEasedRelease) {
    // Five steps of 50 pixels take x from 100 to 350. The 250 travelled is over the fling
    // threshold of 194, so ending schedules a release instead of lifting at once.
    for (int i = 0; i < 5; ++i) swipe.handle(scrolled(12.5)); // 50 pixels each
    swipe.handle(scrolled(0, true));
    EXPECT_TRUE(swipe.hasPendingRelease());
    touches.clear();
    clock.advance(48ms);
    std::vector<Touch> expected;
    const qint32 start = 350;
    const qint32 target = start + 259;
    // The release travels 259 more pixels in six cubic ease-out steps within 48 ms. Each position
    // is truncated to an integer before the final up at 609.
    for (int i = 1; i <= 6; ++i) {
        const double eased = 1 - std::pow(1 - i / 6.0, 3);
        expected.push_back({TouchAction::move, start + static_cast<qint32>(eased * (target - start)), 700});
    }
    expected.push_back({TouchAction::up, target, 700});
    EXPECT_EQ(touches, expected);
    EXPECT_FALSE(swipe.isActive());
}

TEST_F(SwipeTest, MomentumHoldsTheTouchAndPostponesTheFling) {
    for (int i = 0; i < 5; ++i) swipe.handle(scrolled(12.5));
    swipe.handle(scrolled(0, true));
    // After 10 ms one release step has gone out. The momentum event then cancels the rest and
    // sends nothing.
    clock.advance(10ms); // one release step went out
    touches.clear();
    swipe.handle(scrolled(30, false, true));
    EXPECT_FALSE(swipe.hasPendingRelease());
    clock.advance(20ms);
    EXPECT_TRUE(touches.empty()) << "momentum never moves the touch itself";
    swipe.handle(scrolled(30, false, true));
    clock.advance(24ms);
    EXPECT_TRUE(touches.empty());
    // After 25 quiet ms the fling restarts from the last x, 350, and 48 ms later six moves and one
    // up have gone out.
    clock.advance(1ms + 48ms);
    ASSERT_EQ(touches.size(), 7u);
    EXPECT_EQ(touches.back(), (Touch{TouchAction::up, 350 + 259, 700})) << "the fling starts again from the last x";
    // Momentum never starts a swipe either.
    touches.clear();
    swipe.handle(scrolled(30, false, true));
    EXPECT_FALSE(swipe.isPrimed());
    clock.advance(100ms);
    EXPECT_TRUE(touches.empty());
}

TEST_F(SwipeTest, ReversalAfterTheDirectionLatchedDoesNotMoveBack) {
    // 20 pixels both start the swipe and latch it to the right. The two −20 steps after it cannot
    // move it back, so x stays at 120.
    swipe.handle(scrolled(5)); // 20 pixels: starts, latched to the right
    swipe.handle(scrolled(-5));
    swipe.handle(scrolled(-5));
    EXPECT_EQ(swipe.lastX(), 120);
    EXPECT_EQ(touches.back(), (Touch{TouchAction::move, 120, 700}));
    clock.advance(25ms);
    EXPECT_EQ(touches.back(), (Touch{TouchAction::up, 120, 700}));
}

TEST_F(SwipeTest, SwipeStaysOnTheScreen) {
    // 400 pixels left of 100 would be −300, so x is clamped to 0.
    HorizontalSwipe::Event e = scrolled(-100); // 400 pixels left of x = 100
    swipe.handle(e);
    EXPECT_EQ(touches.back(), (Touch{TouchAction::move, 0, 700}));
    swipe.handle(scrolled(0, true));
    // At the left edge already, the release is the plain one.
    EXPECT_EQ(touches.back(), (Touch{TouchAction::up, 0, 700}));
    EXPECT_FALSE(swipe.hasPendingRelease());
}

TEST_F(SwipeTest, ContextGoneCancelsWhatIsPending) {
    // The owner is deleted before the 25 ms idle release would fire, so no further touch arrives.
    auto* owner = new QObject;
    std::vector<Touch> seen;
    HorizontalSwipe own(clock, owner, [&](TouchAction a, qint32 x, qint32 y) { seen.push_back({a, x, y}); });
    own.handle(scrolled(5));
    const std::size_t before = seen.size();
    delete owner;
    clock.advance(100ms);
    EXPECT_EQ(seen.size(), before);
}

// MARK: capture files

TEST(MirrorCaptures, FolderNamesCannotLeaveTheCaptureFolder) {
    // Slashes become underscores, and an empty name, "." or ".." falls back to "Mirror".
    // "../../etc" keeps its dots, but with no separator left it names a single folder.
    EXPECT_EQ(MirrorCaptures::deviceFolderName(QStringLiteral("Galaxy Z Fold5")), QStringLiteral("Galaxy Z Fold5"));
    EXPECT_EQ(MirrorCaptures::deviceFolderName(QString()), QStringLiteral("Mirror"));
    EXPECT_EQ(MirrorCaptures::deviceFolderName(QStringLiteral("..")), QStringLiteral("Mirror"));
    EXPECT_EQ(MirrorCaptures::deviceFolderName(QStringLiteral(".")), QStringLiteral("Mirror"));
    EXPECT_EQ(MirrorCaptures::deviceFolderName(QStringLiteral("../../etc")), QStringLiteral(".._.._etc"));
    EXPECT_EQ(MirrorCaptures::deviceFolderName(QStringLiteral("a/b")), QStringLiteral("a_b"));
}

TEST(MirrorCaptures, RootsAreUnderSarnoltAndExist) {
    // Both roots apply the same folder-name rule under the parent folder this test checks. Asking
    // for a root also creates it on disk.
    const QString pictures = MirrorCaptures::pictureRoot(QStringLiteral("../Phone"));
    EXPECT_TRUE(pictures.endsWith(QStringLiteral("/Sarnolt/.._Phone"))) << pictures.toStdString();
    EXPECT_TRUE(QDir(pictures).exists());
    const QString movies = MirrorCaptures::movieRoot(QString());
    EXPECT_TRUE(movies.endsWith(QStringLiteral("/Sarnolt/Mirror"))) << movies.toStdString();
    EXPECT_TRUE(QDir(movies).exists());
}

TEST(MirrorCaptures, StampAndUniqueNames) {
    // The moment is at +01:00, so the stamp shown in UTC is an hour earlier, 17-05-09Z. Dashes
    // stand in for the colons.
    const QDateTime moment(QDate(2026, 1, 31), QTime(18, 5, 9), QTimeZone(3600));
    EXPECT_EQ(MirrorCaptures::timeStamp(moment), QStringLiteral("2026-01-31T17-05-09Z"));
    QTemporaryDir dir;
    const QString stamp = QStringLiteral("2026-01-31T17-05-09Z");
    const QString first = MirrorCaptures::uniqueFile(dir.path(), "Screenshot-", stamp, ".png");
    EXPECT_EQ(first, dir.filePath("Screenshot-2026-01-31T17-05-09Z.png"));
    // Creating the file is what makes the next call find the name taken. It then appends -2, and
    // -3 after that.
    QFile(first).open(QIODevice::WriteOnly);
    const QString second = MirrorCaptures::uniqueFile(dir.path(), "Screenshot-", stamp, ".png");
    EXPECT_EQ(second, dir.filePath("Screenshot-2026-01-31T17-05-09Z-2.png"));
    QFile(second).open(QIODevice::WriteOnly);
    EXPECT_EQ(MirrorCaptures::uniqueFile(dir.path(), "Screenshot-", stamp, ".png"),
              dir.filePath("Screenshot-2026-01-31T17-05-09Z-3.png"));
}

} // namespace
} // namespace veltrane::test
