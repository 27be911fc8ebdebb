/*
 * Checks that Screenshotter::savePNG writes a decoded picture as a PNG and reports failures. One
 * test reloads the PNG and compares sampled pixels against the BT.709 conversion. The other checks
 * that an empty buffer and an unwritable path each throw a decoder-kind SarnoltError.
 */
#include "MirrorEngine/Screenshotter.h"

#include "MirrorEngine/Bt709.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/Caught.h"
#include "TestSupport/QtPrinters.h"
#include "media/ClipEncoder.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::ClipEncoder;

TEST(ScreenshotterTests, PngRoundTripIntoAFolderThatDidNotExist) {
    QTemporaryDir dir;
    // The fresh temporary directory has no Pictures/Sarnolt subfolders, so the test passes only if
    // savePNG creates them.
    const QString path = dir.filePath(QStringLiteral("Pictures/Sarnolt/shot.png"));
    const PixelBuffer frame = ClipEncoder::picture(96, 64, 0);
    Screenshotter::savePNG(frame, path);

    QImage image;
    ASSERT_TRUE(image.load(path, "PNG"));
    ASSERT_EQ(image.size(), QSize(96, 64));
    const QImage expected = Bt709::toImage(frame);
    // Five points spread over the 96x64 picture are compared exactly with Bt709::toImage.
    for (const QPoint p : {QPoint(10, 30), QPoint(70, 30), QPoint(10, 50), QPoint(70, 50), QPoint(5, 5)}) {
        EXPECT_EQ(image.pixelColor(p), expected.pixelColor(p)) << p.x() << "," << p.y();
        const int luma = ClipEncoder::lumaAt(p.x(), p.y(), 96, 64, 0);
        // Red must also match the encoder's luma after expansion to full range, within 2 of 255
        // levels.
        EXPECT_NEAR(image.pixelColor(p).red(), Bt709::expandLuma(luma / 255.0f) * 255, 2);
    }
}

TEST(ScreenshotterTests, FailuresAreDecoderErrors) {
    QTemporaryDir dir;
    // A default PixelBuffer holds no image, so the conversion step fails before any file is
    // opened.
    const auto noImage = test::caught<SarnoltError>([&] { Screenshotter::savePNG(PixelBuffer(), dir.filePath("a.png")); });
    ASSERT_TRUE(noImage);
    EXPECT_EQ(noImage->description(), QStringLiteral("Decoder error: CIContext could not produce CGImage"));

    // The path names a folder: nothing can be written there.
    const QString folder = dir.filePath(QStringLiteral("taken.png"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto unwritable = test::caught<SarnoltError>(
        [&] { Screenshotter::savePNG(ClipEncoder::picture(16, 16, 0), folder); });
    ASSERT_TRUE(unwritable);
    EXPECT_EQ(unwritable->kind(), SarnoltError::Kind::decoder);
    // The message ends with the failing path, so a caller can see where the write failed.
    EXPECT_EQ(unwritable->message(), QStringLiteral("CGImageDestination init failed for ") + folder);
}

} // namespace
} // namespace veltrane
