/*
 * Tests that a GameControllerBridge turns scripted controller events (stick, direction pad,
 * triggers, buttons, connect and disconnect) into touch-down and touch-up messages on recording
 * mirror windows. The fixture hands the scripted source to the bridge but keeps a raw pointer so
 * tests can emit its signals. It lists one visible window, enables the keymap store, starts
 * monitoring and connects pad 1. Each test emits signals and compares the recorded messages with
 * touchBytes built from a binding's normalized position scaled by the window size, plus its
 * pointer id.
 */
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "GameInputDoubles.h"
#include "Shortcuts/ShortcutSettings.h"
#include "Veltrane/Core/GameInput/GameControllerBridge.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;
using Input = ControllerSource::Input;

namespace {

class GameControllerBridgeTest : public ShortcutSettingsTest {
protected:
    // Setup order matters: the store is enabled and monitoring started before pad 1 connects, so
    // every test begins with a live pad and a playing keymap.
    void SetUp() override {
        auto source = std::make_unique<ScriptedControllerSource>();
        // Taken before the move because the bridge owns the source afterwards; pad_ stays valid
        // only while bridge_ lives.
        pad_ = source.get();
        bridge_ = std::make_unique<GameControllerBridge>(std::move(source), windows_, store_);
        window_ = std::make_shared<RecordingMirrorWindow>("phone-1", QSizeF(1000, 2000));
        window_->showWindow();
        windows_.windows = {window_};
        store_.setIsEnabled(true); // playing the racing profile
        bridge_->startMonitoring();
        emit pad_->connected(1, "Pad");
        // The connect in setup raises a toast, and ConnectionsAreNamedAndAnnounced compares the
        // toast list exactly, so it is cleared here.
        window_->toasts.clear();
    }

    // Racing: "Steer Left" 0.15/0.75 pointer 101, "Nitro Boost" (SPACE) 0.85/0.55 pointer 103.
    QByteArray steerLeft(TouchAction a) const { return touchBytes(a, 150, 1500, 1000, 2000, 101); }
    // Positions are the normalized binding scaled by 1000x2000: 0.85*1000 = 850 and 0.55*2000 =
    // 1100; steerLeft gives 0.15*1000 = 150 and 0.75*2000 = 1500.
    QByteArray nitro(TouchAction a) const { return touchBytes(a, 850, 1100, 1000, 2000, 103); }

    // defaults_ belongs to the ShortcutSettingsTest base, which is built before this member, so it
    // can seed the store.
    GameKeymapStore store_{defaults_};
    ListedMirrorWindows windows_;
    ScriptedControllerSource* pad_ = nullptr;
    std::unique_ptr<GameControllerBridge> bridge_;
    std::shared_ptr<RecordingMirrorWindow> window_;
};

} // namespace

TEST_F(GameControllerBridgeTest, TheStickPressesAndReleasesTheSteeringTarget) {
    EXPECT_EQ(pad_->starts, 1);
    // A second startMonitoring must not start the source again, so starts stays at 1.
    bridge_->startMonitoring();
    EXPECT_EQ(pad_->starts, 1);

    emit pad_->directionalChanged(1, Input::leftStick, -0.5, 0);
    // Still past the threshold, so A stays held and no second down is sent.
    emit pad_->directionalChanged(1, Input::leftStick, -0.8, 0.1);
    EXPECT_EQ(bridge_->activeLeftPressed(), QSet<QString>{"A"});
    // Centering the stick releases A, giving exactly one down and one up.
    emit pad_->directionalChanged(1, Input::leftStick, 0, 0);
    EXPECT_EQ(window_->messages, (QList<QByteArray>{steerLeft(TouchAction::down), steerLeft(TouchAction::up)}));

    // At the threshold, and pushed down: nothing.
    window_->messages.clear();
    // Per these expectations, a reading of exactly -0.35 does not press; the downward stick and
    // direction-pad readings that follow send nothing either.
    emit pad_->directionalChanged(1, Input::leftStick, -0.35, 0);
    emit pad_->directionalChanged(1, Input::leftStick, 0, -0.9);
    emit pad_->directionalChanged(1, Input::directionPad, 0, -1);
    EXPECT_TRUE(window_->messages.isEmpty());
    EXPECT_TRUE(bridge_->activeLeftPressed().isEmpty());

    // Up is "W", which racing does not bind; the direction pad shares the keys with the stick.
    emit pad_->directionalChanged(1, Input::directionPad, 1, 1);
    // x = 1 presses D and y = 1 presses W together, so one reading can hold two keys.
    EXPECT_EQ(bridge_->activeLeftPressed(), (QSet<QString>{"D", "W"}));
    // Centering the left stick releases keys the direction pad pressed, showing the two inputs
    // share one pressed-key set.
    emit pad_->directionalChanged(1, Input::leftStick, 0, 0);
    EXPECT_TRUE(bridge_->activeLeftPressed().isEmpty());
    // Only D is bound (pointer 102 at 850/1500); the unbound W sends no touch.
    EXPECT_EQ(window_->messages, (QList<QByteArray>{touchBytes(TouchAction::down, 850, 1500, 1000, 2000, 102),
                                                    touchBytes(TouchAction::up, 850, 1500, 1000, 2000, 102)}));
}

TEST_F(GameControllerBridgeTest, AHeldTriggerGoesDownOnceAndUpOnce) {
    // The value rises and falls; 0.45 must keep the key held, so the series yields a single down
    // on the way up and a single up by the end.
    for (double value : {0.3, 0.5, 0.6, 0.45, 0.2, 0.1}) emit pad_->triggerChanged(1, Input::rightTrigger, value);
    EXPECT_EQ(window_->messages, (QList<QByteArray>{nitro(TouchAction::down), nitro(TouchAction::up)}));

    // Button A holds the same key: the key stays down until both let go.
    window_->messages.clear();
    emit pad_->buttonChanged(1, Input::buttonA, true);
    emit pad_->triggerChanged(1, Input::rightTrigger, 0.9);
    // The trigger still holds the key at 0.9, so releasing A sends no up.
    emit pad_->buttonChanged(1, Input::buttonA, false);
    EXPECT_EQ(window_->messages, QList<QByteArray>{nitro(TouchAction::down)});
    emit pad_->triggerChanged(1, Input::rightTrigger, 0.0);
    EXPECT_EQ(window_->messages, (QList<QByteArray>{nitro(TouchAction::down), nitro(TouchAction::up)}));

    // B and the left trigger press "Drift / Brake" (S), X and Y "J" and "K" (unbound in racing).
    window_->messages.clear();
    emit pad_->buttonChanged(1, Input::buttonB, true);
    emit pad_->buttonChanged(1, Input::buttonX, true);
    emit pad_->buttonChanged(1, Input::buttonY, true);
    // Only S is bound (0.15/0.55 gives 150/1100, pointer 104); the second press of S by the left
    // trigger is absent here, and J and K produce nothing.
    EXPECT_EQ(window_->messages, QList<QByteArray>{touchBytes(TouchAction::down, 150, 1100, 1000, 2000, 104)});
}

TEST_F(GameControllerBridgeTest, KeyNamesFindArrowAndLowerCaseBindings) {
    GameProfile profile{"custom", "Custom", true,
                        {GameKeyBinding{QUuid::createUuid(), "Left", "←", 123, 0.1, 0.2, 300},
                         GameKeyBinding{QUuid::createUuid(), "Jump", "space", 49, 0.5, 0.5, 301},
                         GameKeyBinding{QUuid::createUuid(), "Right", "→", 124, 0.9, 0.2, 302}}};
    // Labels here are arrows and lower-case "space", checking that the stick and button A resolve
    // bindings by these names.
    store_.setActiveProfile(profile);
    emit pad_->directionalChanged(1, Input::leftStick, -1, 0);
    emit pad_->buttonChanged(1, Input::buttonA, true);
    emit pad_->directionalChanged(1, Input::leftStick, 1, 0);
    // 0.1/0.2 scales to 100/400 and 0.9/0.2 to 900/400; swinging the stick from -1 to 1 lifts Left
    // before pressing Right.
    EXPECT_EQ(window_->messages, (QList<QByteArray>{touchBytes(TouchAction::down, 100, 400, 1000, 2000, 300),
                                                    touchBytes(TouchAction::down, 500, 1000, 1000, 2000, 301),
                                                    touchBytes(TouchAction::up, 100, 400, 1000, 2000, 300),
                                                    touchBytes(TouchAction::down, 900, 400, 1000, 2000, 302)}));
}

TEST_F(GameControllerBridgeTest, TouchesGoToTheFirstVisibleWindowOnlyWhileTheKeymapPlays) {
    auto second = std::make_shared<RecordingMirrorWindow>("phone-2", QSizeF(1000, 2000));
    auto hidden = std::make_shared<RecordingMirrorWindow>("phone-0", QSizeF(1000, 2000));
    windows_.windows = {hidden, window_, second};
    second->showWindow();
    // second is made the active window, yet touches must go to window_, the first visible entry,
    // since hidden was never shown.
    QApplication::setActiveWindow(second->window());
    emit pad_->buttonChanged(1, Input::buttonA, true);
    emit pad_->buttonChanged(1, Input::buttonA, false);
    EXPECT_EQ(window_->messages.size(), 2);
    EXPECT_TRUE(second->messages.isEmpty());
    EXPECT_TRUE(hidden->messages.isEmpty());

    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Each case breaks one condition the bridge needs before it will send a touch.
    const Case cases[] = {
        {"keymap not in use", [&] { store_.setIsSessionActive(false); }},
        {"profile off", [&] {
             GameProfile p = store_.activeProfile();
             p.isEnabled = false;
             store_.setActiveProfile(p);
         }},
        {"no size", [&] { window_->dimensions_ = QSizeF(0, 2000); }},
        {"no session", [&] { window_->hasSink = false; }},
        {"no window on screen", [&] { windows_.windows = {hidden}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All conditions are restored before each spoil so one case's breakage cannot hide
        // another's.
        store_.setIsEnabled(true);
        window_->dimensions_ = QSizeF(1000, 2000);
        window_->hasSink = true;
        windows_.windows = {hidden, window_, second};
        window_->messages.clear();
        c.spoil();
        emit pad_->buttonChanged(1, Input::buttonA, true);
        emit pad_->buttonChanged(1, Input::buttonA, false);
        EXPECT_TRUE(window_->messages.isEmpty());
        EXPECT_TRUE(second->messages.isEmpty());
    }
}

TEST_F(GameControllerBridgeTest, HeldFingersAreLiftedWhenTheirPadOrTheKeymapOrTheTargetGoes) {
    // The pad leaves while the stick holds left.
    emit pad_->directionalChanged(1, Input::leftStick, -1, 0);
    // Disconnecting the pad that holds the stick must lift its finger and clear both held touches
    // and pressed keys.
    emit pad_->disconnected(1);
    EXPECT_EQ(window_->messages, (QList<QByteArray>{steerLeft(TouchAction::down), steerLeft(TouchAction::up)}));
    EXPECT_TRUE(bridge_->heldTouches().isEmpty());
    EXPECT_TRUE(bridge_->activeLeftPressed().isEmpty());

    // The keymap stops playing while A is held; letting go later sends nothing more.
    emit pad_->connected(2, "Pad");
    window_->messages.clear();
    emit pad_->buttonChanged(2, Input::buttonA, true);
    // Disabling the keymap lifts the held finger at once, before A is released.
    store_.setIsEnabled(false);
    EXPECT_EQ(window_->messages, (QList<QByteArray>{nitro(TouchAction::down), nitro(TouchAction::up)}));
    // A release after the keymap stopped has no held touch left, so the count stays at 2.
    emit pad_->buttonChanged(2, Input::buttonA, false);
    EXPECT_EQ(window_->messages.size(), 2);

    // Another window becomes the target: the up goes to the window that had the down.
    store_.setIsEnabled(true);
    window_->messages.clear();
    // A different size means an up sent here would carry other coordinates, so the check shows
    // which window got it.
    auto second = std::make_shared<RecordingMirrorWindow>("phone-2", QSizeF(500, 1000));
    second->showWindow();
    windows_.windows = {window_, second};
    emit pad_->buttonChanged(2, Input::buttonA, true);
    // Hiding window_ makes second the first visible window; the test waits because the lift
    // arrives after the hide rather than inside it.
    window_->widget_.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->messages.size() == 2; }));
    EXPECT_EQ(window_->messages, (QList<QByteArray>{nitro(TouchAction::down), nitro(TouchAction::up)}));
    EXPECT_TRUE(second->messages.isEmpty());
    // The released finger was already lifted on window_, so this release sends nothing to either
    // window.
    emit pad_->buttonChanged(2, Input::buttonA, false);
    EXPECT_TRUE(second->messages.isEmpty());
    EXPECT_EQ(window_->messages.size(), 2);
}

TEST_F(GameControllerBridgeTest, ConnectionsAreNamedAndAnnounced) {
    LogCapture log("com.sarnolt.app.gamecontroller");
    // An empty name falls back to "Wireless Game Controller", both for the name and for the toast.
    emit pad_->connected(7, "");
    EXPECT_EQ(bridge_->connectedControllerName(), "Wireless Game Controller");
    EXPECT_EQ(window_->toasts, QStringList{"🎮 Wireless Game Controller Connected"});
    // A later pad with a name becomes the reported name.
    emit pad_->connected(8, "Xbox Wireless Controller");
    EXPECT_EQ(bridge_->connectedControllerName(), "Xbox Wireless Controller");
    EXPECT_TRUE(bridge_->hasConnectedController());
    // Per these expectations, disconnecting pad 7 clears the name and the connected state even
    // though pad 8 connected after it.
    emit pad_->disconnected(7);
    EXPECT_EQ(bridge_->connectedControllerName(), std::nullopt);
    EXPECT_FALSE(bridge_->hasConnectedController());
    EXPECT_EQ(window_->toasts.last(), "🎮 Gamepad Disconnected");
    EXPECT_TRUE(log.lines().contains("info: Gamepad connected: Xbox Wireless Controller")) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.lines().contains("info: Game controller disconnected"));
}
