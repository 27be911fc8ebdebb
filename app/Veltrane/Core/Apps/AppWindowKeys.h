#pragma once

#include "Veltrane/Core/Shortcuts/BuiltinHotkey.h"

#include <QStringList>

#include <optional>

namespace veltrane {

struct KeyEvent;

// The keys an app window keeps for itself and the phone commands of its
// hotkeys. Pure functions.
namespace AppWindowKeys {

enum class Shortcut { zoomIn, zoomOut, zoomReset, screenshot, record, pin };

// Ctrl (⌘) alone among Ctrl, Super and Alt, Shift and Caps Lock aside, with
// the key's characters as Shift makes them: "=" or "+" zoom in, "-" or "_"
// zoom out, "0" resets, "s" screenshot, "r" record, "p" pin. Ctrl+Shift+S
// ("S") is none of them.
std::optional<Shortcut> shortcut(const KeyEvent& event);

// The words after "adb -s <serial> shell" for a built-in hotkey acting on the
// phone, on the window's display: keys go to that display ("input -d N …"),
// never to the phone's own screen, so without a display there is none.
// Nothing for hotkeys that are no phone command.
std::optional<QStringList> phoneCommand(BuiltinHotkey hotkey, std::optional<qint64> displayId);

// "wm density <dpi> -d <display>".
QStringList densityCommand(int dpi, qint64 displayId);

} // namespace AppWindowKeys

} // namespace veltrane
