// Game input end to end: a pad (SDL's virtual joystick, read through the
// program's SDL source) playing the keymap into a real mirror session on the
// emulated phone, and a media key on a private session bus reaching the
// phone through the adb executable.
#include "MirrorEngine/MirrorSession.h"
#include "MirrorPhoneFixture.h"
#include "ScrcpyClient/ControlMessage.h"
#include "ScrcpyClient/MirrorOptions.h"
#include "GameInput/GameInputDoubles.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/VirtualPad.h"
#include "Veltrane/Core/Media/linux/MprisRemoteCommandCenter.h"
#include "Veltrane/Core/GameInput/GameControllerBridge.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/GameInput/linux/SdlControllerSource.h"
#include "Veltrane/Core/Media/MediaRemoteBridge.h"

#include "SharedModels/UserDefaults.h"

#include <QApplication>
#include <QDBusPendingCall>
#include <QTemporaryDir>

#include <SDL.h>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Drives two game-input paths end to end against the emulated phone and checks what the phone
// itself recorded. In the first test, a virtual SDL pad feeds a GameControllerBridge, which turns
// stick and button moves into touch messages for a running MirrorSession. The second test makes a
// method call on a private D-Bus to reach a MediaRemoteBridge, which runs a key event on the
// phone. The fixture reads the server's decoded control log back as "touch ..." lines, and sendTo
// forwards one message while swallowing any send failure.
QCoro::Task<void> sendTo(std::shared_ptr<ControlSocketWriter> writer, ControlMessage message) {
    try {
        co_await writer->send(std::move(message));
    } catch (...) {
    }
}

class GameInputEndToEnd : public MirrorPhoneFixture {
protected:
    // The defaults file sits in a per-test temporary directory, so keymap settings never leak
    // between tests.
    void SetUp() override {
        MirrorPhoneFixture::SetUp();
        defaults_ = std::make_unique<UserDefaults>(settings_.filePath(QStringLiteral("defaults.json")));
    }
    // Defaults are released before the fixture shuts the phone down.
    void TearDown() override {
        defaults_.reset();
        MirrorPhoneFixture::TearDown();
    }

    // The touches the phone's mirror server decoded, in order.
    QStringList touches(const QString& scid) const {
        // If the session id has no run, the list stays empty, so polling simply keeps waiting
        // instead of failing.
        QStringList list;
        if (auto run = mirror->run(scid))
            for (const QString& line : run->control)
                if (line.startsWith(QLatin1String("touch "))) list << line;
        return list;
    }
    // Counts are cumulative across the test, so each wait passes the running total it needs, not
    // just the new touches.
    bool touchesReach(const QString& scid, int count) {
        return processEventsUntil([&] { return touches(scid).size() >= count; }, 10s);
    }

    QTemporaryDir settings_;
    std::unique_ptr<UserDefaults> defaults_;
};

TEST_F(GameInputEndToEnd, APadsStickPlaysTheKeymapOnThePhone) {
    MirrorSession session([](const PixelBuffer&, MediaTime) {});
    auto launcher = std::make_shared<ScrcpyServerLauncher>(client(), serial, resources());
    ScrcpyOptions options = mirrorOptions();
    options.maxSize = 640;
    options.audioEnabled = false;
    // Audio is off and the size is capped so the session only has to carry video and control.
    runTask(session.start(launcher, options));
    const QString scid = launcher->sessionId();
    ASSERT_NE(session.control(), nullptr);
    const auto size = session.dimensions();

    auto window = std::make_shared<RecordingMirrorWindow>(serial, QSizeF(size.width, size.height));
    // The window's sink starts a send for each message without awaiting it, so ordering is checked
    // only through the phone's log.
    window->customSink = [&session](const ControlMessage& message) { sendTo(session.control(), message); };
    window->showWindow();
    ListedMirrorWindows windows;
    windows.windows = {window};
    GameKeymapStore store(*defaults_);
    store.setIsEnabled(true);

    // The bridge reads the pad through SDL and resolves its target through the listed windows and
    // the enabled keymap store.
    GameControllerBridge bridge(std::make_unique<SdlControllerSource>(), windows, store);
    bridge.startMonitoring();
    VirtualPad pad;
    ASSERT_TRUE(pad.isAttached()) << SDL_GetError();
    ASSERT_TRUE(processEventsUntil([&] { return bridge.hasConnectedController(); }, 10s));
    EXPECT_FALSE(bridge.connectedControllerName().value_or(QString()).isEmpty());

    // The expected point is 15% across and 75% down, truncated; for example, a width of 288 gives
    // x = 43.
    const qint32 x = static_cast<qint32>(size.width * 0.15), y = static_cast<qint32>(size.height * 0.75);
    const QString at = QStringLiteral("pointer=101 x=%1 y=%2 screen=%3x%4").arg(x).arg(y).arg(size.width).arg(size.height);
    // Half-left on the left stick presses and, when it returns to 0, releases pointer 101 at that
    // point.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -0.5);
    ASSERT_TRUE(touchesReach(scid, 1));
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    ASSERT_TRUE(touchesReach(scid, 2));
    EXPECT_TRUE(touches(scid).at(0).startsWith("touch action=down " + at)) << touches(scid).at(0).toStdString();
    EXPECT_TRUE(touches(scid).at(1).startsWith("touch action=up " + at)) << touches(scid).at(1).toStdString();

    // At the threshold and pushed down: nothing; the A button after them is the next touch.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -0.35);
    // The polling here only runs the event loop so the bridge sees the axis; pressed state must
    // stay empty.
    ASSERT_TRUE(processEventsUntil([&] { return bridge.activeLeftPressed().isEmpty(); }, 1s));
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    // Pushing down at 0.9 also produces no touch, so the A button's press becomes the third touch,
    // on pointer 103.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0.9);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_TRUE(touchesReach(scid, 3));
    EXPECT_TRUE(touches(scid).at(2).startsWith("touch action=down pointer=103 ")) << touches(scid).at(2).toStdString();
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    ASSERT_TRUE(touchesReach(scid, 4));
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);

    // The pad goes while the stick holds left: the finger is lifted.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -1);
    ASSERT_TRUE(touchesReach(scid, 5));
    EXPECT_TRUE(touches(scid).at(4).startsWith("touch action=down " + at));
    // Detaching while held full left must still emit the matching up.
    pad.detach();
    ASSERT_TRUE(touchesReach(scid, 6));
    EXPECT_TRUE(touches(scid).at(5).startsWith("touch action=up " + at)) << touches(scid).at(5).toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return !bridge.hasConnectedController(); }, 10s));
    // Exactly six touches means neither the threshold move nor the down push slipped a touch in
    // later.
    EXPECT_EQ(touches(scid).size(), 6);

    runTask(session.stop());
}

TEST_F(GameInputEndToEnd, AMediaKeyOnTheBusReachesThePhone) {
    PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    ListedMirrorWindows windows;
    // The bridge registers the MPRIS service on its own "player" connection, and a separate
    // "remote" connection calls it like a desktop media key would.
    MediaRemoteBridge bridge(*defaults_, windows, std::make_unique<MprisRemoteCommandCenter>(bus.connect("player")));
    ASSERT_TRUE(bridge.isRegistered());
    QDBusConnection remote = bus.connect("remote");
    const auto press = [&](const QString& method) {
        QDBusPendingCall call = remote.asyncCall(QDBusMessage::createMethodCall(
            MprisRemoteCommandCenter::serviceName, MprisRemoteCommandCenter::objectPath,
            QStringLiteral("org.mpris.MediaPlayer2.Player"), method));
        // True only if the call returned without a D-Bus error within ten seconds.
        return processEventsUntil([&] { return call.isFinished(); }, 10s) && !call.isError();
    };
    QList<int> sent;
    // Only keys that report status 0 count as sent.
    QObject::connect(&bridge, &MediaRemoteBridge::keySent, [&](int code, const QString&, int status) {
        if (status == 0) sent << code;
    });

    // No phone: no adb run.
    phone->clearLog();
    // The log is cleared first, so the single keyevent expected at the end also proves this press
    // with no window ran nothing.
    ASSERT_TRUE(press(QStringLiteral("PlayPause")));
    // The phone of the key mirror window.
    auto window = std::make_shared<RecordingMirrorWindow>(serial);
    window->showWindow();
    // The bridge picks its phone from the active mirror window, so this window must be activated.
    QApplication::setActiveWindow(window->window());
    windows.windows = {window};
    ASSERT_TRUE(press(QStringLiteral("PlayPause")));
    // The wait is longer here because the key goes out through a separate adb process.
    ASSERT_TRUE(processEventsUntil([&] { return !sent.isEmpty(); }, 30s));
    EXPECT_EQ(sent, QList<int>{85});
    QStringList keys;
    for (const QString& command : phone->shellCommands())
        if (command.contains(QLatin1String("keyevent"))) keys << command;
    // PlayPause should produce exactly one shell command carrying key code 85.
    EXPECT_EQ(keys, QStringList{"input keyevent 85"});
}

} // namespace
} // namespace veltrane::test
