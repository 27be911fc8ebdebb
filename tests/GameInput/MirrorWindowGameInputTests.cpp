// The game-controller bridge against the program's own mirror window: its
// input view's size and control sink are what the pad's touches use.
#include "GameInputDoubles.h"
#include "Shortcuts/ShortcutSettings.h"
#include "SharedModels/Clock.h"
#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Core/GameInput/GameControllerBridge.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Hands out tokens of an empty type, so the window controller can begin activities while the test
// needs nothing else from the inhibitor.
class NoActivities final : public ActivityInhibitor {
public:
    struct Token final : ActivityToken {};
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return std::make_unique<Token>(); }
};

using MirrorWindowGameInputTest = ShortcutSettingsTest;

} // namespace

TEST_F(MirrorWindowGameInputTest, TheWindowsInputViewTakesThePadsTouches) {
    ManualClock clock;
    NoActivities activities;
    auto window = std::make_shared<MirrorWindowController>(QStringLiteral("Pixel"), clock, activities);
    window->show();
    QList<QByteArray> sent;
    // Both values are set on the event view, and the window reports them from there, as the next
    // check shows.
    window->eventView().deviceDimensions = QSizeF(1080, 2340);
    // The sink captures `sent` by reference, so it must not be called after the test body ends.
    window->eventView().controlSink = [&](const ControlMessage& message) { sent << message.serialize(); };
    EXPECT_EQ(window->deviceDimensions(), QSizeF(1080, 2340));

    ListedMirrorWindows windows;
    windows.windows = {window};
    GameKeymapStore store(defaults_);
    store.setIsEnabled(true);
    auto source = std::make_unique<ScriptedControllerSource>();
    // The raw pointer is taken before ownership moves into the bridge, so the test can still emit
    // the pad's signals.
    ScriptedControllerSource* pad = source.get();
    GameControllerBridge bridge(std::move(source), windows, store);
    bridge.startMonitoring();
    // Drift / Brake lands at 0.15×1080 = 162 and 0.55×2340 = 1287. The press and the release give
    // a down touch and then an up touch on pointer 104.
    emit pad->buttonChanged(1, ControllerSource::Input::buttonB, true);
    emit pad->buttonChanged(1, ControllerSource::Input::buttonB, false);
    // "Drift / Brake" at 15 % / 55 %, pointer 104.
    EXPECT_EQ(sent, (QList<QByteArray>{touchBytes(TouchAction::down, 162, 1287, 1080, 2340, 104),
                                       touchBytes(TouchAction::up, 162, 1287, 1080, 2340, 104)}));

    // No session bound: nothing to send to.
    window->eventView().controlSink = nullptr;
    // Without a sink on the event view, the window offers an empty function, which callers can
    // test as false.
    EXPECT_FALSE(window->controlSink());
}
