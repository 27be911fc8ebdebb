/*
 * Maps key events to window shortcuts and builds the adb shell word lists for hotkeys and display
 * density. Only the phone commands that go through input need a display ID.
 */
#include "Veltrane/Core/Apps/AppWindowKeys.h"

#include "Veltrane/Core/Shortcuts/KeyEvent.h"

namespace veltrane::AppWindowKeys {

std::optional<Shortcut> shortcut(const KeyEvent& event) {
    using namespace ModifierFlag;
    // Only the three masked modifiers are compared, so Shift and Caps Lock can be down; Command
    // with Option or Control matches nothing.
    if ((event.modifierFlags & (control | option | command)) != command) return std::nullopt;
    QString characters = event.charactersIgnoringModifiers.value_or(QString());
    // Letters come as Qt names their keys (upper case): Shift decides the case.
    if (characters.size() == 1 && characters.at(0).isLetter())
        characters = event.has(shift) ? characters.toUpper() : characters.toLower();
    if (characters == QLatin1String("=") || characters == QLatin1String("+")) return Shortcut::zoomIn;
    if (characters == QLatin1String("-") || characters == QLatin1String("_")) return Shortcut::zoomOut;
    if (characters == QLatin1String("0")) return Shortcut::zoomReset;
    if (characters == QLatin1String("s")) return Shortcut::screenshot;
    if (characters == QLatin1String("r")) return Shortcut::record;
    if (characters == QLatin1String("p")) return Shortcut::pin;
    return std::nullopt;
}

std::optional<QStringList> phoneCommand(BuiltinHotkey hotkey, std::optional<qint64> displayId) {
    // Input commands are prefixed with "input -d <display>"; without a display ID they yield
    // nothing.
    const auto onDisplay = [&](const QStringList& words) -> std::optional<QStringList> {
        if (!displayId) return std::nullopt;
        return QStringList{QStringLiteral("input"), QStringLiteral("-d"), QString::number(*displayId)} + words;
    };
    const auto key = [&](int code) { return onDisplay({QStringLiteral("keyevent"), QString::number(code)}); };
    switch (hotkey) {
    case BuiltinHotkey::switchLanguage:
        return onDisplay({QStringLiteral("keycombination"), QStringLiteral("113"), QStringLiteral("62")});
    case BuiltinHotkey::home: return key(3);
    case BuiltinHotkey::back: return key(4);
    case BuiltinHotkey::recents: return key(187);
    case BuiltinHotkey::hideScreen: return key(26);
    case BuiltinHotkey::unlock: return key(82);
    // The status bar commands take no display, so they are returned even when displayId is empty.
    case BuiltinHotkey::notifications:
        return QStringList{QStringLiteral("cmd"), QStringLiteral("statusbar"), QStringLiteral("expand-notifications")};
    case BuiltinHotkey::quickSettings:
        return QStringList{QStringLiteral("cmd"), QStringLiteral("statusbar"), QStringLiteral("expand-settings")};
    // Hotkeys not listed here get no phone command.
    default: return std::nullopt;
    }
}

QStringList densityCommand(int dpi, qint64 displayId) {
    return {QStringLiteral("wm"), QStringLiteral("density"), QString::number(dpi), QStringLiteral("-d"),
            QString::number(displayId)};
}

} // namespace veltrane::AppWindowKeys
