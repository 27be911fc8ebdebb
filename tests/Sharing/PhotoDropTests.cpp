// The photo drop's reading of the phone's scan, its local names, the
// clipboard's contents and its switches, without a phone.
#include "PhotoFixtures.h"
#include "SharingDoubles.h"

#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Mirror/ClipboardBridge.h"
#include "Veltrane/Core/Sharing/InstantPhotoDropService.h"
#include "Veltrane/Core/Sharing/PhotoDropPreferences.h"
#include "Veltrane/Core/Sharing/PhotoImage.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTransform>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::test {
namespace {

using Service = InstantPhotoDropService;

// The command starts with date +%s, whose output becomes the scan's phone clock, then loops over
// folders beginning with /sdcard/DCIM/Camera. Its exact length is pinned, so any edit to the
// command shows up here.
TEST(PhotoDrop, ScanCommandIsThePhoneClockThenTheLoop) {
    EXPECT_TRUE(Service::scanCommand.startsWith(QStringLiteral("date +%s;for d in /sdcard/DCIM/Camera ")));
    EXPECT_EQ(Service::scanCommand.size(), 9 + 235);
    EXPECT_TRUE(Service::scanCommand.endsWith(QStringLiteral("2>/dev/null;     done;   fi; done")));
}

// parseScan takes the first line as the phone clock and each later one as mtime|size|path. Lines
// end at \r\n, \r or \n, blank lines are skipped, fields are trimmed, and the path is all after
// the second bar, so Shot|A|B.PNG survives. Lines are dropped for 4096 bytes or less, a hidden
// name, a non-photo extension, a non-numeric or negative mtime, an empty size or no path; kept
// ones stay in listing order.
TEST(PhotoDrop, ReadsTheScanLineByLine) {
    const QString output = QStringLiteral(
        "1700000100\r\n"
        "1700000050|5000|/sdcard/DCIM/Camera/IMG_1.jpg\n"
        "\n"
        "1700000040|4096|/sdcard/DCIM/Camera/small.jpg\r"
        "1700000030|4097|/sdcard/DCIM/Camera/.hidden.jpg\n"
        "1700000020|9000|/sdcard/DCIM/Camera/clip.mp4\n"
        " 1700000010\t| 8000 |/sdcard/Pictures/Screenshots/Shot|A|B.PNG \n"
        "17000000x0|8000|/sdcard/DCIM/Camera/bad.jpg\n"
        "1700000000||/sdcard/DCIM/Camera/nosize.jpg\n"
        "1700000000|8000\n"
        "-5|8000|/sdcard/DCIM/Camera/negative.jpg\n"
        "1699999999|123456|/sdcard/DCIM/Screenshots/s.webp\n"
        "1699999998|123456|/sdcard/DCIM/Camera/x.heic\n"
        "1699999997|123456|/sdcard/DCIM/Camera/y.JPEG\n");
    const Service::Scan scan = Service::parseScan(output);
    EXPECT_EQ(scan.phoneNow, std::optional<qint64>(1700000100));
    QStringList read;
    for (const Service::Candidate& c : scan.candidates)
        read << QStringLiteral("%1|%2|%3").arg(c.mtime).arg(c.size).arg(c.remotePath);
    EXPECT_EQ(read, (QStringList{
                        QStringLiteral("1700000050|5000|/sdcard/DCIM/Camera/IMG_1.jpg"),
                        QStringLiteral("1700000010|8000|/sdcard/Pictures/Screenshots/Shot|A|B.PNG"),
                        QStringLiteral("1699999999|123456|/sdcard/DCIM/Screenshots/s.webp"),
                        QStringLiteral("1699999998|123456|/sdcard/DCIM/Camera/x.heic"),
                        QStringLiteral("1699999997|123456|/sdcard/DCIM/Camera/y.JPEG"),
                    }));
    // Without the clock line, the first line is a file like the others.
    const Service::Scan noClock = Service::parseScan(QStringLiteral("1700000050|5000|/sdcard/DCIM/Camera/IMG_1.jpg"));
    // A first line holding a bar is read as a file, so phoneNow stays empty and that file is the
    // one candidate.
    EXPECT_FALSE(noClock.phoneNow);
    EXPECT_EQ(noClock.candidates.size(), 1);
    // Empty output gives no files.
    EXPECT_TRUE(Service::parseScan(QString()).candidates.isEmpty());
}

// Photo extensions are jpg, jpeg, png, webp and heic in any case; gif and mp4 are not. A name
// starting with a dot is never a photo, and neither is a bare "jpg".
TEST(PhotoDrop, PhotoNamesTable) {
    struct Case {
        const char* name;
        bool photo;
    };
    const Case cases[] = {{"a.jpg", true},   {"a.JPG", true},  {"a.jpeg", true}, {"a.png", true},
                          {"a.webp", true},  {"a.HEIC", true}, {"a.gif", false}, {"a.mp4", false},
                          {".a.jpg", false}, {"jpg", false},   {".jpg", false},  {"", false}};
    for (const Case& c : cases) EXPECT_EQ(Service::isPhotoName(QString::fromUtf8(c.name)), c.photo) << c.name;
}

// freeLocalPath returns the name unchanged while it is free, otherwise inserts " 2", " 3" and so
// on before the extension, or appends it when there is none. ".." and an empty name give no path.
TEST(PhotoDrop, FreeLocalNamesNeverReplaceAFile) {
    QTemporaryDir folder;
    // Opening for writing creates an empty file, which is enough to take the name.
    auto put = [&folder](const QString& name) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    EXPECT_EQ(Service::freeLocalPath(folder.path(), QStringLiteral("IMG.jpg")), folder.filePath(QStringLiteral("IMG.jpg")));
    put(QStringLiteral("IMG.jpg"));
    EXPECT_EQ(Service::freeLocalPath(folder.path(), QStringLiteral("IMG.jpg")), folder.filePath(QStringLiteral("IMG 2.jpg")));
    put(QStringLiteral("IMG 2.jpg"));
    EXPECT_EQ(Service::freeLocalPath(folder.path(), QStringLiteral("IMG.jpg")), folder.filePath(QStringLiteral("IMG 3.jpg")));
    put(QStringLiteral("noext"));
    EXPECT_EQ(Service::freeLocalPath(folder.path(), QStringLiteral("noext")), folder.filePath(QStringLiteral("noext 2")));
    EXPECT_FALSE(Service::freeLocalPath(folder.path(), QStringLiteral("..")));
    EXPECT_FALSE(Service::freeLocalPath(folder.path(), QString()));
}

// readPhoto decodes JPEG, PNG, WEBP and HEIC to the same 160 by 120 picture, red on the left and
// blue on the right, applies the HEIC orientation, and picks the decoder by content, not by name.
// A truncated or missing file gives a null image, and readHeif gives null for a PNG.
TEST(PhotoImage, ReadsEveryKindOfPhotoAPhoneTakes) {
    QTemporaryDir folder;
    const QImage halves = halvesPicture();
    const std::optional<QByteArray> heic = encodedAsHeic(halves);
    ASSERT_TRUE(heic) << "libheif has no HEVC encoder";
    // Stored turned by -90 degrees with a rotate-90-clockwise tag; reading it right turns it back
    // to 160 by 120 instead of 120 by 160.
    const std::optional<QByteArray> turnedHeic = encodedAsHeic(halves.transformed(QTransform().rotate(-90)),
                                                                heif_orientation_rotate_90_cw);
    ASSERT_TRUE(turnedHeic);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QList<Case> cases{
        {"a.jpg", encodedWithQt(halves, "JPG")},
        {"a.png", encodedWithQt(halves, "PNG")},
        {"a.webp", encodedWithQt(halves, "WEBP")},
        {"a.heic", *heic},
        {"turned.HEIC", *turnedHeic},
        // What the name says does not matter, the bytes do.
        {"heic-named.jpg", *heic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty()) << "no writer for this format";
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        const QImage image = readPhoto(path);
        ASSERT_EQ(image.size(), QSize(160, 120));
        // Lossy formats keep the halves apart, even at their edge.
        const QColor left = image.pixelColor(30, 60);
        const QColor right = image.pixelColor(130, 60);
        EXPECT_GT(left.red(), 180);
        EXPECT_LT(left.blue(), 70);
        EXPECT_GT(right.blue(), 180);
        EXPECT_LT(right.red(), 70);
    }
    QFile broken(folder.filePath(QStringLiteral("broken.heic")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(heic->left(heic->size() / 2));
    broken.close();
    EXPECT_TRUE(readPhoto(broken.fileName()).isNull());
    EXPECT_TRUE(readPhoto(folder.filePath(QStringLiteral("missing.heic"))).isNull());
    EXPECT_TRUE(readHeif(folder.filePath(QStringLiteral("a.png"))).isNull());
}

// clipboardData offers four formats in this order: the phone marker holding the single byte 1, the
// picture as PNG, the file as a URL list, and a copied-files entry of "copy" then the
// percent-encoded URL, where the space in "a b.jpg" becomes %20.
TEST(PhotoDrop, ClipboardCarriesTheMarkerThePictureAndTheFile) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    std::unique_ptr<QMimeData> data(Service::clipboardData(image, QStringLiteral("/home/me/Pictures/a b.jpg")));
    EXPECT_EQ(data->formats(), (QStringList{ClipboardBridge::fromPhonePasteboardType, QStringLiteral("image/png"),
                                            QStringLiteral("text/uri-list"),
                                            QStringLiteral("x-special/gnome-copied-files")}));
    EXPECT_EQ(data->data(ClipboardBridge::fromPhonePasteboardType), QByteArray(1, '\x01'));
    QImage png;
    // An RGB32 picture through PNG is lossless, so the pixel colour comes back exact.
    ASSERT_TRUE(png.loadFromData(data->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(png.size(), image.size());
    EXPECT_EQ(png.pixelColor(3, 3), QColor(10, 200, 30));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/me/Pictures/a b.jpg"))});
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///home/me/Pictures/a%20b.jpg"));
}

// With an empty store all three switches start on. Four setter calls give three changed signals,
// since repeating setShowFloatingThumbnail(false) emits nothing, and each value is stored under
// its photodrop key.
TEST(PhotoDrop, SwitchesAreStoredAndAnnounced) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    Service::Environment environment;
    environment.defaults = &defaults;
    Service service(environment);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_TRUE(service.copyToClipboard());
    EXPECT_TRUE(service.showFloatingThumbnail());
    QSignalSpy changed(&service, &PhotoDropService::changed);
    service.setCopyToClipboard(false);
    service.setShowFloatingThumbnail(false);
    service.setShowFloatingThumbnail(false);
    service.setEnabled(false);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("photodrop.copyToClipboard")), std::optional<bool>(false));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("photodrop.showFloatingThumbnail")), std::optional<bool>(false));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("photodrop.enabled")), std::optional<bool>(false));
}

// activeDevices drops offline devices and puts USB ones first, each group keeping the order given;
// an unknown transport sorts with Wi-Fi, after USB.
TEST(PhotoDrop, UsbPhonesComeFirstAndOnlyOnlineOnes) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    // With the stored switch off, updateOnlineDevices records the devices but starts no poll.
    defaults.setValue(PhotoDropPreferences::enabled, false); // no polling here
    Service::Environment environment;
    environment.defaults = &defaults;
    Service service(environment);
    auto device = [](const char* id, Device::Transport transport, Device::State state) {
        Device d;
        d.id = QString::fromLatin1(id);
        d.transport = transport;
        d.state = state;
        return d;
    };
    using T = Device::Transport;
    using S = Device::State;
    service.updateOnlineDevices({device("w1", T::wifi, S::online), device("u1", T::usb, S::online),
                                 device("off", T::usb, S::offline), device("w2", T::unknown, S::online),
                                 device("u2", T::usb, S::online)});
    QStringList order;
    for (const Device& d : service.activeDevices()) order << d.id;
    EXPECT_EQ(order, (QStringList{QStringLiteral("u1"), QStringLiteral("u2"), QStringLiteral("w1"), QStringLiteral("w2")}));
    EXPECT_FALSE(service.isPolling());
}

// photoStreamDirectory is a fixed path under the pictures folder. With nothing dropped yet,
// openPhotoStreamFolder creates that folder and hands it to openFolder, and reveal is not called.
TEST(PhotoDrop, OpensTheFolderOrRevealsTheLastPhoto) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    QStringList opened;
    Service::Environment environment;
    environment.defaults = &defaults;
    environment.picturesFolder = [&folder] { return folder.filePath(QStringLiteral("Pictures")); };
    environment.openFolder = [&opened](const QString& path) { opened << QStringLiteral("open ") + path; };
    environment.reveal = [&opened](const QString& path) { opened << QStringLiteral("reveal ") + path; };
    Service service(environment);
    const QString stream = folder.filePath(QStringLiteral("Pictures/Lumrick Mirror/Photo Stream"));
    EXPECT_EQ(service.photoStreamDirectory(), stream);
    service.openPhotoStreamFolder();
    EXPECT_TRUE(QFileInfo(stream).isDir());
    EXPECT_EQ(opened, QStringList{QStringLiteral("open ") + stream});
}

} // namespace
} // namespace veltrane::test
