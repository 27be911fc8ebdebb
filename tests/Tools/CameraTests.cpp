// The camera window's rules on their own: the shape a resize ends at, and
// the snapshot's file.
#include "Veltrane/Core/Tools/CameraAspect.h"
#include "Veltrane/Core/Tools/CameraSnapshot.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace veltrane::test {
namespace {

// Each case gives the proposed size, the size before the resize, the stream ratio and the expected
// size. The side that changed more leads. For example, 960×540 to 600×540 at 1080:1920 moves only
// the width, so the height is 600×1920/1080 = 1066.7, expected as 1067. 960×600 moves only the
// height, so the width is 600×1080/1920 = 337.5, expected as 338.
TEST(CameraAspect, ResizesKeepTheRatioLedByTheSideThatMovedMost) {
    const struct {
        QSize proposed, previous, ratio, expected;
    } cases[] = {
        {{1280, 540}, {960, 540}, {16, 9}, {1280, 720}},      // wider: the height follows
        {{960, 720}, {960, 540}, {16, 9}, {1280, 720}},       // taller: the width follows
        {{600, 540}, {960, 540}, {1080, 1920}, {600, 1067}},  // a portrait stream after a landscape window
        {{960, 600}, {960, 540}, {1080, 1920}, {338, 600}},
        {{100, 50}, {960, 540}, {16, 9}, {480, 270}},         // never below the minimum
        {{200, 300}, {960, 540}, {1080, 1920}, {270, 480}},   // its portrait form
        {{777, 333}, {777, 333}, {0, 0}, {777, 333}},         // no ratio: left alone
        {{1920, 1080}, {960, 540}, {1920, 1080}, {1920, 1080}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CameraAspect::lockedSize(c.proposed, c.previous, c.ratio), c.expected)
            << c.proposed.width() << "x" << c.proposed.height() << " at " << c.ratio.width() << ":" << c.ratio.height();
    // The minimum's shorter side is 270 and its longer side follows the ratio: 480×270 for 16:9,
    // turned round for portrait.
    EXPECT_EQ(CameraAspect::minimumFor({16, 9}), QSize(480, 270));
    EXPECT_EQ(CameraAspect::minimumFor({1080, 1920}), QSize(270, 480));
}

// Stream sizes arrive as unsigned 32-bit numbers. A zero side is expected to give no ratio and the
// 16:9 minimum. Shapes beyond 4:1 either way are expected to come back as 4:1 or 1:4, with a
// minimum of 1080×270 or 270×1080.
TEST(CameraAspect, AnAbsurdStreamSizeGivesABoundedShapeAndMinimum) {
    const struct {
        quint32 width, height;
        QSize ratio, minimum;
    } cases[] = {
        {1920, 1080, {1920, 1080}, {480, 270}},
        {1080, 1920, {1080, 1920}, {270, 480}},
        {0, 1080, {}, {480, 270}},
        {1920, 0, {}, {480, 270}},
        {4000000000u, 1, {4, 1}, {1080, 270}},          // past int's range: no negative minimum
        {1, 4294967295u, {1, 4}, {270, 1080}},
        {2147483648u, 2147483647u, {65536, 65536}, {270, 270}},
        {65535, 1, {4, 1}, {1080, 270}},
        {400, 100, {400, 100}, {1080, 270}},             // 4:1 itself is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const QSize ratio = CameraAspect::ratioOf(c.width, c.height);
        EXPECT_EQ(ratio, c.ratio);
        const QSize minimum = CameraAspect::minimumFor(ratio);
        EXPECT_EQ(minimum, c.minimum);
        // A resize ends at a size no smaller than the minimum, never negative.
        const QSize locked = CameraAspect::lockedSize({900, 700}, {960, 540}, ratio);
        EXPECT_GE(locked.width(), minimum.width());
        EXPECT_GE(locked.height(), minimum.height());
    }
    // A ratio handed over as it stands is bounded too.
    EXPECT_EQ(CameraAspect::minimumFor({std::numeric_limits<int>::max(), 1}), QSize(1080, 270));
    EXPECT_EQ(CameraAspect::minimumFor({1, std::numeric_limits<int>::max()}), QSize(270, 1080));
    // From 960×540 to 2000×100 the width moves by 1040 and the height by 440, so the width leads.
    // A height of 500 shows the int-max ratio handled as 4:1.
    EXPECT_EQ(CameraAspect::lockedSize({2000, 100}, {960, 540}, {std::numeric_limits<int>::max(), 1}), QSize(2000, 500));
}


TEST(CameraSnapshot, NamedByLocalTimeAndNeverOverwritten) {
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("Pictures/Sarnolt"));
    const QDateTime when(QDate(2026, 5, 10), QTime(12, 34, 56));
    // The test picture is 64×36, dark at the left and bright at the right, as the pixel checks
    // below read it.
    const auto first = CameraSnapshot::save(darkLeftBrightRight(), folder, when);
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(first.path, QDir(folder).filePath(QStringLiteral("Phone_Camera_2026-05-10_12-34-56.jpg")));
    // The same second again finds the first name taken, so the name gains " (2)", and " (3)" the
    // time after.
    const auto second = CameraSnapshot::save(darkLeftBrightRight(), folder, when);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.path, QDir(folder).filePath(QStringLiteral("Phone_Camera_2026-05-10_12-34-56 (2).jpg")));
    const auto third = CameraSnapshot::save(darkLeftBrightRight(), folder, when);
    EXPECT_TRUE(third.path.endsWith(QStringLiteral(" (3).jpg")));
    const QImage saved(first.path);
    ASSERT_FALSE(saved.isNull()) << "a JPEG that reads back";
    EXPECT_EQ(saved.size(), QSize(64, 36));
    EXPECT_LT(qGray(saved.pixel(4, 16)), 60);
    EXPECT_GT(qGray(saved.pixel(60, 16)), 200);
}

TEST(CameraSnapshot, FailuresAreReportedAndNothingIsWrittenElsewhere) {
    QTemporaryDir home;
    // A plain file standing where a folder must be created makes the folder impossible to make.
    QFile blocker(home.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QDateTime when = QDateTime::currentDateTime();
    const auto unwritable = CameraSnapshot::save(darkLeftBrightRight(), blocker.fileName() + QStringLiteral("/Sarnolt"), when);
    EXPECT_FALSE(unwritable.ok());
    EXPECT_FALSE(unwritable.error.isEmpty());
    const auto noFolder = CameraSnapshot::save(darkLeftBrightRight(), QString(), when);
    EXPECT_FALSE(noFolder.ok());
    EXPECT_FALSE(noFolder.error.isEmpty());
    // An empty pixel buffer fails even with a writable folder.
    EXPECT_FALSE(CameraSnapshot::save(PixelBuffer(), home.path(), when).ok());
    // The literal /tmp is checked, not TMPDIR, which the test main points into its isolated
    // folder.
    EXPECT_TRUE(QDir(QStringLiteral("/tmp")).entryList({CameraSnapshot::baseName(when) + QStringLiteral("*")}).isEmpty())
        << "no fallback folder";
    // Only the blocker is in the home folder: the empty-buffer save into it wrote nothing.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("not-a-folder")});
}

TEST(CameraSnapshot, FolderIsPicturesSarnolt) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_FALSE(pictures.isEmpty());
    // The snapshot folder is a fixed subfolder of the Pictures location that QStandardPaths
    // reports.
    EXPECT_EQ(CameraSnapshot::folder(), QDir(pictures).filePath(QStringLiteral("Sarnolt")));
}

} // namespace
} // namespace veltrane::test
