/*
 * Describes each Quick Bar action and each dock position: its stored name, translated title and
 * button symbol. Actions also get their window command and the hotkey hint shown with the button.
 * Actions use a name table plus a row table indexed by the enum's integer value, so the rows must
 * follow the enum's order. Hints are read live from the hotkey store: a row names a built-in
 * hotkey, and shortcutHint looks up the combo currently stored for it. Dock positions use the name
 * table declared with their enum and switches for their texts.
 */
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include "SharedModels/EnumTable.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

namespace veltrane {

namespace HUDShortcutActions {

namespace {

// The stored names, in table order.
constexpr auto rawValues = enumTable<HUDShortcutAction>({
    {HUDShortcutAction::back, "back"},
    {HUDShortcutAction::home, "home"},
    {HUDShortcutAction::recents, "recents"},
    {HUDShortcutAction::audioOutput, "audioOutput"},
    {HUDShortcutAction::popUp, "popUp"},
    {HUDShortcutAction::dex, "dex"},
    {HUDShortcutAction::camera, "camera"},
    {HUDShortcutAction::files, "files"},
    {HUDShortcutAction::screenshot, "screenshot"},
    {HUDShortcutAction::record, "record"},
    {HUDShortcutAction::rotate, "rotate"},
    {HUDShortcutAction::hideScreen, "hideScreen"},
    {HUDShortcutAction::switchDisplay, "switchDisplay"},
    {HUDShortcutAction::notifications, "notifications"},
    {HUDShortcutAction::quickSettings, "quickSettings"},
    {HUDShortcutAction::clipboard, "clipboard"},
    {HUDShortcutAction::switchLanguage, "switchLanguage"},
    {HUDShortcutAction::gamingMode, "gamingMode"},
    {HUDShortcutAction::privacyLock, "privacyLock"},
    {HUDShortcutAction::ringPhone, "ringPhone"},
    {HUDShortcutAction::phoneCall, "phoneCall"},
    {HUDShortcutAction::disconnect, "disconnect"},
});

// In the enum's order.
struct Row {
    // Untranslated; title() passes it through L10n.
    const char* title;
    // symbol() reads this as Latin-1.
    const char* symbol;
    WindowCommand command;
    // The built-in hotkey whose stored combo becomes the button's hint. None means no hint, except
    // for gaming mode, which shortcutHint handles separately.
    std::optional<BuiltinHotkey> hint;
};

const QList<Row>& rows() {
    using B = BuiltinHotkey;
    using C = WindowCommand;
    // Built once, on first use. Where an action has a hint, it runs the same command as that
    // built-in hotkey, so the bar button and the keyboard do the same thing.
    static const QList<Row> table{
        {QT_TR_NOOP("Back"), "chevron.backward", C::sendBack, B::back},
        {QT_TR_NOOP("Home"), "circle", C::sendHome, B::home},
        {QT_TR_NOOP("App Switcher"), "square.stack", C::sendRecents, B::recents},
        {QT_TR_NOOP("Sound (Computer / Earphones / Mute)"), "speaker.wave.2.fill", C::cycleAudioOutput, std::nullopt},
        {QT_TR_NOOP("Pop-up Mode (DeX)"), "arrow.up.right.square", C::popUpCurrentApp, B::popOut},
        {QT_TR_NOOP("Samsung DeX Desktop"), "display.2", C::openDesktop, B::dex},
        {QT_TR_NOOP("Studio Camera"), "video.fill", C::openCamera, B::camera},
        {QT_TR_NOOP("Files"), "folder", C::openFiles, std::nullopt},
        {QT_TR_NOOP("Screenshot"), "camera", C::takeScreenshot, std::nullopt},
        {QT_TR_NOOP("Record"), "record.circle", C::toggleRecord, std::nullopt},
        {QT_TR_NOOP("Rotate (Portrait / Landscape)"), "rotate.right", C::rotateDevice, std::nullopt},
        {QT_TR_NOOP("Hide Screen"), "eye.slash", C::toggleScreenOff, B::hideScreen},
        {QT_TR_NOOP("Switch Display"), "rectangle.2.swap", C::toggleFoldDisplay, B::switchDisplay},
        {QT_TR_NOOP("Notifications"), "bell", C::expandNotifications, B::notifications},
        {QT_TR_NOOP("Quick Settings"), "gearshape.2", C::expandSettings, B::quickSettings},
        {QT_TR_NOOP("Clipboard Sync"), "doc.on.clipboard", C::toggleClipboardSync, std::nullopt},
        {QT_TR_NOOP("Switch Keyboard Language (한/영)"), "globe", C::switchKeyboardLanguage, B::switchLanguage},
        {QT_TR_NOOP("Gaming Mode (WASD Keymapper)"), "gamecontroller.fill", C::toggleGameKeymapper, std::nullopt},
        {QT_TR_NOOP("Privacy Lock Curtain"), "lock.shield.fill", C::togglePrivacyLock, B::privacyLock},
        {QT_TR_NOOP("Find / Ring Phone"), "bell.and.waves.left.and.right.fill", C::ringPhone, std::nullopt},
        {QT_TR_NOOP("Make Phone Call"), "phone.fill", C::showDialer, B::quickDialer},
        {QT_TR_NOOP("Disconnect Phone"), "eject.circle", C::disconnectPhone, std::nullopt},
    };
    return table;
}

// Looks a row up by position: HUDShortcutAction::audioOutput (3) reads the fourth row.
const Row& row(HUDShortcutAction action) { return rows().at(static_cast<int>(action)); }

} // namespace

const QList<HUDShortcutAction>& allCases() {
    static const QList<HUDShortcutAction> cases = rawValues.values();
    return cases;
}

QString rawValue(HUDShortcutAction action) { return rawValues.toText(action).value_or(QString()); }

std::optional<HUDShortcutAction> fromRawValue(const QString& rawValue) { return rawValues.fromText(rawValue); }

QString title(HUDShortcutAction action) { return L10n(QString::fromUtf8(row(action).title)); }

QString symbol(HUDShortcutAction action) { return QString::fromLatin1(row(action).symbol); }

WindowCommand command(HUDShortcutAction action) { return row(action).command; }

// Fixed here rather than read from the hotkey store, so rebinding hotkeys never changes it.
KeyCombo gameKeymapCombo() { return KeyCombo{5, ModifierFlag::command, QStringLiteral("G")}; }

QString shortcutHint(HUDShortcutAction action) {
    // Gaming mode has no built-in hotkey in its row, so its hint is this fixed combo's display
    // text.
    if (action == HUDShortcutAction::gamingMode) return gameKeymapCombo().display();
    const auto hotkey = row(action).hint;
    if (!hotkey) return {};
    // Seeds the store before searching; the loop then reads only what is stored.
    HotkeyStore::seedIfNeeded();
    const HotkeyAction wanted = HotkeyAction::builtin(*hotkey);
    // The first stored binding for the same built-in action supplies the text. The result is empty
    // when no stored binding names it.
    for (const HotkeyBinding& binding : HotkeyStore::loadStored())
        if (binding.action == wanted) return binding.combo.display();
    return {};
}

} // namespace HUDShortcutActions

namespace HUDDockPositions {

const QList<HUDDockPosition>& allCases() {
    static const QList<HUDDockPosition> cases = rawValues.values();
    return cases;
}

QString rawValue(HUDDockPosition position) { return rawValues.toText(position).value_or(QString()); }

std::optional<HUDDockPosition> fromRawValue(const QString& rawValue) { return rawValues.fromText(rawValue); }

QString title(HUDDockPosition position) {
    switch (position) {
    case HUDDockPosition::top: return L10n(QStringLiteral("Top (Horizontal)"));
    case HUDDockPosition::left: return L10n(QStringLiteral("Left Side (Vertical)"));
    case HUDDockPosition::right: return L10n(QStringLiteral("Right Side (Vertical)"));
    }
    // Reached only for a value outside the three cases, which gets an empty title.
    return {};
}

QString shortTitle(HUDDockPosition position) {
    switch (position) {
    case HUDDockPosition::top: return L10n(QStringLiteral("Top"));
    case HUDDockPosition::left: return L10n(QStringLiteral("Left"));
    case HUDDockPosition::right: return L10n(QStringLiteral("Right"));
    }
    // Same fallback as title(): an empty string outside the three cases.
    return {};
}

QString symbol(HUDDockPosition position) {
    switch (position) {
    case HUDDockPosition::top: return QStringLiteral("rectangle.topthird.inset.filled");
    case HUDDockPosition::left: return QStringLiteral("sidebar.left");
    case HUDDockPosition::right: return QStringLiteral("sidebar.right");
    }
    // An empty symbol name outside the three cases.
    return {};
}

// Left and right docks lay the bar out vertically; only top is horizontal.
bool isVertical(HUDDockPosition position) { return position != HUDDockPosition::top; }

} // namespace HUDDockPositions

} // namespace veltrane
