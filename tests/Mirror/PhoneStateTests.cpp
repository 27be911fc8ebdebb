// The window's phone-state actions on the offscreen platform with a
// hand-driven clock: the pop-out label rule, the language switch's debounce
// and setting, keep-awake without a phone, ringing through a find-my-phone
// double, the Quick Bar's buttons for these actions and the by-name calls.
#include "NoActivities.h"

#include "Shortcuts/ShortcutSettings.h"

#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Mirror/MirrorPhoneState.h"
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"

#include <QCoreApplication>
#include <QSet>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;
using A = HUDShortcutAction;

TEST(PopOutLabel, LastPartWithItsFirstLetterUpperCased) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.example.notes", "Notes"},
        {"notes", "Notes"},
        {"org.telegram.messenger", "Messenger"},
        {"com.example.myApp", "MyApp"},
        {"com..chat.", "Chat"},
        {"com.example.2048", "2048"},
        {"com.example.ünïcode", "Ünïcode"},
        {".", "."},
        {"", ""},
    };
    for (const auto& [package, label] : cases)
        EXPECT_EQ(MirrorPhoneState::popOutLabel(QString::fromUtf8(package)), QString::fromUtf8(label)) << package;
}

// A window and its controls without a session: nothing reaches a phone, the
// notices and settings show what the actions did.
class PhoneState : public ShortcutSettingsTest {
protected:
    void SetUp() override {
        for (const char* key : {"mirror.keepAwake", "mirror.capsSwitchesKeyboard", "mirror.maxFps"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        controls = new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
        QObject::connect(&window, &MirrorWindowController::toastRequested, &window,
                         [this](const QString& text) { toasts << text; });
    }
    void TearDown() override {
        for (const char* key : {"mirror.keepAwake", "mirror.capsSwitchesKeyboard", "mirror.maxFps"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }
    QToolButton* find(A action) const {
        for (QToolButton* button : controls->quickBar()->buttons())
            if (button->objectName() == HUDShortcutActions::rawValue(action)) return button;
        return nullptr;
    }

    ManualClock clock;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    NoActivities activities;
    MirrorWindowController window{QStringLiteral("Galaxy S24"), clock, activities};
    MirrorWindowControls* controls = nullptr;
    QStringList toasts;
};

TEST_F(PhoneState, LanguageSwitchIsDebouncedOnTheClock) {
    const QString notice = QStringLiteral("🌐 Phone keyboard language switched");
    struct Step {
        std::chrono::milliseconds after;
        bool force;
        int notices;
    };
    // 0.2 s after a switch: dropped; 0.35 s after it: still dropped; just
    // over: switched. A dropped request does not restart the count.
    const Step steps[] = {{0ms, false, 1}, {200ms, false, 1}, {150ms, true, 1}, {1ms, true, 2},
                          {400ms, false, 3}, {349ms, true, 3}, {2ms, false, 4}};
    for (const Step& step : steps) {
        clock.advance(step.after);
        controls->phoneState().switchPhoneKeyboardLanguage(step.force);
        EXPECT_EQ(toasts.size(), step.notices) << step.after.count();
    }
    for (const QString& toast : toasts) EXPECT_EQ(toast, notice);
}

TEST_F(PhoneState, CapsSwitchingOffBlocksOnlyTheUnforcedSwitch) {
    UserDefaults::standard().set(QStringLiteral("mirror.capsSwitchesKeyboard"), false);
    // The input view's request (Caps Lock or a lone modifier) goes nowhere.
    emit window.languageSwitchRequested(false);
    EXPECT_TRUE(toasts.isEmpty());
    // It did not count as a switch either: the forced one goes at once.
    controls->phoneState().switchPhoneKeyboardLanguage(true);
    EXPECT_EQ(toasts.size(), 1);

    // A value of another type counts as absent (on).
    UserDefaults::standard().set(QStringLiteral("mirror.capsSwitchesKeyboard"), QStringLiteral("no"));
    clock.advance(1s);
    emit window.languageSwitchRequested(false);
    EXPECT_EQ(toasts.size(), 2);
    UserDefaults::standard().set(QStringLiteral("mirror.capsSwitchesKeyboard"), true);
    clock.advance(1s);
    emit window.languageSwitchRequested(false);
    EXPECT_EQ(toasts.size(), 3);
}

TEST_F(PhoneState, KeepAwakeWithoutAPhoneChangesTheSettingAndSaysSo) {
    ASSERT_FALSE(window.isStayOn());
    controls->phoneState().toggleStayOn();
    EXPECT_TRUE(window.isStayOn());
    EXPECT_EQ(UserDefaults::standard().boolValue(QStringLiteral("mirror.keepAwake")), std::optional<bool>(true));
    // As a command, as the menu and the More panel reach it.
    ASSERT_TRUE(controls->more().perform(WindowCommand::toggleStayOn));
    EXPECT_FALSE(window.isStayOn());
    EXPECT_EQ(UserDefaults::standard().boolValue(QStringLiteral("mirror.keepAwake")), std::optional<bool>(false));
    EXPECT_EQ(toasts, (QStringList{QStringLiteral("☀️ Keep Awake: ON"), QStringLiteral("🌙 Keep Awake: OFF")}));
}

TEST_F(PhoneState, WithoutASerialTheWindowActionsDoNothing) {
    // No serial: no coordinator is reached (none is set, and the program's
    // own would be made on first use) and no notice appears.
    using C = WindowCommand;
    for (WindowCommand command : {C::openFiles, C::openDesktop, C::openCamera, C::popUpCurrentApp, C::popOutCurrentApp})
        EXPECT_TRUE(controls->more().perform(command)) << WindowCommands::name(command).toStdString();
    controls->phoneState().disconnectPhone();
    controls->phoneState().ringConnectedPhone();
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join('\n').toStdString();
    EXPECT_FALSE(window.isRestarting());

    // A new frame rate is stored as given (no range check), with no
    // restart and no notice.
    controls->phoneState().changeFps(240);
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("mirror.maxFps")), std::optional<qint64>(240));
    EXPECT_FALSE(window.isRestarting());
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(PhoneState, RingingThroughTheServiceSaysWhichWayItWent) {
    window.setDeviceSerial(QStringLiteral("R5CT1234"));
    QSet<QString> ringing;
    QStringList calls;
    // Whether the service could raise the volume; it answers once the phone rings.
    bool raised = true;
    std::function<void(bool)> pendingStart;
    controls->phoneState().setFindMyPhone(
        {[&](const QString& serial) { return ringing.contains(serial); },
         [&](const QString& serial, const QString& name, std::function<void(bool)> started) {
             calls << serial + QLatin1Char(' ') + name;
             if (!ringing.remove(serial)) {
                 ringing.insert(serial);
                 pendingStart = std::move(started);
             }
         }});
    ASSERT_TRUE(controls->phoneState().hasFindMyPhone());
    controls->phoneState().ringConnectedPhone();
    // Nothing is said before the phone rings.
    EXPECT_TRUE(toasts.isEmpty());
    ASSERT_TRUE(pendingStart);
    std::exchange(pendingStart, nullptr)(raised);
    controls->phoneState().ringConnectedPhone();
    // Before a session has named the phone, the window's name stands for it.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("R5CT1234 Galaxy S24"), QStringLiteral("R5CT1234 Galaxy S24")}));
    EXPECT_EQ(toasts, (QStringList{QStringLiteral("🔔 Ringing Galaxy S24 at full volume…"),
                                   QStringLiteral("🔕 Stopped ringing phone")}));

    // A volume that could not be read was not raised: no "full volume".
    toasts.clear();
    raised = false;
    controls->phoneState().ringConnectedPhone();
    ASSERT_TRUE(pendingStart);
    std::exchange(pendingStart, nullptr)(raised);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🔔 Ringing Galaxy S24 at its present volume…")});
}

TEST_F(PhoneState, QuickBarButtonsOfTheseActionsAndTheRingControlsReason) {
    ASSERT_TRUE(HUDShortcutManager::saveActions(
        {A::popUp, A::dex, A::camera, A::files, A::switchLanguage, A::disconnect, A::ringPhone}));
    QCoreApplication::processEvents();
    for (A action : {A::popUp, A::dex, A::camera, A::files, A::switchLanguage, A::disconnect}) {
        QToolButton* button = find(action);
        ASSERT_NE(button, nullptr) << HUDShortcutActions::rawValue(action).toStdString();
        EXPECT_TRUE(button->isEnabled()) << HUDShortcutActions::rawValue(action).toStdString();
    }
    QToolButton* ring = find(A::ringPhone);
    ASSERT_NE(ring, nullptr);
    EXPECT_FALSE(ring->isEnabled());
    EXPECT_EQ(ring->toolTip(), QStringLiteral("Find / Ring Phone · Find My Phone is not available in this build"));

    // The language button forces the switch, past a "no" to Caps Lock.
    UserDefaults::standard().set(QStringLiteral("mirror.capsSwitchesKeyboard"), false);
    find(A::switchLanguage)->click();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🌐 Phone keyboard language switched")});
    // Without a phone the others stay quiet.
    for (A action : {A::popUp, A::dex, A::camera, A::files, A::disconnect}) find(action)->click();
    EXPECT_EQ(toasts.size(), 1);
}

TEST_F(PhoneState, TheMorePanelAndTheHotkeysReachTheseActions) {
    MirrorMoreMenu::Targets& t = controls->more().targets();
    using C = WindowCommand;
    for (WindowCommand command :
         {C::openFiles, C::openDesktop, C::openCamera, C::toggleStayOn, C::popOutCurrentApp, C::switchKeyboardLanguage})
        EXPECT_TRUE(controls->more().canPerform(command)) << WindowCommands::name(command).toStdString();
    // No find-my-phone service: no ringing from the More panel either.
    EXPECT_FALSE(controls->more().canPerform(WindowCommand::ringPhone));

    t.commands.at(WindowCommand::toggleStayOn)();
    EXPECT_TRUE(window.isStayOn());
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::stayAwake));
    EXPECT_FALSE(window.isStayOn());
    // The panel's and the hotkey's language switch are forced.
    UserDefaults::standard().set(QStringLiteral("mirror.capsSwitchesKeyboard"), false);
    t.commands.at(WindowCommand::switchKeyboardLanguage)();
    clock.advance(1s);
    controls->more().perform(HotkeyAction::builtin(BuiltinHotkey::switchLanguage));
    EXPECT_EQ(toasts.mid(2), (QStringList{QStringLiteral("🌐 Phone keyboard language switched"),
                                          QStringLiteral("🌐 Phone keyboard language switched")}));
    ASSERT_TRUE(bool(t.changeFps));
    t.changeFps(30);
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("mirror.maxFps")), std::optional<qint64>(30));

    controls->phoneState().setFindMyPhone({[](const QString&) { return false; }, [](const QString&, const QString&, std::function<void(bool)>) {}});
    EXPECT_TRUE(controls->more().canPerform(WindowCommand::ringPhone));
}

} // namespace
} // namespace veltrane::test
