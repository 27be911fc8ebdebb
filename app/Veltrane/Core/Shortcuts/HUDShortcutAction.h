#pragma once

#include "Veltrane/Core/Common/WindowCommand.h"
#include "Veltrane/Core/Shortcuts/KeyCombo.h"

#include "SharedModels/EnumTable.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// The actions a mirror window's Quick Bar can show, in table order; stored
// by case name.
enum class HUDShortcutAction {
    back,
    home,
    recents,
    audioOutput,
    popUp,
    dex,
    camera,
    files,
    screenshot,
    record,
    rotate,
    hideScreen,
    switchDisplay,
    notifications,
    quickSettings,
    clipboard,
    switchLanguage,
    gamingMode,
    privacyLock,
    ringPhone,
    phoneCall,
    disconnect,
};

namespace HUDShortcutActions {
const QList<HUDShortcutAction>& allCases();
QString rawValue(HUDShortcutAction action);
std::optional<HUDShortcutAction> fromRawValue(const QString& rawValue);
// In the interface language.
QString title(HUDShortcutAction action);
// The symbol name of its button (SymbolIcon).
QString symbol(HUDShortcutAction action);
// What its button asks the mirror window to do.
WindowCommand command(HUDShortcutAction action);
// The display text of the hotkey bound to the same built-in action, "Ctrl+G"
// for the game keymap, else empty. Seeds the hotkey store first.
QString shortcutHint(HUDShortcutAction action);
// The game keymapper's own shortcut (the menu's), Ctrl+G.
KeyCombo gameKeymapCombo();
} // namespace HUDShortcutActions

// Where the Quick Bar is docked.
enum class HUDDockPosition { top, left, right };

namespace HUDDockPositions {
// Stored by these names.
inline constexpr auto rawValues = enumTable<HUDDockPosition>({
    {HUDDockPosition::top, "top"},
    {HUDDockPosition::left, "left"},
    {HUDDockPosition::right, "right"},
});
const QList<HUDDockPosition>& allCases();
QString rawValue(HUDDockPosition position);
std::optional<HUDDockPosition> fromRawValue(const QString& rawValue);
QString title(HUDDockPosition position);
QString shortTitle(HUDDockPosition position);
QString symbol(HUDDockPosition position);
bool isVertical(HUDDockPosition position);
} // namespace HUDDockPositions

} // namespace veltrane
