#pragma once

#include "Veltrane/Core/Common/WindowCommand.h"
#include "Veltrane/Core/Shortcuts/KeyCombo.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// The built-in mirror-window actions a hotkey can name, in the order of the
// settings page and of the default table. Stored by case name.
enum class BuiltinHotkey {
    switchLanguage,
    home,
    back,
    recents,
    hideScreen,
    unlock,
    stayAwake,
    switchDisplay,
    notifications,
    quickSettings,
    pin,
    moreMenu,
    popOut,
    dex,
    camera,
    privacyLock,
    quickDialer,
};

namespace BuiltinHotkeys {
const QList<BuiltinHotkey>& allCases();
QString rawValue(BuiltinHotkey hotkey);
std::optional<BuiltinHotkey> fromRawValue(const QString& rawValue);
// The title shown to the user, in the interface language.
QString title(BuiltinHotkey hotkey);
// The combination it starts with; none for the quick dialer.
std::optional<KeyCombo> defaultCombo(BuiltinHotkey hotkey);
// What it asks the mirror window to do.
WindowCommand command(BuiltinHotkey hotkey);
} // namespace BuiltinHotkeys

} // namespace veltrane
