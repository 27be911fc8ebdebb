#include "Veltrane/Core/Shortcuts/BuiltinHotkey.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

namespace veltrane::BuiltinHotkeys {

namespace {

struct Row {
    BuiltinHotkey hotkey;
    const char* raw;
    const char* title;
    std::optional<KeyCombo> combo;
};

KeyCombo cmd(quint16 code, const char* label, quint64 extra = 0) {
    return KeyCombo{code, ModifierFlag::command | extra, QString::fromUtf8(label)};
}

const QList<Row>& rows() {
    static const QList<Row> table{
        {BuiltinHotkey::switchLanguage, "switchLanguage", "Switch Keyboard Language (한/영)",
         KeyCombo{57, 0, QStringLiteral("Caps Lock")}},
        {BuiltinHotkey::home, "home", "Home", cmd(4, "H")},
        {BuiltinHotkey::back, "back", "Back", cmd(33, "[")},
        {BuiltinHotkey::recents, "recents", "App Switcher", cmd(48, "⇥")},
        {BuiltinHotkey::hideScreen, "hideScreen", "Hide Screen", cmd(37, "L")},
        {BuiltinHotkey::unlock, "unlock", "Wake/Unlock", cmd(32, "U")},
        {BuiltinHotkey::stayAwake, "stayAwake", "Stay Awake", cmd(40, "K")},
        {BuiltinHotkey::switchDisplay, "switchDisplay", "Switch Display", cmd(2, "D")},
        {BuiltinHotkey::notifications, "notifications", "Notifications", cmd(45, "N")},
        {BuiltinHotkey::quickSettings, "quickSettings", "Quick Settings", cmd(1, "S")},
        {BuiltinHotkey::pin, "pin", "Pin", cmd(35, "P")},
        {BuiltinHotkey::moreMenu, "moreMenu", "More", cmd(47, ".")},
        {BuiltinHotkey::popOut, "popOut", "Pop-up Mode (DeX)", cmd(31, "O", ModifierFlag::shift)},
        {BuiltinHotkey::dex, "dex", "Samsung DeX Desktop", cmd(7, "X", ModifierFlag::shift)},
        {BuiltinHotkey::camera, "camera", "Studio Camera", cmd(8, "C", ModifierFlag::shift)},
        {BuiltinHotkey::privacyLock, "privacyLock", "Privacy Lock Curtain", cmd(37, "L", ModifierFlag::control)},
        {BuiltinHotkey::quickDialer, "quickDialer", "Make Phone Call / Quick Dialer", std::nullopt},
    };
    return table;
}

const Row& row(BuiltinHotkey hotkey) { return rows().at(static_cast<int>(hotkey)); }

} // namespace

const QList<BuiltinHotkey>& allCases() {
    static const QList<BuiltinHotkey> cases = [] {
        QList<BuiltinHotkey> list;
        for (const Row& r : rows()) list.append(r.hotkey);
        return list;
    }();
    return cases;
}

QString rawValue(BuiltinHotkey hotkey) { return QString::fromLatin1(row(hotkey).raw); }

std::optional<BuiltinHotkey> fromRawValue(const QString& rawValue) {
    for (const Row& r : rows())
        if (rawValue == QLatin1String(r.raw)) return r.hotkey;
    return std::nullopt;
}

QString title(BuiltinHotkey hotkey) { return L10n(QString::fromUtf8(row(hotkey).title)); }

std::optional<KeyCombo> defaultCombo(BuiltinHotkey hotkey) { return row(hotkey).combo; }

} // namespace veltrane::BuiltinHotkeys
