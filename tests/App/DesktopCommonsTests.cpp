/*
 * Checks two shared desktop helpers: NotificationCenter delivers a post only to observers of the
 * same name and drops an observer once its context object is destroyed. SymbolIcon serves the
 * waiting window's symbols from bundled pictures that really draw, while an unknown symbol yields
 * a null icon and no theme name.
 */
#include "Veltrane/Services/NotificationCenter.h"
#include "Veltrane/Services/SymbolIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace veltrane;

TEST(NotificationCenter, ObserversSeeOnlyTheirNameAndStopWithTheirContext) {
    // Allocated on the heap so the test can destroy it midway and check that its observer goes
    // with it.
    auto* context = new QObject;
    QStringList seen;
    NotificationCenter::shared().observe(QStringLiteral("A.changed"), context,
                                         [&](QObject* object, const QVariantMap& info) {
                                             EXPECT_EQ(object, context);
                                             seen << info.value(QStringLiteral("value")).toString();
                                         });
    NotificationCenter::shared().post(QStringLiteral("B.changed"), context, {{QStringLiteral("value"), 1}});
    NotificationCenter::shared().post(QStringLiteral("A.changed"), context, {{QStringLiteral("value"), 2}});
    delete context;
    // Posted after the context is gone, so 3 must not appear; only 2, from the matching name, was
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
        bool drawn = false;
        // Stops at the first pixel with any alpha, so only a fully transparent pixmap fails.
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn);
    }
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(SymbolIcon::themeName(QStringLiteral("no.such.symbol")).isEmpty());
}
