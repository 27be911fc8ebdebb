/*
 * Maps each built-in hotkey to its stored name, its translated title, the window command it
 * triggers and its starting key combination. Names come from an enum table that works in both
 * directions. Titles, commands and combos come from a row table indexed by the enum's integer
 * value, so its rows must stay in the enum's order. Titles are only marked with QT_TR_NOOP here
 * and are translated when title() is called.
 */
#include "Veltrane/Core/Shortcuts/BuiltinHotkey.h"

#include "SharedModels/EnumTable.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

namespace veltrane::BuiltinHotkeys {

namespace {

// The stored names, in the order of the settings page.
constexpr auto rawValues = enumTable<BuiltinHotkey>({
    {BuiltinHotkey::switchLanguage, "switchLanguage"},
    {BuiltinHotkey::home, "home"},
    {BuiltinHotkey::back, "back"},
    {BuiltinHotkey::recents, "recents"},
    {BuiltinHotkey::hideScreen, "hideScreen"},
    {BuiltinHotkey::unlock, "unlock"},
    {BuiltinHotkey::stayAwake, "stayAwake"},
    {BuiltinHotkey::switchDisplay, "switchDisplay"},
    {BuiltinHotkey::notifications, "notifications"},
    {BuiltinHotkey::quickSettings, "quickSettings"},
    {BuiltinHotkey::pin, "pin"},
    {BuiltinHotkey::moreMenu, "moreMenu"},
    {BuiltinHotkey::popOut, "popOut"},
    {BuiltinHotkey::dex, "dex"},
    {BuiltinHotkey::camera, "camera"},
    {BuiltinHotkey::privacyLock, "privacyLock"},
    {BuiltinHotkey::quickDialer, "quickDialer"},
});

// In the enum's order.
struct Row {
    // Untranslated; title() passes it through L10n.
    const char* title;
    WindowCommand command;
    std::optional<KeyCombo> combo;
};

// The command modifier is always set, and any extra flags are OR-ed onto it. The label is the text
// shown for the key.
KeyCombo cmd(quint16 code, const char* label, quint64 extra = 0) {
    return KeyCombo{code, ModifierFlag::command | extra, QString::fromUtf8(label)};
}

const QList<Row>& rows() {
    // Built once, on first use. The language switch is the only default without the command
    // modifier (its flags are 0). Privacy Lock shares Hide Screen's key code and label and differs
    // only by the added control flag. The quick dialer starts unbound.
    static const QList<Row> table{
        {QT_TR_NOOP("Switch Keyboard Language (한/영)"), WindowCommand::switchKeyboardLanguage, KeyCombo{57, 0, QStringLiteral("Caps Lock")}},
        {QT_TR_NOOP("Home"), WindowCommand::sendHome, cmd(4, "H")},
        {QT_TR_NOOP("Back"), WindowCommand::sendBack, cmd(33, "[")},
        {QT_TR_NOOP("App Switcher"), WindowCommand::sendRecents, cmd(48, "⇥")},
        {QT_TR_NOOP("Hide Screen"), WindowCommand::toggleScreenOff, cmd(37, "L")},
        {QT_TR_NOOP("Wake/Unlock"), WindowCommand::wake, cmd(32, "U")},
        {QT_TR_NOOP("Stay Awake"), WindowCommand::toggleStayOn, cmd(40, "K")},
        {QT_TR_NOOP("Switch Display"), WindowCommand::toggleFoldDisplay, cmd(2, "D")},
        {QT_TR_NOOP("Notifications"), WindowCommand::expandNotifications, cmd(45, "N")},
        {QT_TR_NOOP("Quick Settings"), WindowCommand::expandSettings, cmd(1, "S")},
        {QT_TR_NOOP("Pin"), WindowCommand::togglePin, cmd(35, "P")},
        {QT_TR_NOOP("More"), WindowCommand::showMoreMenu, cmd(47, ".")},
        {QT_TR_NOOP("Pop-up Mode (DeX)"), WindowCommand::popOutCurrentApp, cmd(31, "O", ModifierFlag::shift)},
        {QT_TR_NOOP("Samsung DeX Desktop"), WindowCommand::openDesktop, cmd(7, "X", ModifierFlag::shift)},
        {QT_TR_NOOP("Studio Camera"), WindowCommand::openCamera, cmd(8, "C", ModifierFlag::shift)},
        {QT_TR_NOOP("Privacy Lock Curtain"), WindowCommand::togglePrivacyLock, cmd(37, "L", ModifierFlag::control)},
        {QT_TR_NOOP("Make Phone Call / Quick Dialer"), WindowCommand::showDialer, std::nullopt},
    };
    return table;
}

// Looks a row up by position: BuiltinHotkey::back (2) reads the third row.
const Row& row(BuiltinHotkey hotkey) { return rows().at(static_cast<int>(hotkey)); }

} // namespace

const QList<BuiltinHotkey>& allCases() {
    // Copied from the name table once, then shared by every caller.
    static const QList<BuiltinHotkey> cases = rawValues.values();
    return cases;
}

// An empty string for a value the name table lacks.
QString rawValue(BuiltinHotkey hotkey) { return rawValues.toText(hotkey).value_or(QString()); }

// Nothing for a name that is not in the table.
std::optional<BuiltinHotkey> fromRawValue(const QString& rawValue) { return rawValues.fromText(rawValue); }

QString title(BuiltinHotkey hotkey) { return L10n(QString::fromUtf8(row(hotkey).title)); }

std::optional<KeyCombo> defaultCombo(BuiltinHotkey hotkey) { return row(hotkey).combo; }

WindowCommand command(BuiltinHotkey hotkey) { return row(hotkey).command; }

} // namespace veltrane::BuiltinHotkeys
