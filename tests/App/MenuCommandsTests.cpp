/*
 * Tests MenuCommands against a FakeHost that logs each host call as a colon-joined string,
 * checking which action text maps to which shortcut, which window or phone a command targets, and
 * which actions are disabled when the host lacks a service. The CommandTargets tests build a real
 * MirrorWindowController and attach MirrorWindowControls, showing that a window performs commands
 * only while its controls exist. The last test checks that each command name round-trips through
 * WindowCommands. ManualClock and NoActivities keep those windows off real time and activity
 * tokens.
 */
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/App/MenuCommands.h"
#include "Veltrane/Core/Updates/AutoUpdateManager.h"

#include "MirrorView/FrameRenderer.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"
#include "Veltrane/Gui/Mirror/MirrorPhoneKeys.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Same defaults as the other phone helper, but the model can be set; refresh and ring copy this
// model into their logged calls.
Device phone(const QString& id, Device::State state = Device::State::online, const QString& model = QStringLiteral("Pixel")) {
    Device d;
    d.id = id;
    d.model = model;
    d.androidSDK = 34;
    d.transport = Device::Transport::usb;
    d.state = state;
    return d;
}

// Hands out no token for any activity, so the window controllers below get nothing to hold.
struct NoActivities final : ActivityInhibitor {
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return nullptr; }
};

class FakeHost final : public MenuCommands::Host {
public:
    // Left empty to model no focused window, as in the simulated-call case.
    std::optional<CommandWindow> key;
    QList<CommandWindow> list;
    QList<Device> phones;
    QStringList calls;
    bool locked = false;
    // Drives all four has* answers at once, so one flag turns a build with every optional service
    // into one with none.
    bool services = true;

    std::optional<CommandWindow> keyWindow() const override { return key; }
    QList<CommandWindow> windows() const override { return list; }
    QList<Device> devices() const override { return phones; }
    bool perform(const CommandWindow& window, WindowCommand command) override {
        // A window without a serial logs a dash, and the command is logged by its WindowCommands
        // name; it always reports success.
        calls << QStringLiteral("%1:%2").arg(window.serial.value_or(QStringLiteral("-")), WindowCommands::name(command));
        return true;
    }
    void refreshActiveDisplay(const Device& d) override { calls << QStringLiteral("refresh:%1:%2").arg(d.id, d.model); }
    void openFiles(const Device& d) override { calls << QStringLiteral("files:%1:%2").arg(d.id, d.model); }
    void openLogcat(const Device& d) override { calls << QStringLiteral("logcat:") + d.id; }
    void disconnectPhones(const QList<Device>& devices) override {
        QStringList ids;
        for (const Device& d : devices) ids << d.id;
        calls << QStringLiteral("disconnect:") + ids.join(QLatin1Char(','));
    }
    void openSettings() override { calls << QStringLiteral("settings"); }
    void openSetupWizard() override { calls << QStringLiteral("setup"); }
    void quit() override { calls << QStringLiteral("quit"); }
    void showDialer() override { calls << QStringLiteral("dialer"); }
    void simulateCall(const QString& name, const QString& detail, bool active) override {
        calls << QStringLiteral("simulate:%1:%2:%3").arg(name, detail).arg(active);
    }
    bool hasPrivacyLock() const override { return services; }
    bool isPrivacyLocked() const override { return locked; }
    // Booleans print as 1 or 0 through arg.
    void engagePrivacyLock(const QString& reason, bool manual) override { calls << QStringLiteral("lock:%1:%2").arg(reason).arg(manual); }
    void requestUnlock() override { calls << QStringLiteral("unlock"); }
    bool hasFindMyPhone() const override { return services; }
    void toggleRing(const QString& serial, const QString& name) override { calls << QStringLiteral("ring:%1:%2").arg(serial, name); }
    bool hasDiagnostics() const override { return services; }
    void copyDiagnostics() override { calls << QStringLiteral("diagnostics"); }
    bool hasUpdates() const override { return services; }
    void checkForUpdates() override { calls << QStringLiteral("updates"); }
    void openUrl(const QString& url) override { calls << QStringLiteral("url:") + url; }
    void showAbout() override { calls << QStringLiteral("about"); }
};

} // namespace

// The loop compares position by position, so order matters, and an empty shortcut string means the
// command has no shortcut.
TEST(MenuCommands, SeventeenPhoneCommandsWithTheirShortcuts) {
    FakeHost host;
    MenuCommands commands(host);
    const QList<std::pair<QString, QString>> table{
        {QStringLiteral("Refresh Active Display"), QStringLiteral("Ctrl+R")},
        {QStringLiteral("Rotate (Landscape / Portrait)"), QStringLiteral("Ctrl+Alt+R")},
        {QStringLiteral("Hide/Show Phone Screen"), QStringLiteral("Ctrl+L")},
        {QStringLiteral("Switch Display Mode"), QStringLiteral("Ctrl+D")},
        {QStringLiteral("Launch Samsung DeX"), QStringLiteral("Ctrl+Shift+X")},
        {QStringLiteral("Pop-up App into Floating Window"), QStringLiteral("Ctrl+Shift+O")},
        {QStringLiteral("Open Studio Camera"), QStringLiteral("Ctrl+Shift+C")},
        {QStringLiteral("Open App Launcher\u2026"), QStringLiteral("Ctrl+Shift+A")},
        {QStringLiteral("Make Phone Call\u2026"), QString()},
        {QStringLiteral("Browse Phone Files\u2026"), QStringLiteral("Ctrl+Shift+F")},
        {QStringLiteral("Toggle Gaming Keymapper\u2026"), QStringLiteral("Ctrl+G")},
        {QStringLiteral("Customize Quick Bar\u2026"), QString()},
        {QStringLiteral("Open Logcat Viewer"), QStringLiteral("Ctrl+Alt+L")},
        {QStringLiteral("Simulate Fake Incoming Call"), QString()},
        {QStringLiteral("Lock Mirror for Privacy"), QStringLiteral("Ctrl+Meta+L")},
        {QStringLiteral("Ring / Find My Phone"), QString()},
        {QStringLiteral("Disconnect Phone"), QStringLiteral("Ctrl+Alt+D")},
    };
    ASSERT_EQ(commands.phoneCommands().size(), table.size());
    for (int i = 0; i < table.size(); ++i) {
        EXPECT_EQ(commands.phoneCommands()[i]->text(), table[i].first);
        EXPECT_EQ(commands.phoneCommands()[i]->shortcut(), QKeySequence(table[i].second)) << table[i].first.toStdString();
        // Every phone command is enabled because the default host offers every service.
        EXPECT_TRUE(commands.phoneCommands()[i]->isEnabled());
    }
    EXPECT_EQ(commands.action(QStringLiteral("Settings\u2026"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(commands.action(QStringLiteral("Quit Lumrick Mirror"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QMenuBar bar;
    // fillMenuBar adds exactly three top-level menus, checked by their titles.
    commands.fillMenuBar(&bar);
    QStringList menus;
    for (QAction* a : bar.actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{QStringLiteral("Lumrick Mirror"), QStringLiteral("View"), QStringLiteral("Help")}));
}

TEST(MenuCommands, TargetsFromTheKeyWindow) {
    QObject a, b, app, settings;
    const CommandWindow mirrorA{&a, CommandWindow::Kind::mirror, QStringLiteral("A"), QStringLiteral("Pixel A")};
    const CommandWindow mirrorB{&b, CommandWindow::Kind::mirror, QStringLiteral("B"), QStringLiteral("Pixel B")};
    // The app window shares serial A with mirrorA but has no title, and the settings window is
    // neither kind and has no serial.
    const CommandWindow appWindow{&app, CommandWindow::Kind::app, QStringLiteral("A"), {}};
    const CommandWindow other{&settings, CommandWindow::Kind::other, std::nullopt, {}};
    struct Case {
        const char* name;
        std::optional<CommandWindow> key;
        QString command;
        QStringList expected;
    };
    // Commands differ in how they pick a target: rotate falls back when the key window is not a
    // mirror, screen and logcat need a key mirror, keymap accepts an app window but not settings,
    // files take the title stored on the window, and refresh takes the model from the device list,
    // or an empty one for the unlisted B.
    const QList<Case> cases{
        {"rotate on the key mirror", mirrorB, QStringLiteral("Rotate (Landscape / Portrait)"), {QStringLiteral("B:rotateDevice")}},
        {"rotate falls back to the first", other, QStringLiteral("Rotate (Landscape / Portrait)"), {QStringLiteral("A:rotateDevice")}},
        {"screen only on the key mirror", other, QStringLiteral("Hide/Show Phone Screen"), {}},
        {"screen on the key mirror", mirrorA, QStringLiteral("Hide/Show Phone Screen"), {QStringLiteral("A:toggleScreenOff")}},
        {"files fall back to the first", appWindow, QStringLiteral("Browse Phone Files\u2026"), {QStringLiteral("files:A:Pixel A")}},
        {"keymap on an app window", appWindow, QStringLiteral("Toggle Gaming Keymapper\u2026"), {QStringLiteral("A:toggleGameKeymapper")}},
        {"keymap not on settings", other, QStringLiteral("Toggle Gaming Keymapper\u2026"), {}},
        {"logcat needs the key mirror", other, QStringLiteral("Open Logcat Viewer"), {}},
        {"logcat of the key mirror", mirrorB, QStringLiteral("Open Logcat Viewer"), {QStringLiteral("logcat:B")}},
        {"refresh takes the listed phone", mirrorA, QStringLiteral("Refresh Active Display"), {QStringLiteral("refresh:A:Pixel")}},
        {"refresh of an unlisted serial takes a bare record", mirrorB, QStringLiteral("Refresh Active Display"), {QStringLiteral("refresh:B:")}},
        {"disconnect the key mirror's phone only", mirrorA, QStringLiteral("Disconnect Phone"), {QStringLiteral("disconnect:A")}},
        {"disconnect every listed phone", other, QStringLiteral("Disconnect Phone"), {QStringLiteral("disconnect:A,Z")}},
        {"ring the first online phone", other, QStringLiteral("Ring / Find My Phone"), {QStringLiteral("ring:A:Pixel")}},
        {"dialer", other, QStringLiteral("Make Phone Call\u2026"), {QStringLiteral("dialer")}},
        {"simulated call", std::nullopt, QStringLiteral("Simulate Fake Incoming Call"),
         {QStringLiteral("simulate:Alex Sample:+1 (555) 019-2834 \u00b7 Mobile:0")}},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.key = c.key;
        // Windows in list order: app, mirror A, mirror B.
        host.list = {appWindow, mirrorA, mirrorB};
        host.phones = {phone(QStringLiteral("Z"), Device::State::offline), phone(QStringLiteral("A"))};
        // After the swap the online A comes first and the offline Z second, which fixes the A,Z
        // order of the disconnect-all case; ring picks A either way because Z is offline.
        host.phones.swapItemsAt(0, 1);
        MenuCommands commands(host);
        // Triggering runs the command at once, so the log is complete right after.
        commands.action(c.command)->trigger();
        EXPECT_EQ(host.calls, c.expected) << c.name;
    }
}

TEST(MenuCommands, LockKeepsItsTitleAndMissingServicesAreDisabled) {
    FakeHost host;
    MenuCommands commands(host);
    QAction* lock = commands.action(QStringLiteral("Lock Mirror for Privacy"));
    // Unlocked: the trigger engages the lock with a manual reason.
    lock->trigger();
    host.locked = true;
    // Locked: the same action asks to unlock instead, and its text does not change with the state.
    lock->trigger();
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("lock:Locked manually:1"), QStringLiteral("unlock")}));
    EXPECT_EQ(lock->text(), QStringLiteral("Lock Mirror for Privacy"));
    commands.action(QStringLiteral("Contact Support\u2026"))->trigger();
    // Contact Support opens a mailto address through openUrl.
    EXPECT_TRUE(host.calls.last().startsWith(QStringLiteral("url:mailto:")));

    FakeHost bare;
    // Without services the four optional actions are disabled and say why in their tooltip, while
    // disconnect stays available.
    bare.services = false;
    MenuCommands limited(bare);
    for (const QString& title : {QStringLiteral("Lock Mirror for Privacy"), QStringLiteral("Ring / Find My Phone"),
                                 QStringLiteral("Copy Diagnostics"), QStringLiteral("Check for Updates\u2026")}) {
        EXPECT_FALSE(limited.action(title)->isEnabled()) << title.toStdString();
        EXPECT_EQ(limited.action(title)->toolTip(), QStringLiteral("Not available in this build")) << title.toStdString();
    }
    EXPECT_TRUE(limited.action(QStringLiteral("Disconnect Phone"))->isEnabled());
    // The calls are always built: their commands work in any build.
    for (const QString& title : {QStringLiteral("Make Phone Call\u2026"), QStringLiteral("Simulate Fake Incoming Call")}) {
        EXPECT_TRUE(limited.action(title)->isEnabled()) << title.toStdString();
        EXPECT_NE(limited.action(title)->toolTip(), QStringLiteral("Not available in this build")) << title.toStdString();
        limited.action(title)->trigger();
    }
    // Exactly two calls, the dialer and the simulated call, in trigger order.
    ASSERT_EQ(bare.calls.size(), 2);
    EXPECT_EQ(bare.calls[0], QStringLiteral("dialer"));
    EXPECT_TRUE(bare.calls[1].startsWith(QStringLiteral("simulate:"))) << bare.calls[1].toStdString();
}

// The About box and the update check name one version: the one the build was made as.
TEST(MenuCommands, TheAboutBoxShowsTheVersionTheUpdateCheckReports) {
    // Both texts take the version from the update manager's default environment, which must not be
    // empty.
    const QString version = AutoUpdateManager::defaultEnvironment().version;
    ASSERT_FALSE(version.isEmpty());
    const QString about = MenuCommands::aboutText();
    // The version sits right after a bold label and before a line break in the About markup.
    EXPECT_TRUE(about.contains(QStringLiteral("</b> ") + version + QStringLiteral("<br>"))) << about.toStdString();
}

// A window's commands are its controls': a window without them performs
// nothing, and one with them tells which commands it has.
TEST(CommandTargets, AWindowPerformsItsCommandsThroughItsControls) {
    veltrane::ManualClock clock;
    NoActivities activities;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    // No controls attached: perform refuses the command and the renderer's rotation stays at 0.
    MirrorWindowController bare(QStringLiteral("Pixel"), clock, activities);
    EXPECT_FALSE(bare.perform(WindowCommand::rotateDevice));
    EXPECT_EQ(bare.renderer().clientRotation(), 0);
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    // The lambda gives a tool path that does not exist.
    auto* controls = new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    // The window's own actions and the controls' are one set of commands.
    EXPECT_TRUE(window.perform(WindowCommand::togglePin));
    EXPECT_TRUE(window.isPinned());
    // Rotation counts up one step per perform, from 0 to 1 here.
    EXPECT_TRUE(window.perform(WindowCommand::rotateDevice));
    EXPECT_EQ(window.renderer().clientRotation(), 1);
    // Without a find-my-phone service the window has no ringing.
    EXPECT_FALSE(controls->more().canPerform(WindowCommand::ringPhone));
    EXPECT_FALSE(window.perform(WindowCommand::ringPhone));
    // Gone with its controls.
    delete controls;
    // After deletion perform fails again and the rotation keeps its last value of 1.
    EXPECT_FALSE(window.perform(WindowCommand::rotateDevice));
    EXPECT_EQ(window.renderer().clientRotation(), 1);
}

TEST(CommandTargets, TheTraysMirrorCommandsReachTheWindowsControls) {
    veltrane::ManualClock clock;
    NoActivities activities;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    auto* controls = new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    EXPECT_TRUE(window.perform(WindowCommand::rotateDevice));
    EXPECT_EQ(window.renderer().clientRotation(), 1);
    EXPECT_TRUE(window.perform(WindowCommand::toggleScreenOff));
    EXPECT_TRUE(window.isScreenOff());
    // Needs a serial: found, run, and does nothing.
    EXPECT_TRUE(window.perform(WindowCommand::toggleFoldDisplay));
    // The fold state stays not forced open, since with no serial the command changes nothing.
    EXPECT_FALSE(controls->keys().isForcedOpen());
    using C = WindowCommand;
    // Navigation, clipboard, keymap, audio, screen, panel, fold, customize and launcher commands
    // must all be offered by the More menu.
    for (WindowCommand command : {C::sendBack, C::sendHome, C::sendRecents, C::rotateDevice, C::toggleClipboardSync,
                                  C::toggleGameKeymapper, C::cycleAudioOutput, C::toggleScreenOff, C::expandNotifications,
                                  C::expandSettings, C::toggleFoldDisplay, C::customize, C::openLauncher})
        EXPECT_TRUE(controls->more().canPerform(command)) << WindowCommands::name(command).toStdString();
}

// The Phone menu's desktop, camera and pop-out commands and the phone-state
// commands reach the window's controls too; without a serial they run and do
// nothing, and keep-awake still flips.
TEST(CommandTargets, ThePhoneStateCommandsReachTheWindowsControls) {
    veltrane::ManualClock clock;
    NoActivities activities;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    MirrorWindowController window(QStringLiteral("Pixel"), clock, activities);
    // The controls are created for their effect on the window and not kept; the window's perform
    // reaches them.
    new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    using C = WindowCommand;
    // Each returns true with no serial set, so success means the command was found and run, not
    // that a phone acted.
    for (WindowCommand command : {C::openDesktop, C::openCamera, C::popOutCurrentApp, C::openFiles, C::popUpCurrentApp})
        EXPECT_TRUE(window.perform(command)) << WindowCommands::name(command).toStdString();
    // Keep-awake flips on each perform even without a serial: two performs return it to its
    // starting value.
    const bool stayOn = window.isStayOn();
    EXPECT_TRUE(window.perform(WindowCommand::toggleStayOn));
    EXPECT_NE(window.isStayOn(), stayOn);
    EXPECT_TRUE(window.perform(WindowCommand::toggleStayOn));
    EXPECT_EQ(window.isStayOn(), stayOn);
}

// Every command has one name, and the name leads back to it.
TEST(CommandTargets, CommandNamesRoundTrip) {
    QStringList names;
    for (WindowCommand command : WindowCommands::allCases()) {
        const QString name = WindowCommands::name(command);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(WindowCommands::fromName(name), command) << name.toStdString();
        names << name;
    }
    // Removing duplicates must not shrink the list, so no two commands share a name.
    names.removeDuplicates();
    EXPECT_EQ(names.size(), WindowCommands::allCases().size());
    // fromName returns nullopt for a name that belongs to no command.
    EXPECT_EQ(WindowCommands::fromName(QStringLiteral("openAppLauncher")), std::nullopt);
}
