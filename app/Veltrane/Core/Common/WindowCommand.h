#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// What the menus, the tray, the Quick Bar, the More panel and the hotkeys
// ask a mirror window to do. The window performs what it has; a command it
// lacks does nothing.
enum class WindowCommand {
    sendBack,
    sendHome,
    sendRecents,
    rotateDevice,
    toggleClipboardSync,
    toggleGameKeymapper,
    cycleAudioOutput,
    toggleScreenOff,
    expandNotifications,
    expandSettings,
    toggleFoldDisplay,
    showDialer,
    openFiles,
    openDesktop,
    openCamera,
    popUpCurrentApp,
    popOutCurrentApp,
    toggleStayOn,
    takeScreenshot,
    toggleRecord,
    togglePin,
    wake,
    switchKeyboardLanguage,
    togglePrivacyLock,
    ringPhone,
    disconnectPhone,
    openPhotoStream,
    customize,
    openLauncher,
    showMoreMenu,
};

namespace WindowCommands {
// Every command, in the enum's order.
const QList<WindowCommand>& allCases();
// The command's name, for logs and tests: "rotateDevice".
QString name(WindowCommand command);
std::optional<WindowCommand> fromName(const QString& name);
} // namespace WindowCommands

} // namespace veltrane
