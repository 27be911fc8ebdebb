// The camera window on the offscreen platform, over the emulated phone's
// mirror server behind the real adb server: the camera session and its
// lens, the window's shape, the bar, snapshots, and closing.
#include "EndToEnd/MirrorPhoneFixture.h"
#include "TestPictures.h"

#include "MirrorEngine/MirrorSession.h"
#include "MirrorView/FrameRenderer.h"
#include "SharedModels/DetachedTask.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"
#include "Veltrane/Gui/Tools/CameraWindowController.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/StandInOwnerAuthenticator.h"
#include "TestSupport/ShownTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstring>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;


// Each test gets the emulated phone, a registry that can make camera windows, a temporary pictures
// folder for snapshots and a list of revealed folders. TearDown closes any window left open before
// the base fixture tears down.
class CameraWindow : public MirrorPhoneFixture {
protected:
    // 960×540 where the screen has room; on the suite's small one (1024×576
    // available, less a frame of 8×40) the largest 16:9 size that fits.
    static constexpr QSize firstSize{952, 536};

    void SetUp() override {
        MirrorPhoneFixture::SetUp();
        // Folder reveals are recorded instead of opened. The lambda holds its own copy of the
        // shared list, so the list stays valid while this opener is installed.
        FileManagerReveal::setFolderOpener([revealed = revealed](const QUrl& folder) { *revealed << folder.toLocalFile(); });
        // Lets this registry make camera windows. A test that needs the privacy manager installs
        // again with it.
        CameraWindowController::install(registry);
    }
    void TearDown() override {
        closeWindow();
        // Swaps in an opener that does nothing, so no later test writes into this fixture's list.
        FileManagerReveal::setFolderOpener([](const QUrl&) {});
        MirrorPhoneFixture::TearDown();
    }

    // Closes the window, lets the registry go of it, and waits for it to go.
    void closeWindow() {
        if (window) window->close();
        registry.clear(WindowKind::camera);
        processEventsUntil(
            [this] {
                // Deferred deletions are sent on every check, since processing events outside a
                // running loop need not deliver them. The QPointer turns null once the controller
                // is deleted.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return window.isNull();
            },
            5s);
    }
    // Made by the registry as the coordinator makes it, and shown.
    std::shared_ptr<veltrane::CameraWindow> open() {
        // The request carries the addresses of these locals, so they must live at least as long as
        // the make call.
        const ADBClient adb = client();
        const ScrcpyServerLauncher::Resources files = resources();
        auto handle = registry.make<veltrane::CameraWindow>(
            WindowRequest{.kind = WindowKind::camera, .phone = serial, .adb = &adb, .resources = &files});
        window = qobject_cast<CameraWindowController*>(handle->window());
        // Snapshots go into the test's temporary folder rather than the user's Pictures.
        window->setSnapshotFolder(pictures.filePath(QStringLiteral("Sarnolt")));
        handle->showWindow();
        return handle;
    }

    // Of the server runs the emulated phone recorded, those still running; after a restart or
    // close a test expects one or none.
    QList<MirrorServer::Run> runningServers() const {
        QList<MirrorServer::Run> running;
        for (const MirrorServer::Run& run : mirror->runs())
            if (run.running) running << run;
        return running;
    }

    WindowRegistry registry;
    QPointer<CameraWindowController> window;
    QTemporaryDir pictures;
    std::shared_ptr<QStringList> revealed = std::make_shared<QStringList>();
};

TEST_F(CameraWindow, ThePrivacyCurtainCoversItFromItsFirstMomentAndWhileLocked) {
    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.json"))};
    StandInOwnerAuthenticator owner;
    ManualClock clock;
    ProximityPrivacyManager privacy{{&defaults, &owner, &clock}};
    // Installed again, now with the privacy manager, before any window is made.
    CameraWindowController::install(registry, &privacy);
    auto curtain = [this]() -> PrivacyLockOverlayView* {
        return window->findChild<PrivacyLockOverlayView*>();
    };
    // Opened while locked: covered before anything of the phone shows.
    privacy.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    const auto handle = open();
    ASSERT_TRUE(curtain());
    // The curtain covers the whole window, not only the picture.
    EXPECT_EQ(curtain()->geometry(), window->rect());
    privacy.disengagePrivacyLock();
    // The curtain goes by deferred deletion, sent here so findChild no longer finds it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(curtain());
    // Locked while open: covered again.
    privacy.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    // Locking while the window is open adds a curtain at once, without processing events.
    EXPECT_TRUE(curtain());
}

TEST_F(CameraWindow, StreamsTheBackCameraAndTakesItsShape) {
    auto handle = open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Studio Camera"));
    EXPECT_EQ(window->size(), firstSize);
    // Before any stream, the window assumes 16:9 and that ratio's minimum of 480×270.
    EXPECT_EQ(window->aspectRatio(), QSize(16, 9));
    EXPECT_EQ(window->minimumSize(), QSize(480, 270));
    // Once the restart completes, the session streams and the phone's server run holds the options
    // the window asked for.
    runTask(handle->restartCamera());
    ASSERT_NE(window->session(), nullptr);
    EXPECT_EQ(window->session()->state().kind, MirrorSession::State::Kind::streaming);
    ASSERT_EQ(mirror->runs().size(), 1);
    const MirrorServer::Run run = mirror->runs().first();
    EXPECT_EQ(run.options.value("video_source"), QStringLiteral("camera"));
    EXPECT_EQ(run.options.value("camera_facing"), QStringLiteral("back"));
    EXPECT_EQ(run.options.value("video_codec"), QStringLiteral("h264"));
    EXPECT_EQ(run.options.value("video_bit_rate"), QStringLiteral("12000000"));
    EXPECT_EQ(run.options.value("audio"), QStringLiteral("false"));
    EXPECT_EQ(run.options.value("control"), QStringLiteral("false"));
    // Once streaming, the ratio is the stream's own 1920×1080, unreduced, while the window keeps
    // its size.
    EXPECT_EQ(window->aspectRatio(), QSize(1920, 1080));
    EXPECT_EQ(window->size(), firstSize);
    // Waits up to 15 s for the renderer to hold a picture.
    ASSERT_TRUE(processEventsUntil([&] { return !window->renderer()->lastPixelBuffer().isNull(); }, 15s));
    // The starting notice goes with the first picture (the window hears of it after the renderer).
    EXPECT_TRUE(processEventsUntil([&] { return window->notice().isEmpty(); })) << window->notice().toStdString();
}

TEST_F(CameraWindow, LensSwitchRestartsWithTheFrontCameraAndItsShape) {
    auto handle = open();
    runTask(handle->restartCamera());
    // The spy is made before the click, so the restart's signal cannot be missed.
    QSignalSpy restarted(window.data(), &CameraWindowController::cameraRestarted);
    window->facingButton()->click();
    EXPECT_EQ(window->currentFacing(), QStringLiteral("front"));
    EXPECT_EQ(window->facingButton()->property("tint").toString(), QColor(0x34, 0xC7, 0x59).name());
    ASSERT_TRUE(processEventsUntil([&] { return restarted.count() == 1; }, 20s));
    // The signal's first argument is true when the restart succeeded.
    EXPECT_TRUE(restarted.first().first().toBool());
    ASSERT_EQ(mirror->runs().size(), 2);
    EXPECT_EQ(mirror->runs().last().options.value("camera_facing"), QStringLiteral("front"));
    // Two runs are recorded but only one is running: the back camera's server was ended, not left
    // beside the front one's.
    ASSERT_EQ(runningServers().size(), 1) << "the back camera's server ended first";
    EXPECT_EQ(window->aspectRatio(), QSize(1080, 1920));
    EXPECT_EQ(window->size(), firstSize) << "the present size stays until resized";
    window->resize(600, 540);
    // From 952×536 to 600×540 the width moves by 352 and the height by 4, so the width leads. The
    // height becomes 600×1920/1080 = 1066.7, expected as 1067.
    EXPECT_EQ(window->size(), QSize(600, 1067)) << "resizing keeps 9:16";

    window->facingButton()->click();
    // A second click goes back to the back camera and the plain tint.
    ASSERT_TRUE(processEventsUntil([&] { return restarted.count() == 2; }, 20s));
    EXPECT_EQ(window->currentFacing(), QStringLiteral("back"));
    EXPECT_EQ(window->facingButton()->property("tint").toString(), QColor(Qt::white).name());
    EXPECT_EQ(mirror->runs().last().options.value("camera_facing"), QStringLiteral("back"));
}

// Two restarts and two lens switches are requested without waiting for any of them. The switches
// cancel out, so the one session left must use the back camera.
TEST_F(CameraWindow, OverlappingRestartsLeaveOneSession) {
    auto handle = open();
    QSignalSpy restarted(window.data(), &CameraWindowController::cameraRestarted);
    detach(handle->restartCamera());
    window->toggleFacing();
    window->toggleFacing();
    detach(handle->restartCamera());
    // Waits until a restart has reported and none is under way.
    ASSERT_TRUE(processEventsUntil([&] { return restarted.count() >= 1 && !window->isRestarting(); }, 30s));
    // Then 300 ms in which nothing is expected, so a late extra start would still be caught.
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(runningServers().size(), 1);
    EXPECT_LE(mirror->runs().size(), 2) << "the requests made while one ran were folded into one more round";
    EXPECT_EQ(runningServers().first().options.value("camera_facing"), QStringLiteral("back"));
}

TEST_F(CameraWindow, TitleBarCloseEndsTheServer) {
    auto handle = open();
    bool told = false;
    // Set before closing, so the handle's callback must fire on a plain close too.
    handle->onWindowClosed = [&told] { told = true; };
    runTask(handle->restartCamera());
    ASSERT_EQ(runningServers().size(), 1);
    window->close(); // as the title bar's button does
    // Waits both for the callback and for the server to end; then the controller itself must be
    // deleted.
    ASSERT_TRUE(processEventsUntil([&] { return told && runningServers().isEmpty(); }, 15s));
    EXPECT_TRUE(processEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
}

TEST_F(CameraWindow, ClosingWhileStartingLeavesNothingRunning) {
    auto handle = open();
    detach(handle->restartCamera());
    // The window is closed only once the phone has recorded a server run, that is, while the start
    // is under way.
    ASSERT_TRUE(processEventsUntil([&] { return !mirror->runs().isEmpty(); }, 15s));
    window->close();
    ASSERT_TRUE(processEventsUntil([&] { return runningServers().isEmpty(); }, 15s));
    // Waits 500 ms more in case the start under way brings a server up late.
    processEventsUntil([] { return false; }, 500ms);
    EXPECT_TRUE(runningServers().isEmpty());
}

TEST_F(CameraWindow, SnapshotsAreUnmirroredKeptAndRevealed) {
    open();
    QSignalSpy saved(window.data(), &CameraWindowController::snapshotSaved);
    // With nothing rendered yet, a snapshot neither signals nor creates the folder.
    window->takeSnapshot();
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(saved.count(), 0) << "before any picture: nothing at all";
    EXPECT_FALSE(QDir(pictures.filePath(QStringLiteral("Sarnolt"))).exists());

    // A fixed local time gives the files known names.
    window->setLocalTime([] { return QDateTime(QDate(2026, 5, 10), QTime(12, 34, 56)); });
    // A picture is put into the renderer directly instead of waiting for a stream.
    window->renderer()->render(darkLeftBrightRight());
    // Flipping mirrors the view; the file check below shows that the saved snapshot is not
    // mirrored.
    window->flipButton()->click();
    EXPECT_TRUE(window->isFlipped());
    EXPECT_TRUE(window->renderer()->isMirrored());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
    // The shortcut and the button each take one snapshot in the same second, so two saves are
    // awaited.
    QTest::keyClick(window.data(), Qt::Key_S, Qt::ControlModifier);
    window->snapshotButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return saved.count() == 2; }, 15s));
    const QString folder = pictures.filePath(QStringLiteral("Sarnolt"));
    // The window says where the last one went, a desktop without a file manager too.
    EXPECT_EQ(window->notice(), QStringLiteral("Saved “%1” in %2")
                                    .arg(QFileInfo(saved.at(1).first().toString()).fileName(), FilePaths::shownLocal(folder)));
    // Both in the same second, written side by side: one of them is " (2)".
    QStringList paths{saved.at(0).first().toString(), saved.at(1).first().toString()};
    // Sorted because the two saves can finish in either order.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{folder + QStringLiteral("/Phone_Camera_2026-05-10_12-34-56 (2).jpg"),
                                  folder + QStringLiteral("/Phone_Camera_2026-05-10_12-34-56.jpg")}));
    // The unsuffixed file is read back. At x = 4 the test picture is dark; mirrored, that spot
    // would be bright.
    const QImage image(folder + QStringLiteral("/Phone_Camera_2026-05-10_12-34-56.jpg"));
    ASSERT_FALSE(image.isNull());
    EXPECT_LT(qGray(image.pixel(4, 18)), 60) << "the file is not mirrored";
    // No file manager on a test's bus: the reveal opens the folder.
    EXPECT_TRUE(processEventsUntil([&] { return revealed->count(folder) == 2; }, 5s)) << revealed->join(", ").toStdString();
}

TEST_F(CameraWindow, AnUnwritableFolderIsReportedNotRevealed) {
    open();
    // A plain file where the snapshot folder's parent should be makes the save fail.
    QFile blocker(pictures.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window->setSnapshotFolder(blocker.fileName() + QStringLiteral("/Sarnolt"));
    QSignalSpy failed(window.data(), &CameraWindowController::snapshotFailed);
    QSignalSpy saved(window.data(), &CameraWindowController::snapshotSaved);
    // A picture is rendered first, so the failure comes from the folder and not from having
    // nothing to save.
    window->renderer()->render(darkLeftBrightRight());
    window->takeSnapshot();
    ASSERT_TRUE(processEventsUntil([&] { return failed.count() == 1; }, 15s));
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(revealed->isEmpty());
    EXPECT_TRUE(window->notice().startsWith(QStringLiteral("Couldn't save the snapshot: "))) << window->notice().toStdString();
}

TEST_F(CameraWindow, PinFloatsTheWindowWithTheFilledYellowPin) {
    open();
    EXPECT_EQ(window->pinButton()->toolTip(), QStringLiteral("Keep on Top (Ctrl+P)"));
    EXPECT_EQ(window->snapshotButton()->toolTip(), QStringLiteral("Take Snapshot (Ctrl+S)"));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
    // Ctrl+P pins and the button click below unpins, so both ways of toggling are covered.
    QTest::keyClick(window.data(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(window->isPinned());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing window flags hides a shown widget in Qt, so the window must have been shown again.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pinButton()->property("tint").toString(), QColor(0xFF, 0xCC, 0x00).name());
    EXPECT_EQ(window->pinButton()->accessibleName(), QStringLiteral("Pin"));
    window->pinButton()->click();
    EXPECT_FALSE(window->isPinned());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->pinButton()->property("tint").toString(), QColor(Qt::white).name());
}

TEST_F(CameraWindow, AFailedStartSaysSoInTheWindow) {
    const ADBClient adb = client();
    // The jar path names a file that does not exist, so starting the camera fails.
    const ScrcpyServerLauncher::Resources missing{pictures.filePath(QStringLiteral("missing.jar")), server->adbPath()};
    auto handle = registry.make<veltrane::CameraWindow>(
        WindowRequest{.kind = WindowKind::camera, .phone = serial, .adb = &adb, .resources = &missing});
    window = qobject_cast<CameraWindowController*>(handle->window());
    handle->showWindow();
    // After the failed start the notice gives the reason and no server is left running.
    runTask(handle->restartCamera());
    EXPECT_TRUE(window->notice().startsWith(QStringLiteral("Couldn't start the camera: "))) << window->notice().toStdString();
    EXPECT_TRUE(runningServers().isEmpty());
}

// The window in every offered language, at its first size and its smallest:
// the bar's buttons and a failure's notice are whole.
TEST_F(CameraWindow, EveryLanguageShowsTheWindowWhole) {
    // The same missing jar gives every language a failure notice to check.
    const ADBClient adb = client();
    const ScrcpyServerLauncher::Resources missing{pictures.filePath(QStringLiteral("missing.jar")), server->adbPath()};
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        auto handle = registry.make<veltrane::CameraWindow>(
            WindowRequest{.kind = WindowKind::camera, .phone = serial, .adb = &adb, .resources = &missing});
        window = qobject_cast<CameraWindowController*>(handle->window());
        handle->showWindow();
        runTask(handle->restartCamera());
        ASSERT_FALSE(window->notice().isEmpty()) << code.toStdString();
        // Checked at the first size and at the minimum, the tightest room for the bar and the
        // notice.
        for (const QSize size : {firstSize, window->minimumSize()}) {
            window->resize(size);
            // Lets the resize lay the window out before it is checked.
            QApplication::processEvents();
            const QStringList faults = test::faultsOnScreen(*window);
            EXPECT_EQ(faults, QStringList()) << code.toStdString() << " at " << size.width() << "×" << size.height()
                                             << ": " << faults.join(QStringLiteral("\n")).toStdString();
        }
        // Closed before the next language, so each pass checks a window made in its own language.
        closeWindow();
    }
}

} // namespace
} // namespace veltrane::test
