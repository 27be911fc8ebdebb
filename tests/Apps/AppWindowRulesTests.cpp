// The app windows' rules on their own: display texts and ids, the freeform
// settings' undo commands, density steps, keys, captures and geometry.
#include "Veltrane/Core/Apps/AppWindowCaptures.h"
#include "Veltrane/Core/Apps/AppWindowGeometry.h"
#include "Veltrane/Core/Apps/AppWindowKeys.h"
#include "Veltrane/Core/Apps/AppWindowZoom.h"
#include "Veltrane/Core/Apps/DesktopModeDetector.h"
#include "Veltrane/Core/Apps/FreeformActivator.h"
#include "Veltrane/Core/Apps/FusionActivator.h"
#include "Veltrane/Core/Apps/FusionLauncher.h"
#include "Veltrane/Core/Apps/FusionWindowPlanner.h"
#include "Veltrane/Core/Mirror/MirrorCaptures.h"
#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include "SharedModels/Device.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrane {
namespace {

using test::runTask;

// Worked cases: each side is rounded half up (1600.5 → 1601, 899.5 → 900, 1600.4 → 1600) and
// raised to at least 720. Density is raised to at least 160. Sides cap at 8192 and density at
// 1280. A NaN or negative side, a negative density, or an infinite side falls back to the minimum
// (720 and 160); infinity is not capped to 8192.
TEST(FusionDisplayText, RoundsRaisesAndClampsSizeAndDensity) {
    struct Case {
        QSizeF size;
        int dpi;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{500, 300}, 100, "720x720/160"},
        {{1600, 900}, 320, "1600x900/320"},
        {{1600.5, 900}, 320, "1601x900/320"},
        {{1600.4, 899.5}, 320, "1600x900/320"},
        {{2560, 1440}, 540, "2560x1440/540"},
        {{1e12, 1e12}, 100000, "8192x8192/1280"},
        {{nan, -5}, -1, "720x720/160"},
        {{std::numeric_limits<double>::infinity(), 1080}, 400, "720x1080/400"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FusionLauncher::displayText(c.size, c.dpi), QString::fromLatin1(c.text)) << c.text;
}

// Each of \r\n, \r and \n ends a line, and blank lines add nothing. Only a line's first
// "Display{#" counts, and digits must follow it directly, so "#x" or "# 5" give nothing. An id too
// long to parse is dropped. Leading whitespace does not matter.
TEST(FusionDisplayIds, TakesTheDigitsAfterTheFirstMarkerOfEachLine) {
    struct Case {
        const char* output;
        QSet<qint64> ids;
    };
    const Case cases[] = {
        {"mDisplay=Display{#12 state=ON size=1080x2340 ROTATION_0}", {12}},
        {"Display{#3 a} Display{#4 b}", {3}},
        {"Display{#x 5}", {}},
        {"Display{# 5}", {}},
        {"no marker 7", {}},
        {"Display{#0 ON}\r\nDisplay{#2 ON}\rDisplay{#9 OFF}\n\n", {0, 2, 9}},
        {"Display{#99999999999999999999 too long}", {}},
        {"  \t Display{#5}", {5}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FusionLauncher::parseDisplayIds(QString::fromLatin1(c.output)), c.ids) << c.output;
}

// Ids that disappear are ignored: from {0, 1, 5} to {0, 1, 3} the new display is 3. With several
// new ids the largest wins (9 over 7). No new id gives nullopt.
TEST(FusionDisplayIds, TheNewDisplayIsTheLargestIdNotSeenBefore) {
    EXPECT_EQ(FusionLauncher::newDisplayId({0, 2}, {0, 2, 7, 9}), 9);
    EXPECT_EQ(FusionLauncher::newDisplayId({0, 1}, {0, 1, 2}), 2);
    EXPECT_EQ(FusionLauncher::newDisplayId({0, 1, 5}, {0, 1, 3}), 3);
    EXPECT_EQ(FusionLauncher::newDisplayId({0, 1}, {0, 1}), std::nullopt);
    EXPECT_EQ(FusionLauncher::newDisplayId({0, 1, 2}, {0}), std::nullopt);
}

// The options target display 0 with maxSize 0 while also naming the new display's text, and
// validate() accepts this combination.
TEST(FusionSessionOptions, AskForANewDisplayWithTheTableSettings) {
    const ScrcpyOptions options = FusionLauncher::sessionOptions(QStringLiteral("1600x900/320"), false, true);
    EXPECT_EQ(options.videoBitRate, 4'000'000);
    EXPECT_EQ(options.maxFps, 60);
    EXPECT_EQ(options.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(options.audioCodec, QStringLiteral("raw"));
    EXPECT_TRUE(options.audioEnabled);
    EXPECT_TRUE(options.controlEnabled);
    EXPECT_EQ(options.maxSize, 0);
    EXPECT_EQ(options.displayId, 0);
    EXPECT_EQ(options.newDisplay, QStringLiteral("1600x900/320"));
    EXPECT_FALSE(options.vdSystemDecorations);
    EXPECT_FALSE(options.stayAwake);
    EXPECT_EQ(options.videoSource, QStringLiteral("display"));
    EXPECT_NO_THROW(options.validate());
    // The first flag sets vdSystemDecorations. It is true here and false in the call above.
    EXPECT_TRUE(FusionLauncher::sessionOptions(QStringLiteral("720x720/160"), true, false).vdSystemDecorations);
}

// "null" and the empty string both delete the setting. Any other value is put between single
// quotes, and each embedded quote becomes '\'' so the value reaches the setting literally. For
// example, "it's" becomes 'it'\''s', and ";" or "$(...)" are never run by the shell.
TEST(FreeformRestoreCommand, PutsBackQuotedOrDeletes) {
    struct Case {
        const char* original;
        const char* command;
    };
    const Case cases[] = {
        {"null", "settings delete global enable_taskbar"},
        {"", "settings delete global enable_taskbar"},
        {"0", "settings put global enable_taskbar '0'"},
        {"1", "settings put global enable_taskbar '1'"},
        {"a b", "settings put global enable_taskbar 'a b'"},
        {"x;reboot", "settings put global enable_taskbar 'x;reboot'"},
        {"it's", "settings put global enable_taskbar 'it'\\''s'"},
        {"$(id)", "settings put global enable_taskbar '$(id)'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FreeformActivator::restoreCommand(QStringLiteral("enable_taskbar"), QString::fromUtf8(c.original)),
                  QString::fromUtf8(c.command))
            << c.original;
}

// Surrounding whitespace is trimmed and a leading + or - sign is kept. Anything else gives 0:
// empty text, letters, hex, an inner space, or a number too large for qint64.
TEST(FreeformSDK, ReadsADecimalNumberOrZero) {
    struct Case {
        const char* output;
        qint64 sdk;
    };
    const Case cases[] = {{"34\n", 34},     {"  33\r\n", 33}, {"+35", 35}, {"-1", -1},
                          {"", 0},          {"abc", 0},       {"34abc", 0}, {"12345678901234567890", 0},
                          {"3 4", 0},       {"0x22", 0}};
    for (const Case& c : cases) EXPECT_EQ(FreeformActivator::parseSDK(QString::fromLatin1(c.output)), c.sdk) << c.output;
}

// settingKeys returns the four keys in this fixed order, and ledgerKey prefixes a key with
// "global.".
TEST(FreeformSettings, TheFourKeysInOrder) {
    EXPECT_EQ(FreeformActivator::settingKeys(),
              (QStringList{"enable_freeform_support", "force_resizable_activities", "enable_taskbar",
                           "dex_labs_force_app_resize"}));
    EXPECT_EQ(FreeformActivator::ledgerKey(QStringLiteral("enable_taskbar")), QStringLiteral("global.enable_taskbar"));
}

// The steps implied by these cases are 160, 200, 240, 280, 320, 360, 400, 480 and 540. stepIndex
// takes the largest step at or below dpi, or 0 below 160. Zooming moves one index from there. For
// example, 300 sits at index 3 (280), so zooming in gives 320 and out gives 240. Out from 100
// gives 160, so zooming out can raise the density. Both ends hold: in at 540 stays 540, out at 160
// stays 160.
TEST(AppWindowZoom, StepsUpAndDownTheLadder) {
    struct Case {
        int dpi;
        int index;
        int in;
        int out;
    };
    const Case cases[] = {
        {100, 0, 200, 160}, {160, 0, 200, 160}, {199, 0, 200, 160}, {200, 1, 240, 160}, {300, 3, 320, 240},
        {320, 4, 360, 280}, {360, 5, 400, 320}, {480, 7, 540, 400}, {540, 8, 540, 480}, {900, 8, 540, 480},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppWindowZoom::stepIndex(c.dpi), c.index) << c.dpi;
        EXPECT_EQ(AppWindowZoom::zoomedIn(c.dpi), c.in) << c.dpi;
        EXPECT_EQ(AppWindowZoom::zoomedOut(c.dpi), c.out) << c.dpi;
    }
    // Only "desktop" gets 400. Every app package tried gets 320.
    EXPECT_EQ(AppWindowZoom::defaultDensity(QStringLiteral("desktop")), 400);
    EXPECT_EQ(AppWindowZoom::defaultDensity(QStringLiteral("com.example.chat")), 320);
    // Percentages are relative to 320: 240 → 75 and 400 → 125. 360 gives 112, so the fraction is
    // dropped.
    EXPECT_EQ(AppWindowZoom::percentage(240), 75);
    EXPECT_EQ(AppWindowZoom::percentage(360), 112);
    EXPECT_EQ(AppWindowZoom::percentage(400), 125);
    EXPECT_TRUE(AppWindowZoom::isDeXLabel(QStringLiteral("Samsung DeX \u2014 SM-F946B")));
    EXPECT_TRUE(AppWindowZoom::isDeXLabel(QStringLiteral("Desktop")));
    // A label only containing "Desktop" is not matched, and "Desktop" must match exactly: a
    // trailing space fails.
    EXPECT_FALSE(AppWindowZoom::isDeXLabel(QStringLiteral("Android Desktop \u2014 Pixel")));
    EXPECT_FALSE(AppWindowZoom::isDeXLabel(QStringLiteral("Desktop ")));
}

TEST(AppWindowZoom, APinchStepsOnceItsSumReachesAQuarter) {
    AppWindowZoom::Pinch pinch;
    // 0.1 + 0.1 + 0.05 reaches 0.25, so the third add steps 320 in to 360 and resets the sum. A
    // single -0.3 steps out, 320 → 280.
    EXPECT_EQ(pinch.add(0.1, 320), std::nullopt);
    EXPECT_EQ(pinch.add(0.1, 320), std::nullopt);
    EXPECT_EQ(pinch.add(0.05, 320), 360);
    EXPECT_EQ(pinch.sum(), 0);
    EXPECT_EQ(pinch.add(-0.3, 320), 280);
    // At the top the step keeps the density, and the sum still starts over.
    EXPECT_EQ(pinch.add(0.5, 540), 540);
    EXPECT_EQ(pinch.sum(), 0);
    EXPECT_EQ(pinch.add(-0.25, 160), 160);
    // NaN is ignored: it returns nullopt and leaves the sum at 0.
    EXPECT_EQ(pinch.add(std::numeric_limits<double>::quiet_NaN(), 320), std::nullopt);
    EXPECT_EQ(pinch.sum(), 0);
}

// Only the type, the flags and the unmodified characters are set. These are all that
// AppWindowKeys::shortcut is given here.
KeyEvent key(const char* characters, quint64 flags) {
    KeyEvent event;
    event.type = KeyEvent::keyDown;
    event.modifierFlags = flags;
    event.charactersIgnoringModifiers = QString::fromLatin1(characters);
    return event;
}

// Command alone picks the shortcut. Shift is allowed only where the shifted character is the key
// itself (+, _), and caps lock is ignored. Adding option or control, or leaving out command, gives
// nothing. Command+Shift+S gives nothing either.
TEST(AppWindowKeys, CtrlAloneWithTheKeysCharactersPicksTheShortcut) {
    using AppWindowKeys::Shortcut;
    using namespace ModifierFlag;
    struct Case {
        const char* characters;
        quint64 flags;
        std::optional<Shortcut> shortcut;
    };
    const Case cases[] = {
        {"=", command, Shortcut::zoomIn},
        {"+", command | shift, Shortcut::zoomIn},
        {"-", command, Shortcut::zoomOut},
        {"_", command | shift, Shortcut::zoomOut},
        {"0", command, Shortcut::zoomReset},
        {"S", command, Shortcut::screenshot},
        {"s", command | capsLock, Shortcut::screenshot},
        {"S", command | shift, std::nullopt},
        {"R", command, Shortcut::record},
        {"P", command, Shortcut::pin},
        {"=", command | option, std::nullopt},
        {"=", command | control, std::nullopt},
        {"=", 0, std::nullopt},
        {"=", control, std::nullopt},
        {"X", command, std::nullopt},
        {"", command, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppWindowKeys::shortcut(key(c.characters, c.flags)), c.shortcut) << c.characters << " " << c.flags;
}

// Back, home, recents, hide screen, unlock and switch language need the window's display and give
// nullopt without one. Notifications and quick settings ignore the display. Pin, pop-out and stay
// awake never produce a phone command.
TEST(AppWindowKeys, PhoneKeysGoToTheWindowsDisplayOrNowhere) {
    struct Case {
        BuiltinHotkey hotkey;
        std::optional<qint64> display;
        std::optional<QStringList> words;
    };
    const Case cases[] = {
        {BuiltinHotkey::back, 7, QStringList{"input", "-d", "7", "keyevent", "4"}},
        {BuiltinHotkey::home, 2, QStringList{"input", "-d", "2", "keyevent", "3"}},
        {BuiltinHotkey::recents, 2, QStringList{"input", "-d", "2", "keyevent", "187"}},
        {BuiltinHotkey::hideScreen, 2, QStringList{"input", "-d", "2", "keyevent", "26"}},
        {BuiltinHotkey::unlock, 2, QStringList{"input", "-d", "2", "keyevent", "82"}},
        {BuiltinHotkey::switchLanguage, 3, QStringList{"input", "-d", "3", "keycombination", "113", "62"}},
        {BuiltinHotkey::back, std::nullopt, std::nullopt},
        {BuiltinHotkey::home, std::nullopt, std::nullopt},
        {BuiltinHotkey::notifications, std::nullopt, QStringList{"cmd", "statusbar", "expand-notifications"}},
        {BuiltinHotkey::quickSettings, 4, QStringList{"cmd", "statusbar", "expand-settings"}},
        {BuiltinHotkey::pin, 4, std::nullopt},
        {BuiltinHotkey::popOut, 4, std::nullopt},
        {BuiltinHotkey::stayAwake, 4, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AppWindowKeys::phoneCommand(c.hotkey, c.display), c.words) << int(c.hotkey);
    // densityCommand puts the density first and the display after -d.
    EXPECT_EQ(AppWindowKeys::densityCommand(360, 5), (QStringList{"wm", "density", "360", "-d", "5"}));
}

TEST(AppWindowCaptures, TheLabelNamesOneFolderInsideSarnolt) {
    struct Case {
        const char* label;
        const char* folder;
    };
    // Each "/" becomes "_". "..", "." and the empty label fall back to "App", so a label never
    // climbs out of the captures folder.
    const Case cases[] = {{"Chat", "Chat"},         {"../../x", ".._.._x"}, {"..", "App"},
                          {".", "App"},             {"", "App"},            {"a/b", "a_b"},
                          {"Samsung DeX \u2014 SM-F946B", "Samsung DeX \u2014 SM-F946B"}};
    for (const Case& c : cases)
        EXPECT_EQ(AppWindowCaptures::folderName(QString::fromUtf8(c.label)), QString::fromUtf8(c.folder)) << c.label;

    // The test's home is a private folder of its own.
    const QString pictures = AppWindowCaptures::pictureRoot(QStringLiteral("../../x"));
    const QString movies = AppWindowCaptures::movieRoot(QString());
    EXPECT_TRUE(pictures.endsWith(QStringLiteral("/Sarnolt/.._.._x"))) << pictures.toStdString();
    EXPECT_TRUE(movies.endsWith(QStringLiteral("/Sarnolt/App"))) << movies.toStdString();
    EXPECT_TRUE(QDir(pictures).exists());
    EXPECT_TRUE(QDir(movies).exists());
    QDir(pictures).removeRecursively();
    QDir(movies).removeRecursively();
}

TEST(AppWindowCaptures, CapturesOfOneSecondTakeNumberedNames) {
    QTemporaryDir folder;
    const QString stamp = MirrorCaptures::timeStamp(QDateTime(QDate(2026, 12, 11), QTime(18, 30, 5), QTimeZone::utc()));
    // The stamp is in UTC with dashes in place of the time's colons, ending in Z.
    EXPECT_EQ(stamp, QStringLiteral("2026-12-11T18-30-05Z"));
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const QString path = MirrorCaptures::uniqueFile(folder.path(), QStringLiteral("Screenshot-"), stamp,
                                                        QStringLiteral(".png"));
        // Each file is created before the next call, so uniqueFile sees it taken and adds -2, then
        // -3.
        QFile(path).open(QIODevice::WriteOnly);
        names << QFileInfo(path).fileName();
    }
    EXPECT_EQ(names, (QStringList{"Screenshot-2026-12-11T18-30-05Z.png", "Screenshot-2026-12-11T18-30-05Z-2.png",
                                  "Screenshot-2026-12-11T18-30-05Z-3.png"}));
}

TEST(AppWindowGeometry, TheFirstFrameTakesEightyFivePercentCentred) {
    const QRectF screen(0, 0, 1440, 900);
    const QRectF landscape = AppWindowGeometry::initialFrame(QSizeF(2560, 1440), screen);
    // The longer side of the picture takes 85% of the area's width: 1440 × 0.85 = 1224. The
    // shorter side keeps the aspect ratio: 1224 × 1440 / 2560 = 688.5.
    EXPECT_DOUBLE_EQ(landscape.width(), 1224);
    EXPECT_DOUBLE_EQ(landscape.height(), 688.5);
    EXPECT_EQ(landscape.center(), screen.center());
    // A portrait picture on a landscape screen is taller than the area.
    const QRectF portrait = AppWindowGeometry::initialFrame(QSizeF(1080, 1920), screen);
    // The portrait picture's long side is also 1224, which is taller than the 900 px area. No
    // clamp is applied to the first frame.
    EXPECT_DOUBLE_EQ(portrait.height(), 1224);
    EXPECT_GT(portrait.height(), screen.height());
    EXPECT_EQ(portrait.center(), screen.center());
    // An area that does not start at the origin (a panel at the top).
    const QRectF below(0, 28, 1440, 872);
    EXPECT_EQ(AppWindowGeometry::initialFrame(QSizeF(1600, 900), below).center(), below.center());
}

TEST(AppWindowGeometry, ATurnKeepsTheLongerSideAndStaysOnScreen) {
    const QRectF screen(0, 0, 1440, 900);
    const QRectF window(108, 106, 1224, 688.5);
    const QRectF turned = AppWindowGeometry::rotatedFrame(window, QSizeF(1440, 2560), screen);
    // The 1224 × 688.5 window swaps to 688.5 × 1224 and keeps its centre's x.
    EXPECT_DOUBLE_EQ(turned.height(), 1224);
    EXPECT_DOUBLE_EQ(turned.width(), 688.5);
    EXPECT_DOUBLE_EQ(turned.center().x(), window.center().x());
    // Taller than the screen: held at its top edge.
    EXPECT_DOUBLE_EQ(turned.top(), 0);
    // Near the right edge: pushed back inside.
    const QRectF right = AppWindowGeometry::rotatedFrame(QRectF(1200, 100, 400, 225), QSizeF(900, 1600), screen);
    // Near the right edge the turned frame is shifted left until its right edge meets 1440.
    EXPECT_DOUBLE_EQ(right.right(), 1440);
    // Without a screen only the centre is kept.
    const QRectF free = AppWindowGeometry::rotatedFrame(QRectF(1200, 100, 400, 225), QSizeF(900, 1600), std::nullopt);
    EXPECT_EQ(free.center(), QRectF(1200, 100, 400, 225).center());
    // A square counts as landscape: width ≥ height.
    EXPECT_TRUE(AppWindowGeometry::isLandscape(QSizeF(100, 100)));
    EXPECT_FALSE(AppWindowGeometry::isLandscape(QSizeF(99, 100)));
}

TEST(DesktopMode, SamsungIsDeXOthersNeedSDK34) {
    struct Case {
        const char* maker;
        qint64 sdk;
        DesktopMode mode;
    };
    // The maker in the first three cases matches regardless of case and SDK, even SDK 0. Any other
    // maker, including an empty one, gets freeform at SDK 34 or above and is unsupported below.
    const Case cases[] = {{"samsung", 30, DesktopMode::samsungDeX}, {"SAMSUNG", 34, DesktopMode::samsungDeX},
                          {"Samsung", 0, DesktopMode::samsungDeX},  {"Google", 33, DesktopMode::unsupported},
                          {"Google", 34, DesktopMode::androidFreeform}, {"", 35, DesktopMode::androidFreeform}};
    DesktopModeDetector detector{ADBClient(ADBClient::Config::local())};
    for (const Case& c : cases) {
        Device device;
        device.manufacturer = QString::fromLatin1(c.maker);
        device.androidSDK = c.sdk;
        EXPECT_EQ(runTask(detector.detect(device)), c.mode) << c.maker << " " << c.sdk;
    }
}

TEST(DesktopMode, ThePlannedOperationsSayWhatIsMissing) {
    FusionActivator activator{ADBClient(ADBClient::Config::local())};
    FusionWindowPlanner planner;
    // Runs a task expected to throw an unimplemented error and returns its message. A task that
    // does not throw returns "no error", so the comparison fails with a readable value.
    const auto message = [](auto task) -> QString {
        try {
            runTask(std::move(task));
        } catch (const SarnoltError& error) {
            EXPECT_EQ(error.kind(), SarnoltError::Kind::unimplemented);
            return error.message();
        }
        return QStringLiteral("no error");
    };
    EXPECT_EQ(message(activator.activateDeX(QStringLiteral("s"))),
              QStringLiteral("FusionActivator.activateDeX \u2014 M4 sends DeX intent, waits for secondary display"));
    EXPECT_EQ(message(activator.activateFreeform(QStringLiteral("s"))),
              QStringLiteral("FusionActivator.activateFreeform \u2014 M4"));
    EXPECT_EQ(message(activator.deactivate(QStringLiteral("s"))),
              QStringLiteral("FusionActivator.deactivate \u2014 M4 restores original settings"));
    EXPECT_EQ(message(planner.plan({QStringLiteral("a")}, DesktopMode::androidFreeform)),
              QStringLiteral("FusionWindowPlanner.plan \u2014 M4: per-app virtual display + frame layout"));
}

} // namespace
} // namespace veltrane
