/*
 * Gives each WindowCommand a text name and back: one constant table pairs every command with its
 * name, and allCases(), name() and fromName() all read that one table.
 */
#include "Veltrane/Core/Common/WindowCommand.h"

#include "SharedModels/EnumTable.h"

#include <QList>

namespace veltrane::WindowCommands {

namespace {

// Each command must appear exactly once here, with its name spelled as the enumerator is, for
// name() and fromName() to round-trip.
constexpr auto names = enumTable<WindowCommand>({
    {WindowCommand::sendBack, "sendBack"},
    {WindowCommand::sendHome, "sendHome"},
    {WindowCommand::sendRecents, "sendRecents"},
    {WindowCommand::rotateDevice, "rotateDevice"},
    {WindowCommand::toggleClipboardSync, "toggleClipboardSync"},
    {WindowCommand::toggleGameKeymapper, "toggleGameKeymapper"},
    {WindowCommand::cycleAudioOutput, "cycleAudioOutput"},
    {WindowCommand::toggleScreenOff, "toggleScreenOff"},
    {WindowCommand::expandNotifications, "expandNotifications"},
    {WindowCommand::expandSettings, "expandSettings"},
    {WindowCommand::toggleFoldDisplay, "toggleFoldDisplay"},
    {WindowCommand::showDialer, "showDialer"},
    {WindowCommand::openFiles, "openFiles"},
    {WindowCommand::openDesktop, "openDesktop"},
    {WindowCommand::openCamera, "openCamera"},
    {WindowCommand::popUpCurrentApp, "popUpCurrentApp"},
    {WindowCommand::popOutCurrentApp, "popOutCurrentApp"},
    {WindowCommand::toggleStayOn, "toggleStayOn"},
    {WindowCommand::takeScreenshot, "takeScreenshot"},
    {WindowCommand::toggleRecord, "toggleRecord"},
    {WindowCommand::togglePin, "togglePin"},
    {WindowCommand::wake, "wake"},
    {WindowCommand::switchKeyboardLanguage, "switchKeyboardLanguage"},
    {WindowCommand::togglePrivacyLock, "togglePrivacyLock"},
    {WindowCommand::ringPhone, "ringPhone"},
    {WindowCommand::disconnectPhone, "disconnectPhone"},
    {WindowCommand::openPhotoStream, "openPhotoStream"},
    {WindowCommand::customize, "customize"},
    {WindowCommand::openLauncher, "openLauncher"},
    {WindowCommand::showMoreMenu, "showMoreMenu"},
});

} // namespace

// Built from the table on the first call and then shared; callers get a reference to the same list
// each time.
const QList<WindowCommand>& allCases() {
    static const QList<WindowCommand> cases = names.values();
    return cases;
}

// A command the table lacks gives an empty string rather than failing.
QString name(WindowCommand command) { return names.toText(command).value_or(QString()); }

// Text not in the table gives no command; the match is the table's, as its names are written.
std::optional<WindowCommand> fromName(const QString& name) { return names.fromText(name); }

} // namespace veltrane::WindowCommands
