/*
 * Checks the QR images from QrCode::image. The grid must be square, framed by a white quiet zone,
 * and start with a dark finder module. When zbarimg is installed, payloads built by PairingRules
 * must also decode back unchanged.
 */
#include "Veltrane/Core/Setup/QrCode.h"

#include "Veltrane/Core/Setup/PairingRules.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;

TEST(QrCode, HasAQuietZoneAndSquareModules) {
    const QImage image = QrCode::image(QStringLiteral("WIFI:T:ADB;S:Sarnolt-1234;P:012345;;"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    // Version 3 (29 modules) at level M holds the payload; four white modules on every side.
    EXPECT_EQ((image.width() - 2 * QrCode::quietZone - 21) % 4, 0);
    for (int i = 0; i < image.width(); ++i)
        for (int edge = 0; edge < QrCode::quietZone; ++edge) {
            ASSERT_EQ(qGray(image.pixel(i, edge)), 255);
            ASSERT_EQ(qGray(image.pixel(edge, i)), 255);
            ASSERT_EQ(qGray(image.pixel(i, image.height() - 1 - edge)), 255);
            ASSERT_EQ(qGray(image.pixel(image.width() - 1 - edge, i)), 255);
        }
    // The finder pattern's corner module is black.
    EXPECT_EQ(qGray(image.pixel(QrCode::quietZone, QrCode::quietZone)), 0);
}

TEST(QrCode, DecodesToTheExactPayload) {
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    // The decode check needs zbarimg on PATH; without it the test is skipped, not failed.
    if (zbarimg.isEmpty()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed, so the code cannot be read back";
    QTemporaryDir dir;
    QRandomGenerator& generator = *QRandomGenerator::system();
    for (int i = 0; i < 3; ++i) {
        const QString payload = PairingRules::qrPayload(PairingRules::newSessionName(generator),
                                                        PairingRules::newSessionPassword(generator));
        // Drawn as the window draws it: scaled up without smoothing.
        const QImage image = QrCode::image(payload);
        // FastTransformation copies pixels without blending, so every module stays a solid 6 × 6
        // block.
        const QImage scaled = image.scaled(image.width() * 6, image.height() * 6, Qt::KeepAspectRatio, Qt::FastTransformation);
        const QString file = dir.filePath(QStringLiteral("code%1.png").arg(i));
        ASSERT_TRUE(scaled.save(file));
        QProcess zbar;
        // --raw prints only the decoded text, without the symbol type prefix, and -q keeps other
        // output out of standard output.
        zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        ASSERT_TRUE(zbar.waitForFinished(20000));
        EXPECT_EQ(zbar.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), payload);
    }
}
