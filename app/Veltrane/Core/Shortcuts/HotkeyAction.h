#pragma once

#include "Veltrane/Core/Shortcuts/BuiltinHotkey.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrane {

// What a hotkey does: a built-in mirror-window action, launching one phone
// app, or opening the app launcher. Equal when the case and every payload
// field are equal (an absent component equals only an absent one).
struct HotkeyAction {
    enum class Kind { builtin, launchApp, openLauncher };

    Kind kind = Kind::openLauncher;
    BuiltinHotkey hotkey = BuiltinHotkey::home; // builtin only
    QString package;                            // launchApp only
    QString label;                              // launchApp only
    std::optional<QString> component;           // launchApp only

    static HotkeyAction builtin(BuiltinHotkey hotkey);
    static HotkeyAction launchApp(QString package, QString label, std::optional<QString> component = std::nullopt);
    static HotkeyAction openLauncher();

    // The name conflicts are reported with: the built-in title, "Launch <label>" or "Apps…".
    QString displayName() const;

    // The stored form: {"builtin":{"_0":"home"}}, {"launchApp":{"package":…,
    // "label":…[,"component":…]}} or {"openLauncher":{}}.
    QJsonObject toJson() const;
    // Nothing for any object that is not exactly one of those.
    static std::optional<HotkeyAction> fromJson(const QJsonValue& value);

    friend bool operator==(const HotkeyAction& a, const HotkeyAction& b);
};

size_t qHash(const HotkeyAction& action, size_t seed = 0);

} // namespace veltrane
