// Files dropped on the mirror: the phone commands built from the file's name,
// and sharing into the app in front against a scripted adb server.
#include "ClockDriver.h"
#include "NoActivities.h"

#include "ADBKit/ADBClient.h"
#include "SharedModels/Clock.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Mirror/MirrorFileDrops.h"
#include "Veltrane/Core/Mirror/PhoneCommands.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using Script = FakeAdbServer::Script;
using Controls = MirrorWindowControls;

TEST(FileDropCommands, NamesAndQuoting) {
    const std::pair<const char*, const char*> numbered[] = {
        {"photo.jpg", "photo (2).jpg"}, {"archive.tar.gz", "archive.tar (2).gz"}, {"README", "README (2)"},
        {".profile", ".profile (2)"},
    };
    for (const auto& [name, expected] : numbered)
        EXPECT_EQ(MirrorFileDrops::numberedName(QString::fromUtf8(name), 2), QString::fromUtf8(expected));
    EXPECT_EQ(MirrorFileDrops::numberedName(QStringLiteral("a.txt"), 1), QStringLiteral("a.txt"));

    // The name is wrapped in single quotes for the phone's shell. An embedded quote becomes '\''
    // (close the quote, add an escaped quote, reopen), and "$" and backticks stay literal inside
    // the quotes, so the shell expands nothing.
    EXPECT_EQ(mediaScanCommand(QStringLiteral("it's $HOME `x`.jpg")),
              QStringLiteral("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d "
                             "'file:///sdcard/Download/it'\\''s $HOME `x`.jpg'"));
    // The address ends at "#" and "?", and "%" starts an escape: a name
    // holding them must reach the scanner whole.
    const std::pair<const char*, const char*> addresses[] = {
        {"Invoice #12.pdf", "'file:///sdcard/Download/Invoice %2312.pdf'"},
        {"what?.txt", "'file:///sdcard/Download/what%3F.txt'"},
        {"100% sure.txt", "'file:///sdcard/Download/100%25 sure.txt'"},
        {"%23 #?.txt", "'file:///sdcard/Download/%2523 %23%3F.txt'"},
        {"plain.jpg", "'file:///sdcard/Download/plain.jpg'"},
    };
    // Each case compares the whole broadcast, so the percent escaping and the shell quoting are
    // checked together. In "%23 #?.txt" the existing "%" turns into %25 while the real "#" turns
    // into %23, so the old sequence cannot be read back as a "#".
    for (const auto& [name, quoted] : addresses)
        EXPECT_EQ(mediaScanCommand(QString::fromUtf8(name)),
                  QStringLiteral("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d ") +
                      QString::fromUtf8(quoted));
    EXPECT_EQ(fileAddress(QStringLiteral("/storage/emulated/0/Download/a #1.bin")),
              QStringLiteral("file:///storage/emulated/0/Download/a %231.bin"));
    // The path is quoted twice: once inside '_data=' for the where clause, and then the whole
    // clause again for the shell. That is why the single apostrophe in O'Neil grows into the long
    // '\'''\'' run, while double quotes pass through untouched.
    EXPECT_EQ(mediaStoreLookupCommand(QStringLiteral("/storage/emulated/0/Download/O'Neil \"a\".pdf")),
              QStringLiteral("content query --uri content://media/external/file --projection _id --where "
                             "'_data='\\''/storage/emulated/0/Download/O'\\'''\\''Neil \"a\".pdf'\\'''"));
    // The type, the stream address and the package are each quoted on their own. Read permission
    // is granted on the content address so the receiving app can open it.
    EXPECT_EQ(shareCommand(QStringLiteral("application/pdf"), QStringLiteral("content://media/external/file/7"),
                                     QStringLiteral("org.telegram.messenger")),
              QStringLiteral("am start -a android.intent.action.SEND -t 'application/pdf' --eu "
                             "android.intent.extra.STREAM 'content://media/external/file/7' "
                             "--grant-read-uri-permission -p 'org.telegram.messenger'"));
}

// Extensions are looked up in lower case as given. An unknown or empty extension falls back to
// application/octet-stream.
TEST(FileDropCommands, MimeTypesAndSharePackages) {
    EXPECT_EQ(MirrorFileDrops::mimeTypeForExtension(QStringLiteral("pdf")), QStringLiteral("application/pdf"));
    EXPECT_EQ(MirrorFileDrops::mimeTypeForExtension(QStringLiteral("jpg")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(MirrorFileDrops::mimeTypeForExtension(QStringLiteral("zzqq")), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(MirrorFileDrops::mimeTypeForExtension(QString()), QStringLiteral("application/octet-stream"));

    // sharePackage reads one line of window-focus output and keeps the package before the slash.
    // The launcher, system UI, the two other listed packages, a null focus and empty text all give
    // no package, and the share flow then uses the chooser instead.
    const std::pair<const char*, std::optional<QString>> focus[] = {
        {"  mCurrentFocus=Window{1a2b u0 org.telegram.messenger/org.telegram.ui.LaunchActivity}",
         QStringLiteral("org.telegram.messenger")},
        {"mCurrentFocus=Window{1 u0 com.google.android.apps.nexuslauncher/.NexusLauncherActivity}", std::nullopt},
        {"mCurrentFocus=Window{1 u0 com.android.systemui/.Shade}", std::nullopt},
        {"mCurrentFocus=Window{1 u0 com.veltrane.companion/.Main}", std::nullopt},
        {"mCurrentFocus=Window{1 u0 com.sarnolt.helper/.Main}", std::nullopt},
        {"mCurrentFocus=null", std::nullopt},
        {"", std::nullopt},
    };
    // The focus text is streamed into the failure message so the case that failed is visible.
    for (const auto& [text, package] : focus) EXPECT_EQ(MirrorFileDrops::sharePackage(QString::fromUtf8(text)), package) << text;
}

// Every scripted shell answer is keyed on this serial, and SetUp binds the window to it.
const QString serial = QStringLiteral("R5CT");
// This is the exact command text the share flow must send to find the window in front. Each script
// queued with it answers that query.
const QString chatFocus = QStringLiteral("dumpsys window | grep mCurrentFocus");

// Holds the fixture for sharing: mirror controls whose adb client talks to a scripted fake server,
// with every toast the window asks for recorded in order.
struct Sharing : ::testing::Test {
    ManualClock clock;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    NoActivities activities;
    FakeAdbServer server;
    // The window holds the clock and activities declared above it. Members are built in
    // declaration order, so they must stay above this line.
    MirrorWindowController window{QStringLiteral("Pixel"), clock, activities};
    // Stays null until SetUp, which builds it only after the window already has its serial.
    Controls* controls = nullptr;
    QStringList toasts;
    ClockDriver driver{clock};

    void SetUp() override {
        window.setDeviceSerial(serial);
        // The adb executable path points nowhere, so any step that needs the executable fails. The
        // ADBClient set on the next line reaches the fake server over its host and port instead.
        controls = new Controls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
        controls->setAdbClient(std::make_unique<ADBClient>(ADBClient::Config{server.host(), server.port()}));
        // Toasts are captured in the order they are requested, and the tests compare the whole
        // list.
        QObject::connect(&window, &MirrorWindowController::toastRequested, [this](const QString& t) { toasts << t; });
    }
    // Queues one expected shell command for the serial, together with the output the server sends
    // back for it. Empty output is the default.
    void shell(const QString& command, const QByteArray& output = {}) {
        server.addScript(Script::shell(serial, command, output));
    }
    // Builds the media-store query for a file in the phone's Download folder, which is where
    // mediaScanCommand points as well.
    QString lookup(const QString& name) {
        return mediaStoreLookupCommand(QStringLiteral("/storage/emulated/0/Download/") + name);
    }
    // Passes only if every queued script was used and no command arrived that matched none of
    // them. The mismatches are joined into the failure message.
    void finish() {
        EXPECT_EQ(server.pendingScripts(), 0);
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
};

TEST_F(Sharing, APdfGoesToTheChatInFront) {
    shell(lookup(QStringLiteral("doc.pdf")), "Row: 0 _id=4711\n");
    shell(chatFocus, "  mCurrentFocus=Window{9f u0 org.telegram.messenger/org.telegram.ui.LaunchActivity}\n");
    shell(shareCommand(QStringLiteral("application/pdf"), QStringLiteral("content://media/external/file/4711"),
                                 QStringLiteral("org.telegram.messenger")),
          "Starting: Intent { act=android.intent.action.SEND }\n");
    runTask(controls->fileDrops().shareAsAttachment(QStringLiteral("doc.pdf"), QStringLiteral("pdf"), serial));
    finish();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📎 Attached doc.pdf to messenger")});
}

// When the targeted start replies "Exception occurred", the share is sent again with no package,
// which opens the chooser. The toast then asks the user to pick an app.
TEST_F(Sharing, AnExceptionIsRetriedWithTheChooser) {
    shell(lookup(QStringLiteral("a.png")), "Row: 0 _id=5\n");
    shell(chatFocus, "mCurrentFocus=Window{1 u0 com.whatsapp/.Main}\n");
    const QString address = QStringLiteral("content://media/external/file/5");
    shell(shareCommand(QStringLiteral("image/png"), address, QStringLiteral("com.whatsapp")),
          "Exception occurred while executing 'start':\n");
    shell(shareCommand(QStringLiteral("image/png"), address, std::nullopt), "Starting: Intent {}\n");
    runTask(controls->fileDrops().shareAsAttachment(QStringLiteral("a.png"), QStringLiteral("png"), serial));
    finish();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📎 a.png — pick an app to attach to")});
}

TEST_F(Sharing, FiveMissesShareTheFileAddressFromTheLauncher) {
    for (int i = 0; i < 5; ++i) shell(lookup(QStringLiteral("x.bin")), "No result found.\n");
    shell(chatFocus, "mCurrentFocus=Window{1 u0 com.android.launcher3/.Launcher}\n");
    shell(shareCommand(QStringLiteral("application/octet-stream"),
                                 QStringLiteral("file:///storage/emulated/0/Download/x.bin"), std::nullopt));
    const auto start = clock.now();
    runTask(controls->fileDrops().shareAsAttachment(QStringLiteral("x.bin"), QStringLiteral("bin"), serial));
    finish();
    // Five waits of 0.4 s; the clock may also have moved on for the window's
    // own short timers while the last command ran, never by another wait.
    const auto waited = clock.now() - start;
    // Five waits of 400 ms add up to at least 2000 ms. Staying under 2400 ms shows there was no
    // sixth wait.
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_LT(waited, std::chrono::milliseconds(2400));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📎 x.bin — pick an app to attach to")});
}

TEST_F(Sharing, ADropWithoutAPhoneSaysSo) {
    // Clears the fixture window's serial. The second controller below has neither a serial nor an
    // adb client.
    window.setDeviceSerial(QString());
    MirrorWindowController unbound(QStringLiteral("Pixel"), clock, activities);
    auto* other = new Controls(unbound, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    QStringList said;
    QObject::connect(&unbound, &MirrorWindowController::toastRequested, [&](const QString& t) { said << t; });
    // Nothing is read from this local path. The only effect expected is the single not-connected
    // toast.
    runTask(other->fileDrops().handleFileDropAsync({QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"))}));
    EXPECT_EQ(said, QStringList{QStringLiteral("⚠️ Device not connected")});
}

TEST_F(Sharing, APackageInCapitalsIsInstalledAndItsFailureSaid) {
    QTemporaryDir local;
    // The upper-case "APK" still takes the install path, so the extension is matched without
    // regard to case.
    const QString path = local.filePath(QStringLiteral("Game.APK"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PK");
    file.close();
    // The adb executable is missing here: the installer fails and says why.
    runTask(controls->fileDrops().handleFileDropAsync({QUrl::fromLocalFile(path)}));
    // Exactly two toasts are expected: the install starting, and the failure with a non-empty
    // reason after its prefix.
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_EQ(toasts[0], QStringLiteral("📦 Installing Game.APK..."));
    EXPECT_TRUE(toasts[1].startsWith(QStringLiteral("❌ Install failed: "))) << toasts[1].toStdString();
    EXPECT_GT(toasts[1].size(), QStringLiteral("❌ Install failed: ").size());
    // No connection reached the fake server, so installing runs through the adb executable and not
    // through the ADBClient.
    EXPECT_EQ(server.connectionCount(), 0);
}

} // namespace
} // namespace veltrane::test
