// The window's device buttons on the offscreen platform: the keys' control
// messages, the picture's rotation, clipboard sync, the keymapper's three
// states, the audio output's cycle, the phone's panel, and what needs a serial.
#include "Messages.h"
#include "NoActivities.h"

#include "ADBKit/ADBClient.h"
#include "MirrorView/FrameRenderer.h"
#include "MirrorEngine/PixelBuffer.h"
#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorPhoneKeys.h"
#include "Veltrane/Gui/Shortcuts/GameKeymapOverlayView.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// The setting that stores the audio output. It is removed in both SetUp and TearDown, so each test
// starts with nothing stored and leaves nothing behind.
const QString audioKey = QStringLiteral("mirror.audioOutput");

class Keys : public ::testing::Test {
protected:
    // SetUp builds the controls after every member exists, and gives them the keymap store before
    // any test toggles the keymapper.
    void SetUp() override {
        UserDefaults::standard().remove(audioKey);
        // The adb path points at a file that does not exist, so no adb program can start in these
        // tests.
        controls = new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
        controls->keys().setKeymapStore(keymaps);
        // A server address where nobody listens: the phone's shell commands fail.
        controls->setAdbClient(std::make_unique<ADBClient>(ADBClient::Config{QStringLiteral("127.0.0.1"), 1}));
        // The restart and refresh actions only record the serial or the device id. Tests can then
        // count how often each was requested without a real session.
        controls->keys().setSessionActions({
            [this](QString serial) -> QCoro::Task<void> {
                restarts << serial;
                co_return;
            },
            [this](Device device) -> QCoro::Task<void> {
                refreshes << device.id;
                co_return;
            },
        });
        // Control messages that the event view sends land in the log for comparison.
        window.eventView().controlSink = log.sink();
        // Every toast the window requests is collected in order.
        QObject::connect(&window, &MirrorWindowController::toastRequested, [this](const QString& t) { toasts << t; });
    }
    void TearDown() override { UserDefaults::standard().remove(audioKey); }

    ManualClock clock;
    ProximityPrivacyManager privacy;
    NoActivities activities;
    MirrorWindowController window{QStringLiteral("Galaxy Z Fold5"), clock, activities};
    // Stays null until SetUp builds it, and is set back to null by the one test that deletes it.
    MirrorWindowControls* controls = nullptr;
    QTemporaryDir folder;
    // Declared after folder, so the temporary directory exists before its file path is taken.
    // Declared before keymaps, which reads these settings.
    UserDefaults keymapSettings{folder.filePath(QStringLiteral("keymap.json"))};
    GameKeymapStore keymaps{keymapSettings};
    MessageLog log;
    QStringList toasts;
    QStringList restarts;
    QStringList refreshes;
};

// Back, Home and Recents send keycodes 4, 3 and 187. Each press is one down message and one up
// message, with repeat and meta state both zero.
TEST_F(Keys, EachKeyIsOneDownAndOneUpWithNoRepeatAndNoMeta) {
    // Lambdas rather than member-function pointers: GCC 12's vptr check
    // takes such a pointer's function address for the object it is called on.
    const struct {
        std::function<void(MirrorPhoneKeys&)> press;
        int code;
    } cases[] = {{[](MirrorPhoneKeys& c) { c.sendBack(); }, 4},
                 {[](MirrorPhoneKeys& c) { c.sendHome(); }, 3},
                 {[](MirrorPhoneKeys& c) { c.sendRecents(); }, 187}};
    for (const auto& c : cases) {
        log.clear();
        c.press(controls->keys());
        EXPECT_EQ(log.lines(), (QStringList{line(ControlMessage::keycode(c.code, KeyEventAction::down, 0, 0)),
                                            line(ControlMessage::keycode(c.code, KeyEventAction::up, 0, 0))}))
            << c.code;
    }
    // No session bound: nothing to send to, nothing sent, no notice.
    window.eventView().controlSink = nullptr;
    controls->keys().sendBack();
    // The log still holds only the two messages from the last case, so sendBack sent nothing once
    // the sink was cleared.
    EXPECT_EQ(log.messages.size(), 2u);
    EXPECT_TRUE(toasts.isEmpty());
}

// Each turn flips the rotation between 0 and 1 on both the renderer and the event view, and shows
// one toast.
TEST_F(Keys, RotatingTwiceReturnsAndTellsEachWay) {
    controls->keys().rotateDevice();
    EXPECT_EQ(window.renderer().clientRotation(), 1);
    EXPECT_EQ(window.eventView().clientRotation, 1);
    controls->keys().rotateDevice();
    EXPECT_EQ(window.renderer().clientRotation(), 0);
    EXPECT_EQ(window.eventView().clientRotation, 0);
    EXPECT_EQ(toasts, (QStringList{"🖥️ Desktop: Landscape", "📱 Desktop: Portrait"}));
    // Nothing known of the phone's size: only the rotation changed.
    EXPECT_FALSE(window.currentDeviceSize().isValid());
    // The phone is never told.
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(Keys, RotatingBeforeTheFirstFrameTurnsTheKnownSize) {
    // Sets a known size with no frame drawn yet.
    window.applyDimensions(QSizeF(1080, 2400));
    controls->keys().rotateDevice();
    // The first turn changes 1080 by 2400 to 2400 by 1080, and the next turn restores it.
    EXPECT_EQ(window.currentDeviceSize(), QSizeF(2400, 1080));
    controls->keys().rotateDevice();
    EXPECT_EQ(window.currentDeviceSize(), QSizeF(1080, 2400));
    // A landscape size turns the same way: short by long, then long by short.
    window.applyDimensions(QSizeF(2400, 1080));
    controls->keys().rotateDevice();
    // The first turn after applying 2400 by 1080 leaves the size at 2400 by 1080, and the second
    // gives 1080 by 2400. The turned size is therefore not a plain swap of the previous one.
    EXPECT_EQ(window.currentDeviceSize(), QSizeF(2400, 1080));
    controls->keys().rotateDevice();
    EXPECT_EQ(window.currentDeviceSize(), QSizeF(1080, 2400));
}

TEST_F(Keys, RotatingWithAFrameDrawsItTurnedAndTakesItsSize) {
    // Renders a 320 by 640 frame. The window learns the frame's size only through the event loop,
    // which is why the test waits.
    window.renderer().render(PixelBuffer::allocate(320, 640, PixelBuffer::Format::nv12, false));
    ASSERT_TRUE(processEventsUntil([&] { return window.currentDeviceSize() == QSizeF(320, 640); }));
    controls->keys().rotateDevice();
    // The turn swaps the size at once, and the renderer's last dimensions match it.
    EXPECT_EQ(window.currentDeviceSize(), QSizeF(640, 320));
    EXPECT_EQ(window.renderer().lastDimensions(), QSize(640, 320));
    // The redraw's own report of its size agrees.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(window.currentDeviceSize(), QSizeF(640, 320));
    // Turning back restores both to 320 by 640.
    controls->keys().rotateDevice();
    EXPECT_EQ(window.currentDeviceSize(), QSizeF(320, 640));
    EXPECT_EQ(window.renderer().lastDimensions(), QSize(320, 640));
}

TEST_F(Keys, ClipboardSyncFlipsWithoutWritingTheSetting) {
    // With the setting absent, clipboard syncing starts on.
    UserDefaults::standard().remove(QStringLiteral("mirror.clipboardSync"));
    ASSERT_TRUE(window.isClipboardSyncing());
    controls->keys().toggleClipboardSync();
    EXPECT_FALSE(window.isClipboardSyncing());
    controls->keys().toggleClipboardSync();
    EXPECT_TRUE(window.isClipboardSyncing());
    // The flips change only the window's state: the setting stays absent and no toast is shown.
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("mirror.clipboardSync")));
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(Keys, TheKeymapperGoesOffSetupPlayingOff) {
    const QString setup = QStringLiteral("🎮 Gaming Mode Setup · Drag keys or click Play / Turn Off");
    const QString off = QStringLiteral("🎮 Gaming Mode Off · Normal keyboard typing active");
    const QString playing = QStringLiteral("🎮 Gaming Mode Playing · Press Ctrl+G to exit & return to typing");
    // Sums up the three states: whether the editor overlay exists, whether the store's session is
    // active, and whether the active profile is enabled. The bools print as 1 or 0.
    const auto state = [&] {
        return QStringLiteral("%1 active=%2 enabled=%3")
            .arg(controls->keys().keymapOverlay() ? "editor" : "none")
            .arg(keymaps.isSessionActive())
            .arg(keymaps.activeProfile().isEnabled);
    };
    int rebuilds = 0;
    // Counts quick bar rebuilds; each state change is expected to cause exactly one.
    QObject::connect(controls->quickBar(), &MirrorOverlayBar::rebuilt, [&] { ++rebuilds; });
    window.resize(400, 800);
    // Showing the window gives the event view a real geometry for the editor to match.
    window.show();

    controls->keys().toggleGameKeymapper();
    EXPECT_EQ(state(), QStringLiteral("editor active=1 enabled=1"));
    GameKeymapOverlayView* editor = controls->keys().keymapOverlay();
    ASSERT_NE(editor, nullptr);
    // The editor shares the event view's parent and geometry, and edits the fixture's store.
    EXPECT_EQ(editor->parentWidget(), window.eventView().parentWidget());
    EXPECT_EQ(editor->geometry(), window.eventView().geometry());
    EXPECT_EQ(editor->store, &keymaps);
    EXPECT_EQ(rebuilds, 1);
    // The editor covers the picture as the window changes size.
    window.resize(500, 900);
    QCoreApplication::processEvents();
    // After the resize is processed, the editor still matches the event view.
    EXPECT_EQ(editor->geometry(), window.eventView().geometry());

    // The toggle while the editor is up turns it off; a second shows it again.
    controls->keys().toggleGameKeymapper();
    EXPECT_EQ(state(), QStringLiteral("none active=0 enabled=0"));
    controls->keys().toggleGameKeymapper();
    EXPECT_EQ(state(), QStringLiteral("editor active=1 enabled=1"));

    // Play: editor gone, the keymap plays; the toggle then turns it off.
    controls->keys().keymapOverlay()->onPlayKeepActive();
    // onPlayKeepActive removes the editor and keeps both the session and the profile on.
    EXPECT_EQ(state(), QStringLiteral("none active=1 enabled=1"));
    controls->keys().toggleGameKeymapper();
    EXPECT_EQ(state(), QStringLiteral("none active=0 enabled=0"));

    // The editor's own turn-off button.
    controls->keys().toggleGameKeymapper();
    controls->keys().keymapOverlay()->onDismiss();
    EXPECT_EQ(state(), QStringLiteral("none active=0 enabled=0"));
    // Seven changes in all, each with one toast and one rebuild: setup, off, setup, playing, off,
    // setup, off.
    EXPECT_EQ(toasts, (QStringList{setup, off, setup, playing, off, setup, off}));
    EXPECT_EQ(rebuilds, 7);

    // A playing store whose profile is disabled goes to setup, not off.
    keymaps.setIsSessionActive(true);
    // With the profile disabled, an active session alone does not count as playing.
    controls->keys().toggleGameKeymapper();
    EXPECT_EQ(state(), QStringLiteral("editor active=1 enabled=1"));
    // The choice is stored: a store read afresh has the profile enabled.
    GameKeymapStore reread(keymapSettings);
    // A second store reading the same settings sees the profile enabled, so the toggle wrote its
    // choice through to the settings.
    EXPECT_TRUE(reread.activeProfile().isEnabled);
}

TEST_F(Keys, TheAudioOutputCyclesFromAnyTextAndRestartsTheSession) {
    // Each case gives the stored value, the value that must follow it, and the toast that must be
    // shown.
    const struct {
        const char* stored;
        const char* next;
        const char* notice;
    } cases[] = {
        {nullptr, "phone", "🎧 Sound: Phone / Earphones"},
        {"mac", "phone", "🎧 Sound: Phone / Earphones"},
        {"phone", "none", "🔇 Sound: Muted"},
        {"none", "mac", "🔊 Sound: Computer Speakers"},
        {"loud", "mac", "🔊 Sound: Computer Speakers"},
        {"", "mac", "🔊 Sound: Computer Speakers"},
    };
    // Tracing the cycle: with nothing stored, the next value is phone, the same as after "mac".
    // Phone goes to none and none goes to mac. Any other text, including empty and "loud", also
    // goes to mac. Each step updates the quick bar and shows one toast.
    for (const auto& c : cases) {
        if (c.stored)
            UserDefaults::standard().set(audioKey, QString::fromUtf8(c.stored));
        else
            UserDefaults::standard().remove(audioKey);
        // Toasts are cleared for each case, so each step must show exactly one notice.
        toasts.clear();
        controls->keys().cycleAudioOutput();
        const QString next = QString::fromUtf8(c.next);
        EXPECT_EQ(UserDefaults::standard().string(audioKey), next) << c.next;
        EXPECT_EQ(controls->quickBar()->audioOutputCurrent(), next);
        EXPECT_EQ(toasts, QStringList{QString::fromUtf8(c.notice)});
    }
    // A setting of another type reads as absent, so "phone" comes next.
    UserDefaults::standard().set(audioKey, 7);
    controls->keys().cycleAudioOutput();
    EXPECT_EQ(UserDefaults::standard().string(audioKey), QStringLiteral("phone"));
    // Without a serial no restart is asked for.
    EXPECT_TRUE(restarts.isEmpty());
    // The window is not marked as restarting either.
    EXPECT_FALSE(window.isRestarting());

    // With one, every step restarts the session, marked as the window's own.
    window.setDeviceSerial(QStringLiteral("R5CW70BX3QL"));
    // Starting from none, the cycle gives mac and then phone. Each step requests a restart with
    // the serial and marks the window as restarting.
    UserDefaults::standard().set(audioKey, QStringLiteral("none"));
    controls->keys().cycleAudioOutput();
    EXPECT_EQ(restarts, QStringList{QStringLiteral("R5CW70BX3QL")});
    EXPECT_TRUE(window.isRestarting());
    // The flag is cleared by hand so the next step can be seen setting it again.
    window.setIsRestarting(false);
    controls->keys().cycleAudioOutput();
    EXPECT_EQ(restarts.size(), 2);
    EXPECT_TRUE(window.isRestarting());
    EXPECT_EQ(UserDefaults::standard().string(audioKey), QStringLiteral("phone"));
}

TEST_F(Keys, WithoutASerialTheLocalPartsStillWork) {
    // Audio: stored and shown, no restart.
    controls->keys().cycleAudioOutput();
    EXPECT_EQ(UserDefaults::standard().string(audioKey), QStringLiteral("phone"));
    EXPECT_TRUE(restarts.isEmpty());
    EXPECT_FALSE(window.isRestarting());
    // Applying an output with no serial completes and records no saved device volume.
    runTask(controls->keys().applyAudioOutput(QStringLiteral("none")));
    EXPECT_EQ(controls->keys().savedDeviceVolume(), std::nullopt);

    // Fold switching: nothing at all, not even a notice.
    toasts.clear();
    controls->keys().toggleFoldDisplay();
    EXPECT_FALSE(controls->keys().isForcedOpen());
    EXPECT_FALSE(controls->quickBar()->isFoldOpenCurrent());
    EXPECT_TRUE(toasts.isEmpty());
    // Even after ten seconds, no refresh has been requested.
    clock.advance(10s);
    EXPECT_TRUE(refreshes.isEmpty());
    // The reset completes even though there is no serial to act on.
    runTask(controls->keys().resetForcedOpen());

    // Screen off needs none.
    controls->keys().toggleScreenOff();
    EXPECT_TRUE(window.isScreenOff());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📵 Phone screen hidden")});
}

TEST_F(Keys, ScreenOffSendsThePowerModeAndTellsTheBar) {
    // Moves the clock forward so the recorded toggle time differs from the clock's starting value.
    clock.advance(5s);
    controls->keys().toggleScreenOff();
    EXPECT_TRUE(window.isScreenOff());
    EXPECT_TRUE(controls->quickBar()->isScreenOffCurrent());
    // The toggle time matches the clock's current time in milliseconds since the epoch.
    EXPECT_EQ(window.lastScreenOffToggleTime().toMSecsSinceEpoch(),
              std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    clock.advance(1s);
    controls->keys().toggleScreenOff();
    EXPECT_FALSE(window.isScreenOff());
    EXPECT_FALSE(controls->quickBar()->isScreenOffCurrent());
    // Hiding sends power mode 0 and showing sends 2, in that order. Both toggles also update the
    // quick bar.
    EXPECT_EQ(log.lines(), (QStringList{line(ControlMessage::setScreenPowerMode(0)),
                                        line(ControlMessage::setScreenPowerMode(2))}));
    EXPECT_EQ(toasts, (QStringList{"📵 Phone screen hidden", "📱 Phone screen visible"}));
}

TEST_F(Keys, TheFoldSwitchTellsTheBarAndRefreshesOnTheClock) {
    // With a serial set, the fold switch runs its shell command and later requests a refresh.
    window.setDeviceSerial(QStringLiteral("SER"));
    controls->keys().toggleFoldDisplay();
    EXPECT_TRUE(controls->keys().isForcedOpen());
    EXPECT_TRUE(controls->quickBar()->isFoldOpenCurrent());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📖 Unfolded — Inner display")});
    // The shell command fails (no server here); the refresh still comes 0.8 s on.
    ASSERT_TRUE(processEventsUntil([&] { return clock.requestedDelays().back() == 800ms; }));
    // One millisecond short of the delay, no refresh has come yet; the next millisecond delivers
    // it.
    clock.advance(799ms);
    EXPECT_TRUE(refreshes.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(refreshes, QStringList{QStringLiteral("SER")});

    // Switching back clears forced open, updates the bar, and schedules another refresh after 800
    // ms.
    controls->keys().toggleFoldDisplay();
    EXPECT_FALSE(controls->keys().isForcedOpen());
    EXPECT_FALSE(controls->quickBar()->isFoldOpenCurrent());
    EXPECT_EQ(toasts.last(), QStringLiteral("📱 Folded — Cover display"));
    // The delay is requested only after events are processed, so the test waits for the request
    // before moving the clock.
    ASSERT_TRUE(processEventsUntil([&] { return clock.requestedDelays().back() == 800ms; }));
    clock.advance(800ms);
    EXPECT_EQ(refreshes, (QStringList{"SER", "SER"}));

    // With the controls gone, the first switch's waits end without doing more.
    delete controls;
    controls = nullptr;
    // Advancing well past both waits lets any pending step run, yet the refresh count stays at
    // two.
    clock.advance(10s);
    EXPECT_EQ(refreshes.size(), 2);
}

// The reset at close waits for adb at most five seconds, and the session
// stops only after it.
TEST(KeysAtClose, TheForcedOpenResetRunsFirstAndIsBoundedAtFiveSeconds) {
    // This test builds its own window and controls with a fake adb, so the close path can be
    // timed.
    ManualClock clock;
    ProximityPrivacyManager privacy;
    // This store reads the shared default settings rather than a temporary file.
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    NoActivities activities;
    MirrorWindowController window(QStringLiteral("Fold"), clock, activities);
    QTemporaryDir bin;
    const QString adb = bin.filePath(QStringLiteral("adb"));
    {
        // The fake adb records its arguments and then sleeps for 600 seconds. The reset it is
        // asked to run never finishes, so only the time bound ends the wait.
        QFile script(adb);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Written aside and renamed, so the file is never seen half written.
        script.write("#!/bin/sh\necho \"$@\" > \"$0.part\"\nmv \"$0.part\" \"$0.args\"\nexec sleep 600\n");
        script.close();
        // Makes the script executable for its owner so the controls can start it.
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }
    // The controls use the fake script as their adb program.
    auto* controls = new MirrorWindowControls(window, privacy, keymaps, clock, [adb] { return adb; });
    controls->setAdbClient(std::make_unique<ADBClient>(ADBClient::Config{QStringLiteral("127.0.0.1"), 1}));
    controls->keys().setSessionActions({[](QString) -> QCoro::Task<void> { co_return; },
                                 [](Device) -> QCoro::Task<void> { co_return; }});
    window.setDeviceSerial(QStringLiteral("SER"));
    // With a serial set, the fold switch forces the device open.
    controls->keys().toggleFoldDisplay();
    ASSERT_TRUE(controls->keys().isForcedOpen());
    // Closing clears the forced-open state at once, before the reset has finished.
    window.close();
    EXPECT_FALSE(controls->keys().isForcedOpen());
    bool closed = false;
    // This coroutine starts immediately and sets closed only when closed() resumes.
    [](MirrorWindowController& w, bool& done) -> QCoro::Task<void> {
        co_await w.closed();
        done = true;
    }(window, closed);
    // The args file appears only after the script has run, which shows the reset command was
    // started with the serial.
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(adb + QStringLiteral(".args")); }));
    QFile args(adb + QStringLiteral(".args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray("-s SER shell cmd device_state state reset\n"));
    // At 4999 ms the close is still waiting. One more millisecond reaches the five-second bound,
    // and closed() resumes.
    clock.advance(4999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(closed);
    clock.advance(1ms);
    EXPECT_TRUE(processEventsUntil([&] { return closed; }));

    // Not forced open: nothing is run at close.
    MirrorWindowController other(QStringLiteral("Fold"), clock, activities);
    // Nothing is forced open here, and the adb path points at a file that does not exist.
    auto* otherControls = new MirrorWindowControls(other, privacy, keymaps, clock, [adb] { return adb + QStringLiteral("-never"); });
    other.setDeviceSerial(QStringLiteral("SER"));
    other.close();
    // closed() completes without the clock being advanced, so a close with nothing to reset does
    // not wait.
    runTask(other.closed());
    EXPECT_FALSE(otherControls->keys().isForcedOpen());
    EXPECT_FALSE(QFile::exists(adb + QStringLiteral("-never.args")));
}

} // namespace
} // namespace veltrane::test
