/*
 * Tests three shared desktop helpers on a bare desktop: NotificationCenter's filtering by name and
 * observers tied to a context object, SymbolIcon's bundled symbol pictures and their one-colour
 * tinting, and WindowPlacement's fitting, restoring and centring of windows on the primary
 * screen's available area. The geometry checks add WindowPlacement::assumedFrame to a widget's
 * size to stand for its frame with the title bar, so they hold before the window is shown.
 */
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace veltrane;

TEST(NotificationCenter, ObserversSeeOnlyTheirNameAndStopWithTheirContext) {
    auto* context = new QObject;
    QStringList seen;
    NotificationCenter::shared().observe(QStringLiteral("A.changed"), context,
                                         [&](QObject* object, const QVariantMap& info) {
                                             EXPECT_EQ(object, context);
                                             seen << info.value(QStringLiteral("value")).toString();
                                         });
    // Filtered out by name: the observer only watches A.changed.
    NotificationCenter::shared().post(QStringLiteral("B.changed"), context, {{QStringLiteral("value"), 1}});
    NotificationCenter::shared().post(QStringLiteral("A.changed"), context, {{QStringLiteral("value"), 2}});
    delete context;
    // The observer ended with its deleted context, so this post reaches no one and only value 2 is
    // seen.
    NotificationCenter::shared().post(QStringLiteral("A.changed"), nullptr, {{QStringLiteral("value"), 3}});
    EXPECT_EQ(seen, QStringList{QStringLiteral("2")});
}

TEST(SymbolIcon, EveryMappedSymbolDrawsOnABareDesktop) {
    // The offscreen platform has no icon theme: each symbol the waiting window
    // needs must come from its bundled picture and actually draw something.
    for (const QString& symbol : {QStringLiteral("iphone.gen3"), QStringLiteral("bolt.fill")}) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(QFileInfo::exists(SymbolIcon::bundledPath(symbol)));
        const QIcon icon = SymbolIcon::icon(symbol);
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(32, 32).toImage();
        // A pixmap counts as drawn once any pixel has nonzero alpha; both loops stop at the first
        // such pixel.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn);
    }
    // An unknown symbol gives a null icon and an empty theme name.
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(SymbolIcon::themeName(QStringLiteral("no.such.symbol")).isEmpty());
}

TEST(SymbolIcon, ATintedSymbolIsItsShapeInOneColourAtTheScreensScale) {
    for (const qreal scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const QPixmap pixmap = SymbolIcon::tinted(QStringLiteral("bolt.fill"), 16, QColor(255, 0, 0), scale);
        // At scale 2 the pixmap is 32 by 32 device pixels with a ratio of 2, so it still lays out
        // as 16 by 16.
        EXPECT_EQ(pixmap.size(), QSize(16, 16) * scale);
        EXPECT_EQ(pixmap.devicePixelRatio(), scale);
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        int clear = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0) {
                    ++clear;
                    continue;
                }
                ++drawn;
                // Only the colour shows, however opaque the shape is there.
                EXPECT_EQ(qGreen(pixel), 0) << x << "," << y;
                EXPECT_EQ(qBlue(pixel), 0) << x << "," << y;
                EXPECT_GT(qRed(pixel), 0) << x << "," << y;
            }
        EXPECT_GT(drawn, 0);
        EXPECT_GT(clear, 0) << "the shape, not a filled square";
    }
    // A symbol with no icon: a clear square of the asked size.
    const QImage none = SymbolIcon::tinted(QStringLiteral("no.such.symbol"), 12, Qt::white).toImage();
    EXPECT_EQ(none.size(), QSize(12, 12));
    bool anyDrawn = false;
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x) anyDrawn = anyDrawn || qAlpha(none.pixel(x, y)) > 0;
    EXPECT_FALSE(anyDrawn);
}

// A window wanted larger than the screen's available area is made smaller,
// never below its least size, and its frame stays on the area, title bar first.
TEST(WindowPlacement, AWindowLargerThanTheScreenIsMadeToFitWithItsTitleBarOnIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QMargins frame = WindowPlacement::assumedFrame;
    QWidget window;
    WindowPlacement::fitOnScreenOf(window, QSize(980, 660), nullptr);
    // The wish is clamped to the area less the assumed frame on each side, so the frame with its
    // title bar fits.
    EXPECT_EQ(window.size(), QSize(980, 660).boundedTo(area.size().shrunkBy(frame)));
    EXPECT_TRUE(area.contains(QRect(window.pos(), window.size().grownBy(frame))));
    EXPECT_EQ(window.pos().y(), area.top()) << "as tall as the area: the title bar at its top";

    QWidget least;
    least.setMinimumSize(300, 200);
    // A wish below the minimum size gives the minimum, 300 by 200, not 100 by 100.
    WindowPlacement::fitOnScreenOf(least, QSize(100, 100), nullptr);
    EXPECT_EQ(least.size(), QSize(300, 200));

    // A remembered frame above the screen comes back onto it.
    QWidget remembered;
    // The remembered position lies 300 pixels above the area's top and near its right edge;
    // restore keeps the size and moves the frame inside the area.
    WindowPlacement::restore(remembered, QPoint(area.right() - 100, area.top() - 300), QSize(400, 300));
    EXPECT_EQ(remembered.size(), QSize(400, 300));
    EXPECT_TRUE(area.contains(QRect(remembered.pos(), remembered.size().grownBy(frame))));
}

TEST(WindowPlacement, ANewWindowIsCentredOnTheScreenOfTheWindowItCameFrom) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    QWidget from;
    from.setGeometry(area.left() + 10, area.top() + 10, 200, 120);
    from.show();
    // Runs once with the shown window as opener and once with none; both must land in the middle
    // of the primary screen.
    for (const QWidget* opener : {static_cast<const QWidget*>(&from), static_cast<const QWidget*>(nullptr)}) {
        QWidget window;
        window.setFixedSize(420, 300);
        WindowPlacement::centreOnScreenOf(window, opener);
        // Not the corner the desktop would choose: the middle of the screen,
        // the frame (title bar included) centred.
        const QRect frame(window.pos(), window.size().grownBy(WindowPlacement::assumedFrame));
        // Allows a pixel of rounding on each axis.
        EXPECT_LE((frame.center() - area.center()).manhattanLength(), 2) << frame.center().x() << "," << frame.center().y();
        window.show();
        // Once shown, the real frame can differ from the assumed one, hence the looser bound.
        EXPECT_LE((window.frameGeometry().center() - area.center()).manhattanLength(), 40);
    }
}
