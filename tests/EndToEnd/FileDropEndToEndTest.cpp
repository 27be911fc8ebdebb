// Files dropped on a mirror window reach the emulated phone's Download folder
// through the real adb executable, without overwriting what is there.
#include "PhoneFixture.h"
#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Mirror/MirrorFileDrops.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace veltrane::test {
namespace {

class NoActivities final : public ActivityInhibitor {
public:
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return nullptr; }
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using FileDropEndToEnd = PhoneFixture;

TEST_F(FileDropEndToEnd, ThreePhotosLandInDownloadsWithoutOverwriting) {
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_TRUE(writeFile(downloads + QStringLiteral("/it's a.jpg"), "already there"));

    QTemporaryDir local;
    const QStringList names{QStringLiteral("it's a.jpg"), QStringLiteral("b $HOME.png"), QStringLiteral("c.heic")};
    QList<QUrl> urls;
    for (const QString& name : names) {
        ASSERT_TRUE(writeFile(local.filePath(name), "picture " + name.toUtf8()));
        urls << QUrl::fromLocalFile(local.filePath(name));
    }

    NoActivities activities;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    MirrorWindowController window(QStringLiteral("Pixel"), Clock::system(), activities);
    window.setDeviceSerial(serial);
    const QString adb = server->adbPath();
    auto* controls = new MirrorWindowControls(window, privacy, keymaps, Clock::system(), [adb] { return adb; });
    QStringList toasts;
    QObject::connect(&window, &MirrorWindowController::toastRequested, [&](const QString& t) { toasts << t; });
    // Open files windows of the phone hear of each file that arrived.
    QObject listener;
    QStringList arrivals;
    PhoneFolderNotice::observe(&listener, [this] { return serial; },
                               [&arrivals](const QString& folder) { arrivals << folder; });

    runTask(controls->fileDrops().handleFileDropAsync(urls), std::chrono::seconds(120));
    EXPECT_EQ(arrivals, QStringList(3, QStringLiteral("/sdcard/Download")));

    EXPECT_EQ(readFile(downloads + QStringLiteral("/it's a.jpg")), QByteArray("already there"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("/it's a (2).jpg")), QByteArray("picture it's a.jpg"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("/b $HOME.png")), QByteArray("picture b $HOME.png"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("/c.heic")), QByteArray("picture c.heic"));
    EXPECT_EQ(toasts, (QStringList{QStringLiteral("📁 Sending it's a.jpg..."),
                                   QStringLiteral("✅ Saved it's a (2).jpg to Downloads"),
                                   QStringLiteral("📁 Sending b $HOME.png..."),
                                   QStringLiteral("✅ Saved b $HOME.png to Downloads"),
                                   QStringLiteral("📁 Sending c.heic..."),
                                   QStringLiteral("✅ Saved c.heic to Downloads")}));
}

TEST_F(FileDropEndToEnd, APhoneThatCannotSayWhetherANameIsFreeKeepsItsFile) {
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_TRUE(writeFile(downloads + QStringLiteral("/a.jpg"), "already there"));
    SyncSwitches broken;
    // Only the program's own look at the name: the push after it would go through.
    broken.failStatSessions = 1;
    phone->setSyncSwitches(broken);
    QTemporaryDir local;
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("a.jpg")), "new"));

    NoActivities activities;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    MirrorWindowController window(QStringLiteral("Pixel"), Clock::system(), activities);
    window.setDeviceSerial(serial);
    const QString adb = server->adbPath();
    auto* controls = new MirrorWindowControls(window, privacy, keymaps, Clock::system(), [adb] { return adb; });
    QStringList toasts;
    QObject::connect(&window, &MirrorWindowController::toastRequested, [&](const QString& t) { toasts << t; });

    runTask(controls->fileDrops().handleFileDropAsync({QUrl::fromLocalFile(local.filePath(QStringLiteral("a.jpg")))}),
            std::chrono::seconds(120));

    EXPECT_EQ(readFile(downloads + QStringLiteral("/a.jpg")), QByteArray("already there"));
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")});
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_TRUE(toasts[1].startsWith(
        QStringLiteral("❌ Error: Couldn't check which names are free in the phone's Download folder: ")))
        << toasts[1].toStdString();
}

} // namespace
} // namespace veltrane::test
