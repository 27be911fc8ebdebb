// The photo drop against the emulated phone behind the real adb server: the
// scan, the baseline, the pull over SYNC and what follows it; the poll's
// sleeps on a manual clock.
#include "PhotoFixtures.h"
#include "SharingDoubles.h"

#include "../EndToEnd/PhoneFixture.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/KeptAlive.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Mirror/ClipboardBridge.h"
#include "Veltrane/Core/Sharing/InstantPhotoDropService.h"
#include "Veltrane/Core/Sharing/PhotoDropPreferences.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// A JPEG of noise: large enough to count as a photo.
QByteArray photoBytes(quint32 seed) { return encodedWithQt(noisePicture(seed), "JPG"); }

// Drives the service against an emulated phone reached through a running adb server. A temporary
// folder holds the stored switches and the local pictures folder, and a manual clock decides when
// the next poll runs.
class PhotoDropEndToEnd : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        // The switches live inside the temporary folder, so each test starts from an empty store.
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        // The phone's clock is set to the host's present second, and tests date files relative to
        // phoneNow: a file at phoneNow + 10 is ten seconds newer than the phone's clock at the
        // baseline.
        phoneNow = QDateTime::currentSecsSinceEpoch();
        phone->shell().setClockSeconds(phoneNow);
        // Every test but the USB one works with the fixture's single phone, and firstScan hands
        // this list to the service.
        devices = runTask(client().listDevices());
        ASSERT_EQ(devices.size(), 1);
    }

    void TearDown() override {
        // The service is destroyed while the phone and the server it talks to are still up.
        service.reset();
        PhoneFixture::TearDown();
    }

    // Fields set in extra survive unless the fixture fills them below: defaults, clock,
    // thumbnails, the pictures folder and the sound hook come from the fixture. The spy is made
    // right after the service, so it counts every scanFinished from the first scan on.
    void start(InstantPhotoDropService::Environment extra = {}) {
        InstantPhotoDropService::Environment environment = extra;
        environment.defaults = defaults.get();
        environment.clock = &clock;
        environment.thumbnails = &thumbnails;
        // Pictures resolves inside the temporary folder, so the photo stream is created there.
        environment.picturesFolder = [this] { return folder.filePath(QStringLiteral("Pictures")); };
        // Sounds are only recorded by name, e.g. one "Tink" per announced photo below.
        environment.playSound = [this](const QString& name) { sounds << name; };
        service = std::make_unique<InstantPhotoDropService>(environment);
        scans = std::make_unique<QSignalSpy>(service.get(), &InstantPhotoDropService::scanFinished);
    }

    // Puts a file on the phone with its time, as the camera leaves it.
    void put(const QString& phonePath, const QByteArray& bytes, qint64 mtime) {
        // filesRoot is the host directory behind the emulated phone's storage, so a phone path
        // such as /sdcard/DCIM/Camera/x.jpg lands under it.
        const QString path = phone->filesRoot() + phonePath;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Written out first: a later flush would stamp the file with the present.
        ASSERT_TRUE(file.flush());
        // The given mtime is what the scan lists, so a test can place a file before or after the
        // phone's clock at the baseline.
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
    }

    // The first scan starts with the device list; later ones after each 1.2 s.
    void firstScan() {
        // The count is taken before the call, so only a scan finishing afterwards ends the wait.
        // The 30 s limit is wall time for the adb round trip, not manual-clock time.
        const auto before = scans->count();
        service->updateOnlineDevices(devices);
        ASSERT_TRUE(processEventsUntil([&] { return scans->count() > before; }, 30s));
    }
    void nextScan() {
        const auto before = scans->count();
        // Advancing the manual clock by one poll interval lets the next poll run without any wall
        // time passing.
        clock.advance(InstantPhotoDropService::pollInterval);
        ASSERT_TRUE(processEventsUntil([&] { return scans->count() > before; }, 30s));
    }

    // pulled lists the stream folder's file names sorted by name, which is the order the
    // expectations use.
    QString stream() const { return folder.filePath(QStringLiteral("Pictures/Lumrick Mirror/Photo Stream")); }
    QStringList pulled() const { return QDir(stream()).entryList(QDir::Files, QDir::Name); }
    // Counts the shell commands equal to the scan command that this phone received, so the USB
    // test can tell which phone was scanned.
    int scansSent(TestPhone& which) const {
        return int(which.shellCommands().count(InstantPhotoDropService::scanCommand));
    }

    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    // Passed to the service as environment.clock, so the tests decide when a poll is due.
    ManualClock& clock = keptAlive<ManualClock>();
    // Records each thumbnail request with its image, its screenshot flag and whether the picture
    // went to the clipboard.
    RecordingThumbnails thumbnails;
    QStringList sounds;
    qint64 phoneNow = 0;
    QList<Device> devices;
    std::unique_ptr<InstantPhotoDropService> service;
    std::unique_ptr<QSignalSpy> scans;
};

// The first scan leaves old.jpg on the phone. Of the two files added later, the screenshot is
// pulled byte for byte, counted and announced with one sound, one thumbnail and the clipboard;
// tiny.jpg is ignored.
TEST_F(PhotoDropEndToEnd, BaselinePullsNothingThenANewPhotoArrivesEverywhere) {
    put(QStringLiteral("/sdcard/DCIM/Camera/old.jpg"), photoBytes(1), phoneNow - 100);
    start();
    firstScan();
    EXPECT_TRUE(pulled().isEmpty());
    // One scan for the baseline and none for anything else yet.
    EXPECT_EQ(scansSent(*phone), 1);

    const QByteArray bytes = photoBytes(2);
    // It sits in a Screenshots folder, which is what makes the thumbnail's isScreenshot true
    // below.
    put(QStringLiteral("/sdcard/Pictures/Screenshots/Screenshot_1.png"), bytes, phoneNow + 10);
    // 4096 bytes or less is never a photo, however new.
    put(QStringLiteral("/sdcard/DCIM/Camera/tiny.jpg"), QByteArray(4096, 'x'), phoneNow + 11);
    nextScan();
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("Screenshot_1.png")});
    QFile file(stream() + QStringLiteral("/Screenshot_1.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(service->droppedCount(), 1);
    EXPECT_EQ(service->lastDroppedName(), std::optional<QString>(QStringLiteral("Screenshot_1.png")));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Tink")});
    ASSERT_EQ(thumbnails.shown.size(), 1);
    EXPECT_TRUE(thumbnails.shown[0].isScreenshot);
    EXPECT_TRUE(thumbnails.shown[0].copiedToClipboard);
    EXPECT_EQ(thumbnails.shown[0].image.size(), QSize(160, 120));
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_TRUE(clipboard->hasFormat(ClipboardBridge::fromPhonePasteboardType));
    // The URL names the pulled copy in the stream folder, not the phone path.
    EXPECT_EQ(clipboard->urls(), QList<QUrl>{QUrl::fromLocalFile(stream() + QStringLiteral("/Screenshot_1.png"))});

    // Pulled once only.
    nextScan();
    EXPECT_EQ(service->droppedCount(), 1);
}

// The scan output is scripted so the listed size can disagree with the real file. While the
// listing is 1000 bytes short nothing is pulled; once it names the file's true size the file is
// pulled and shown, not as a screenshot, since it sits in DCIM/Camera.
TEST_F(PhotoDropEndToEnd, APhotoIsPulledOnceItsSizeHoldsAndSmallOnesNever) {
    start();
    firstScan();
    const QString photo = QStringLiteral("/sdcard/DCIM/Camera/IMG_2.jpg");
    const QByteArray bytes = photoBytes(3);
    put(photo, bytes, phoneNow + 5);
    // The listing saw the file smaller than it is now: still being written.
    const QByteArray listing = QByteArray::number(phoneNow) + "\n" + QByteArray::number(phoneNow + 5) + "|" +
                               QByteArray::number(bytes.size() - 1000) + "|" + photo.toUtf8() + "\n";
    // onShell replaces the phone's answer to the scan command: the phone clock first, then one
    // mtime|size|path line per file.
    phone->onShell(InstantPhotoDropService::scanCommand, ShellResponse::output(listing));
    nextScan();
    EXPECT_TRUE(pulled().isEmpty());
    // This answer reports bytes.size(), matching the file on the phone, so this poll pulls it.
    phone->onShell(InstantPhotoDropService::scanCommand,
                   ShellResponse::output(QByteArray::number(phoneNow) + "\n" + QByteArray::number(phoneNow + 5) + "|" +
                                         QByteArray::number(bytes.size()) + "|" + photo.toUtf8() + "\n"));
    nextScan();
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("IMG_2.jpg")});
    ASSERT_EQ(thumbnails.shown.size(), 1);
    EXPECT_FALSE(thumbnails.shown[0].isScreenshot);
}

TEST_F(PhotoDropEndToEnd, GraceOfFiveSecondsForFilesWrittenDuringTheBaseline) {
    put(QStringLiteral("/sdcard/DCIM/Camera/base.jpg"), photoBytes(4), phoneNow);
    put(QStringLiteral("/sdcard/DCIM/Camera/late.jpg"), QByteArray(100, 'x'), phoneNow - 4);
    put(QStringLiteral("/sdcard/DCIM/Camera/stale.jpg"), QByteArray(100, 'x'), phoneNow - 6);
    start();
    firstScan();
    // Both finish writing later, keeping their times.
    put(QStringLiteral("/sdcard/DCIM/Camera/late.jpg"), photoBytes(5), phoneNow - 4);
    put(QStringLiteral("/sdcard/DCIM/Camera/stale.jpg"), photoBytes(6), phoneNow - 6);
    nextScan();
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("late.jpg")});
}

TEST_F(PhotoDropEndToEnd, APhoneAMinuteBehindStillPulls) {
    // No photo at the baseline: the epoch is the phone's own clock, not ours.
    const qint64 behind = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count() - 60;
    // The phone runs 60 s behind the manual clock; a photo one second after the phone's time is
    // newer than the baseline, though older than the manual clock's present.
    phone->shell().setClockSeconds(behind);
    start();
    firstScan();
    put(QStringLiteral("/sdcard/DCIM/Camera/IMG_3.jpg"), photoBytes(7), behind + 1);
    nextScan();
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("IMG_3.jpg")});
}

// A photo dated a day ahead is present at the baseline, yet IMG_5 at phoneNow + 10 is still
// pulled, so a future file time does not push the baseline past later photos.
TEST_F(PhotoDropEndToEnd, APhotoDatedAheadOfThePhonesClockSilencesNothing) {
    // A photo from a camera whose clock ran a day ahead, copied to the phone.
    put(QStringLiteral("/sdcard/DCIM/Camera/ahead.jpg"), photoBytes(15), phoneNow + 86400);
    put(QStringLiteral("/sdcard/DCIM/Camera/old.jpg"), photoBytes(16), phoneNow - 100);
    start();
    firstScan();
    put(QStringLiteral("/sdcard/DCIM/Camera/IMG_5.jpg"), photoBytes(17), phoneNow + 10);
    nextScan();
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("IMG_5.jpg")});
    EXPECT_EQ(service->droppedCount(), 1);
    // Away and back: the new baseline is the phone's clock again.
    service->updateOnlineDevices({});
    phone->shell().setClockSeconds(phoneNow + 60);
    // while-away.png is on the phone when it comes back, so the new baseline counts it as present;
    // back.png, at one second after the phone's new clock, is pulled.
    put(QStringLiteral("/sdcard/Pictures/Screenshots/while-away.png"), photoBytes(18), phoneNow + 30);
    firstScan();
    put(QStringLiteral("/sdcard/Pictures/Screenshots/back.png"), photoBytes(19), phoneNow + 61);
    nextScan();
    EXPECT_EQ(pulled(), (QStringList{QStringLiteral("IMG_5.jpg"), QStringLiteral("back.png")}));
}

// A WEBP screenshot and an HEIC camera photo are pulled, decoded and announced like JPEGs. The
// thumbnails come in mtime order, the screenshot at +1 before the HEIC at +2, and the clipboard
// holds the newest, the HEIC, as a PNG and as its file.
TEST_F(PhotoDropEndToEnd, WebpAndHeicPhotosArriveLikeJpegs) {
    const QByteArray webp = encodedWithQt(noisePicture(20), "WEBP");
    const std::optional<QByteArray> heic = encodedAsHeic(noisePicture(21));
    // Without an HEVC encoder in libheif no HEIC input can be made, so the test stops here.
    ASSERT_TRUE(heic) << "libheif has no HEVC encoder";
    // Both encodings must exceed the minimum size, or they would be skipped for being small, not
    // tested for their format.
    ASSERT_GT(webp.size(), InstantPhotoDropService::minimumSize);
    ASSERT_GT(heic->size(), InstantPhotoDropService::minimumSize);
    start();
    firstScan();
    put(QStringLiteral("/sdcard/Pictures/Screenshots/Screenshot_2.webp"), webp, phoneNow + 1);
    put(QStringLiteral("/sdcard/DCIM/Camera/IMG_6.heic"), *heic, phoneNow + 2);
    nextScan();
    // pulled() sorts by name, so the HEIC comes first though it arrived second.
    EXPECT_EQ(pulled(), (QStringList{QStringLiteral("IMG_6.heic"), QStringLiteral("Screenshot_2.webp")}));
    EXPECT_EQ(service->droppedCount(), 2);
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("Tink"), QStringLiteral("Tink")}));
    ASSERT_EQ(thumbnails.shown.size(), 2);
    EXPECT_TRUE(thumbnails.shown[0].isScreenshot);
    EXPECT_FALSE(thumbnails.shown[1].isScreenshot);
    for (const auto& shown : thumbnails.shown) EXPECT_EQ(shown.image.size(), QSize(160, 120));
    EXPECT_EQ(service->lastDroppedName(), std::optional<QString>(QStringLiteral("IMG_6.heic")));
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    QImage pasted;
    // The pasted PNG is the decoded HEIC, re-encoded, still 160 by 120.
    ASSERT_TRUE(pasted.loadFromData(clipboard->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(pasted.size(), QSize(160, 120));
    EXPECT_EQ(clipboard->urls(), QList<QUrl>{QUrl::fromLocalFile(stream() + QStringLiteral("/IMG_6.heic"))});
}

// A local IMG_4.jpg already in the stream keeps its content; the two phone files with that name
// become " 2" and " 3", numbered in pull order, oldest first.
TEST_F(PhotoDropEndToEnd, AClashGetsAFreeNameAndTheOldFileStays) {
    ASSERT_TRUE(QDir().mkpath(stream()));
    {
        QFile old(stream() + QStringLiteral("/IMG_4.jpg"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("mine");
    }
    start();
    firstScan();
    put(QStringLiteral("/sdcard/DCIM/Camera/IMG_4.jpg"), photoBytes(8), phoneNow + 1);
    // Same name in two phone folders; their mtimes, +1 and +2, decide which file gets which
    // number.
    put(QStringLiteral("/sdcard/DCIM/Screenshots/IMG_4.jpg"), photoBytes(9), phoneNow + 2);
    nextScan();
    EXPECT_EQ(pulled(), (QStringList{QStringLiteral("IMG_4 2.jpg"), QStringLiteral("IMG_4 3.jpg"), QStringLiteral("IMG_4.jpg")}));
    QFile old(stream() + QStringLiteral("/IMG_4.jpg"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("mine"));
    // Oldest first: the newest is the last one announced.
    EXPECT_EQ(service->lastDroppedName(), std::optional<QString>(QStringLiteral("IMG_4 3.jpg")));
    // The local file was never pulled, so there are two sounds, one per pulled photo.
    EXPECT_EQ(sounds.size(), 2);
}

// A second phone joins at another address and its entry is marked USB; both polls go to it and the
// fixture's phone receives no scan.
TEST_F(PhotoDropEndToEnd, UsbPhonesAreScannedFirst) {
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone& second = server->addPhone(options);
    devices = runTask(client().listDevices());
    ASSERT_EQ(devices.size(), 2);
    // Only the second phone's entry changes, and this edited list is what firstScan hands to the
    // service.
    for (Device& device : devices)
        if (device.id == second.endpoint()) device.transport = Device::Transport::usb;
    start();
    firstScan();
    nextScan();
    EXPECT_EQ(scansSent(second), 2);
    EXPECT_EQ(scansSent(*phone), 0);
}

// Turning the switch off stops the poll: five intervals on the clock send no scan. Turning it on
// again scans at once and still pulls the photo taken while off.
TEST_F(PhotoDropEndToEnd, OffStopsPollingAndOnPullsWhatCameMeanwhile) {
    start();
    firstScan();
    service->setEnabled(false);
    EXPECT_FALSE(service->isPolling());
    for (int i = 0; i < 5; ++i) clock.advance(InstantPhotoDropService::pollInterval);
    QCoreApplication::processEvents();
    EXPECT_EQ(scansSent(*phone), 1);
    put(QStringLiteral("/sdcard/DCIM/Camera/while-off.jpg"), photoBytes(10), phoneNow + 3);
    const auto before = scans->count();
    // No clock advance follows, so the scan that ends this wait is started by setEnabled.
    service->setEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return scans->count() > before; }, 30s));
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("while-off.jpg")});

    // With every phone gone, a returning phone's photos count as there.
    service->updateOnlineDevices({});
    EXPECT_FALSE(service->isPolling());
    put(QStringLiteral("/sdcard/DCIM/Camera/while-away.jpg"), photoBytes(11), phoneNow + 4);
    firstScan();
    nextScan();
    // while-away.jpg was on the phone at the new baseline, so even a full poll later it is not
    // pulled.
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("while-off.jpg")});
}

// With both switches stored off and text on the clipboard, a file that decodes to no picture is
// still copied but neither counted nor announced. A real photo then counts and plays a sound, yet
// shows no thumbnail and leaves the clipboard as it was.
TEST_F(PhotoDropEndToEnd, NonImagesStaySilentAndSwitchesAreHonoured) {
    defaults->setValue(PhotoDropPreferences::copyToClipboard, false);
    defaults->setValue(PhotoDropPreferences::showFloatingThumbnail, false);
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    start();
    firstScan();
    // 9000 bytes is above the minimum size, so the file passes the scan's filter and fails only at
    // decoding.
    QByteArray noise(9000, '\0');
    for (int i = 0; i < noise.size(); ++i) noise[i] = char(i * 7);
    put(QStringLiteral("/sdcard/DCIM/Camera/broken.jpg"), noise, phoneNow + 1);
    nextScan();
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("broken.jpg")});
    EXPECT_EQ(service->droppedCount(), 0);
    EXPECT_TRUE(sounds.isEmpty());
    put(QStringLiteral("/sdcard/DCIM/Camera/good.jpg"), photoBytes(12), phoneNow + 2);
    nextScan();
    EXPECT_EQ(service->droppedCount(), 1);
    EXPECT_EQ(sounds.size(), 1);
    EXPECT_TRUE(thumbnails.shown.isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
}

// A 1500 ms data delay slows the pull, and the phone's connections are cut at 700 ms,
// mid-transfer. The scan still finishes, leaves no partial file and logs one critical line naming
// the phone path.
TEST_F(PhotoDropEndToEnd, APhoneGoneMidPullIsLoggedAndPollingGoesOn) {
    LogCapture log("com.veltrane.app.photo-drop");
    start();
    firstScan();
    put(QStringLiteral("/sdcard/DCIM/Camera/cut.jpg"), photoBytes(13), phoneNow + 1);
    // The download stalls, and the link drops under it.
    SyncSwitches slow;
    slow.dataDelayMs = 1500;
    phone->setSyncSwitches(slow);
    const auto before = scans->count();
    clock.advance(InstantPhotoDropService::pollInterval);
    // 700 ms of wall time is inside the 1500 ms delay, so the link drops while the pull waits.
    QTimer::singleShot(700, [this] { phone->dropConnections(); });
    ASSERT_TRUE(processEventsUntil([&] { return scans->count() > before; }, 30s));
    EXPECT_TRUE(pulled().isEmpty());
    ASSERT_EQ(log.lines(QStringLiteral("critical")).size(), 1);
    EXPECT_TRUE(log.lines(QStringLiteral("critical"))[0].startsWith(
        QStringLiteral("Failed to pull new photo /sdcard/DCIM/Camera/cut.jpg: ")));
    // Polling goes on once the phone is back; the failed file is not tried again.
    phone->setSyncSwitches(SyncSwitches{});
    // The next poll only makes sense once the server lists the phone as "device" again.
    ASSERT_TRUE(processEventsUntil([&] { return server->deviceState(serial) == std::optional<QString>(QStringLiteral("device")); }, 30s));
    put(QStringLiteral("/sdcard/DCIM/Camera/after.jpg"), photoBytes(14), phoneNow + 2);
    nextScan();
    EXPECT_EQ(pulled(), QStringList{QStringLiteral("after.jpg")});
}

} // namespace
} // namespace veltrane::test
