// The corner thumbnail on the offscreen platform, its timers on a manual
// clock; the photo drop's place in Settings and in the mirror window's More panel.
#include "SharingDoubles.h"

#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Sharing/InstantPhotoDropService.h"
#include "Veltrane/Core/Sharing/PhotoDropPreferences.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Settings/MirrorSettings.h"
#include "Veltrane/Gui/Settings/ServicePanes.h"
#include "Veltrane/Gui/Sharing/FloatingPhotoThumbnail.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// The photo is a 40×30 blue image at a fixed path. `screenshot` selects the title and `copied`
// selects the status line. `copyAgain` is what the Copy button calls.
PhotoThumbnailPresenter::Photo photo(bool screenshot, bool copied, std::function<void()> copyAgain = {}) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return {image, QStringLiteral("/tmp/Photo Stream/IMG_1.jpg"), screenshot, copied, std::move(copyAgain)};
}

// Enter and leave events are sent straight to the panel, so hover can change without a real
// pointer.
void hover(QWidget* panel, bool in) {
    if (in) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(panel, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(panel, &leave);
    }
}

TEST(PhotoThumbnail, SlidesInFromBeyondTheRightEdge) {
    const QRect wide(0, 0, 1440, 900);
    // The numbers fit the 290×112 panel with a 20-pixel margin. The resting x is 1440 − 290 − 20 =
    // 1130, y is 900 − 112 − 20 = 768, and the start x of 1460 lies 20 past the right edge.
    EXPECT_EQ(FloatingPhotoThumbnail::startPosition(wide), QPoint(1460, 768));
    EXPECT_EQ(FloatingPhotoThumbnail::restingPosition(wide), QPoint(1130, 768));
    // A panel or a second screen shifts the free area.
    const QRect shifted(1920, 32, 1440, 868);
    EXPECT_EQ(FloatingPhotoThumbnail::restingPosition(shifted), QPoint(1920 + 1130, 32 + 868 - 132));
    // With no screen, the area falls back to 1440×900 at the origin.
    EXPECT_EQ(FloatingPhotoThumbnail::screenArea(nullptr), wide);
    EXPECT_EQ(FloatingPhotoThumbnail::screenArea(QGuiApplication::primaryScreen()),
              QGuiApplication::primaryScreen()->availableGeometry());
}

TEST(PhotoThumbnail, ShowsWithoutFocusAndClosesAfterSixAndAHalfSeconds) {
    ManualClock clock;
    QStringList revealed;
    // The callback records every path the panel asks to reveal.
    FloatingPhotoThumbnail thumbnails(clock, [&revealed](const QString& path) { revealed << path; });
    thumbnails.present(photo(false, true));
    QPointer<QWidget> panel = thumbnails.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(290, 112));
    // A floating tool window that never takes the focus from the user's work.
    const Qt::WindowFlags floating =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    EXPECT_EQ(panel->windowFlags() & floating, floating);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(QApplication::activeWindow(), panel.data());
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("thumbnailTitle"))->text(), QStringLiteral("New Phone Photo"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("thumbnailStatus"))->text(),
              QStringLiteral("Ready to paste (Ctrl+V) or drag"));
    // It slides to its place.
    const QRect area = FloatingPhotoThumbnail::screenArea(QGuiApplication::primaryScreen());
    // The slide runs on real time, not on the manual clock, so the test polls for up to 3 s.
    QTRY_COMPARE_WITH_TIMEOUT(panel->pos(), FloatingPhotoThumbnail::restingPosition(area), 3000);

    // The close timer runs on the manual clock: the panel is still there at 6499 ms and is gone at
    // exactly 6500 ms.
    clock.advance(6499ms);
    EXPECT_EQ(thumbnails.panel(), panel.data());
    clock.advance(1ms);
    EXPECT_EQ(thumbnails.panel(), nullptr);
    // It fades and goes.
    QTRY_VERIFY_WITH_TIMEOUT(!panel, 3000);
    // Closing by timeout must not reveal the file.
    EXPECT_TRUE(revealed.isEmpty());
}

TEST(PhotoThumbnail, ThePointerKeepsItAndLeavingGivesThreeAndAHalfSeconds) {
    ManualClock clock;
    FloatingPhotoThumbnail thumbnails(clock);
    thumbnails.present(photo(true, false));
    QWidget* panel = thumbnails.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("thumbnailTitle"))->text(), QStringLiteral("Phone Screenshot"));
    clock.advance(2s);
    // While the pointer is over the panel, nothing closes it; 60 s pass with no effect.
    hover(panel, true);
    EXPECT_TRUE(thumbnails.isHovering());
    clock.advance(60s);
    EXPECT_EQ(thumbnails.panel(), panel);
    hover(panel, false);
    clock.advance(3s);
    // Re-entering 3 s after leaving cancels the 3.5 s countdown.
    hover(panel, true); // back within the countdown
    clock.advance(10s);
    EXPECT_EQ(thumbnails.panel(), panel);
    hover(panel, false);
    // After the last leave, the panel stays until 3500 ms have passed, and no longer.
    clock.advance(3499ms);
    EXPECT_EQ(thumbnails.panel(), panel);
    clock.advance(1ms);
    EXPECT_EQ(thumbnails.panel(), nullptr);
}

TEST(PhotoThumbnail, ANewPhotoReplacesThePanelAndResetsTimerAndHover) {
    ManualClock clock;
    FloatingPhotoThumbnail thumbnails(clock);
    thumbnails.present(photo(false, true));
    QPointer<QWidget> first = thumbnails.panel();
    hover(first, true);
    clock.advance(5s);
    // The second arrives under the pointer: the first goes at once, and no
    // stale hover keeps the new one open for ever.
    thumbnails.present(photo(false, true));
    QWidget* second = thumbnails.panel();
    ASSERT_NE(second, first.data());
    // The replaced panel must be destroyed within 1 s, without waiting for its own timer.
    QTRY_VERIFY_WITH_TIMEOUT(!first, 1000);
    // The hover state belongs to the panel that was replaced and must not carry over to the new
    // one.
    EXPECT_FALSE(thumbnails.isHovering());
    clock.advance(6499ms);
    EXPECT_EQ(thumbnails.panel(), second);
    clock.advance(1ms);
    EXPECT_EQ(thumbnails.panel(), nullptr);

    // Closed under the pointer: the next panel still closes by itself.
    thumbnails.present(photo(false, true));
    hover(thumbnails.panel(), true);
    // The panel is closed while the pointer is over it, so no leave event is ever sent.
    QTest::mouseClick(thumbnails.panel()->findChild<QToolButton*>(QStringLiteral("thumbnailClose")), Qt::LeftButton);
    EXPECT_EQ(thumbnails.panel(), nullptr);
    EXPECT_FALSE(thumbnails.isHovering());
    thumbnails.present(photo(false, true));
    // The panel closes at the normal 6500 ms, which shows the hover from the closed panel was
    // cleared.
    clock.advance(6500ms);
    EXPECT_EQ(thumbnails.panel(), nullptr);
}

TEST(PhotoThumbnail, CopyAndShowInFolder) {
    ManualClock clock;
    QStringList revealed;
    int copies = 0;
    FloatingPhotoThumbnail thumbnails(clock, [&revealed](const QString& path) { revealed << path; });
    // The same thumbnails object is used for both photos, so the second present replaces the first
    // panel.
    for (const bool copied : {true, false}) {
        thumbnails.present(photo(false, copied, [&copies] { ++copies; }));
        QWidget* panel = thumbnails.panel();
        auto* status = panel->findChild<QLabel*>(QStringLiteral("thumbnailStatus"));
        const QString before = status->text();
        EXPECT_EQ(before, copied ? QStringLiteral("Ready to paste (Ctrl+V) or drag")
                                 : QStringLiteral("Drag thumbnail or click Copy"));
        QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("thumbnailCopy")), Qt::LeftButton);
        // The Copy button calls `copyAgain` in both cases. The status changes to "Copied again!"
        // only when the photo was already copied, and the panel stays open.
        EXPECT_EQ(status->text(), copied ? QStringLiteral("Copied again!") : before);
        EXPECT_EQ(thumbnails.panel(), panel);
    }
    // One copy was counted for each of the two photos.
    EXPECT_EQ(copies, 2);
    auto* reveal = thumbnails.panel()->findChild<QToolButton*>(QStringLiteral("thumbnailReveal"));
    EXPECT_EQ(reveal->text(), QStringLiteral("Show in Folder"));
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/tmp/Photo Stream/IMG_1.jpg")});
    // "Show in Folder" passes the photo's path to the reveal callback and closes the panel.
    EXPECT_EQ(thumbnails.panel(), nullptr);
}

struct PhotoDropHost {
    // `folder` is declared before `defaults`, so it already exists when its path is used here.
    // Photo drop starts switched off.
    PhotoDropHost() : defaults(folder.filePath(QStringLiteral("defaults.json"))) {
        defaults.setValue(PhotoDropPreferences::enabled, false);
        InstantPhotoDropService::Environment environment;
        environment.defaults = &defaults;
        environment.picturesFolder = [this] { return folder.filePath(QStringLiteral("Pictures")); };
        environment.openFolder = [this](const QString& path) { opened << path; };
        // The service is made only after the environment is filled in. Its folder-opening requests
        // are recorded in `opened`.
        service = std::make_unique<InstantPhotoDropService>(environment);
    }
    QTemporaryDir folder;
    UserDefaults defaults;
    QStringList opened;
    std::unique_ptr<InstantPhotoDropService> service;
};

TEST(PhotoDropPlaces, TheSettingsSectionDrivesTheService) {
    PhotoDropHost host;
    MirrorSettings pane(host.defaults, nullptr, MirrorSettings::Services{.photoDrop = host.service.get()});
    auto* view = pane.findChild<InstantPhotoDropSettingsView*>();
    ASSERT_NE(view, nullptr);
    auto* enabled = view->findChild<QCheckBox*>(QStringLiteral("photoDropEnabled"));
    ASSERT_NE(enabled, nullptr);
    EXPECT_FALSE(enabled->isChecked());
    enabled->setChecked(true);
    // Ticking the box must write "photodrop.enabled" and enable the service at once, with no
    // further step.
    EXPECT_EQ(host.defaults.boolValue(QStringLiteral("photodrop.enabled")), std::optional<bool>(true));
    EXPECT_TRUE(host.service->isEnabled());
}

TEST(PhotoDropPlaces, TheMorePanelsPhotoDropOpensTheFolder) {
    PhotoDropHost host;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    WindowRegistry registry;
    // The photo drop service is passed as the last argument to the maker. Without it, the command
    // is disabled, as the bare registry below shows.
    MirrorWindowControls::installMaker(registry, privacy, keymaps, nullptr, nullptr, nullptr, host.service.get());
    const auto window = registry.make<MirrorWindowController>(
        WindowRequest{.kind = WindowKind::mirror, .title = QStringLiteral("Pixel")});
    ASSERT_TRUE(window);
    auto* controls = window->findChild<MirrorWindowControls*>();
    ASSERT_NE(controls, nullptr);
    // The More panel must offer the command and open the service's photo stream folder.
    EXPECT_TRUE(controls->more().canPerform(WindowCommand::openPhotoStream));
    EXPECT_TRUE(controls->more().perform(WindowCommand::openPhotoStream));
    EXPECT_EQ(host.opened, QStringList{host.service->photoStreamDirectory()});

    // Without the service the button stays disabled.
    WindowRegistry bare;
    // This registry's maker is given no services at all.
    MirrorWindowControls::installMaker(bare, privacy, keymaps);
    const auto other = bare.make<MirrorWindowController>(
        WindowRequest{.kind = WindowKind::mirror, .title = QStringLiteral("Pixel")});
    EXPECT_FALSE(other->findChild<MirrorWindowControls*>()->more().canPerform(WindowCommand::openPhotoStream));
}

} // namespace
} // namespace veltrane::test
