#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

namespace veltrane {

namespace HUDShortcutActions {

namespace {

struct Row {
    HUDShortcutAction action;
    const char* raw;
    const char* title;
    const char* symbol;
    std::optional<BuiltinHotkey> hint;
};

const QList<Row>& rows() {
    using A = HUDShortcutAction;
    using B = BuiltinHotkey;
    static const QList<Row> table{
        {A::back, "back", "Back", "chevron.backward", B::back},
        {A::home, "home", "Home", "circle", B::home},
        {A::recents, "recents", "App Switcher", "square.stack", B::recents},
        {A::audioOutput, "audioOutput", "Sound (MacBook / Earphones / Mute)", "speaker.wave.2.fill", std::nullopt},
        {A::popUp, "popUp", "Pop-up Mode (DeX)", "arrow.up.right.square", B::popOut},
        {A::dex, "dex", "Samsung DeX Desktop", "display.2", B::dex},
        {A::camera, "camera", "Studio Camera", "video.fill", B::camera},
        {A::files, "files", "Files", "folder", std::nullopt},
        {A::screenshot, "screenshot", "Screenshot", "camera", std::nullopt},
        {A::record, "record", "Record", "record.circle", std::nullopt},
        {A::rotate, "rotate", "Rotate (Portrait / Landscape)", "rotate.right", std::nullopt},
        {A::hideScreen, "hideScreen", "Hide Screen", "eye.slash", B::hideScreen},
        {A::switchDisplay, "switchDisplay", "Switch Display", "rectangle.2.swap", B::switchDisplay},
        {A::notifications, "notifications", "Notifications", "bell", B::notifications},
        {A::quickSettings, "quickSettings", "Quick Settings", "gearshape.2", B::quickSettings},
        {A::clipboard, "clipboard", "Clipboard Sync", "doc.on.clipboard", std::nullopt},
        {A::switchLanguage, "switchLanguage", "Switch Keyboard Language (한/영)", "globe", B::switchLanguage},
        {A::gamingMode, "gamingMode", "Gaming Mode (WASD Keymapper)", "gamecontroller.fill", std::nullopt},
        {A::privacyLock, "privacyLock", "Privacy Lock Curtain", "lock.shield.fill", B::privacyLock},
        {A::ringPhone, "ringPhone", "Find / Ring Phone", "bell.and.waves.left.and.right.fill", std::nullopt},
        {A::phoneCall, "phoneCall", "Make Phone Call", "phone.fill", B::quickDialer},
        {A::disconnect, "disconnect", "Disconnect Phone", "eject.circle", std::nullopt},
    };
    return table;
}

const Row& row(HUDShortcutAction action) { return rows().at(static_cast<int>(action)); }

} // namespace

const QList<HUDShortcutAction>& allCases() {
    static const QList<HUDShortcutAction> cases = [] {
        QList<HUDShortcutAction> list;
        for (const Row& r : rows()) list.append(r.action);
        return list;
    }();
    return cases;
}

QString rawValue(HUDShortcutAction action) { return QString::fromLatin1(row(action).raw); }

std::optional<HUDShortcutAction> fromRawValue(const QString& rawValue) {
    for (const Row& r : rows())
        if (rawValue == QLatin1String(r.raw)) return r.action;
    return std::nullopt;
}

QString title(HUDShortcutAction action) { return L10n(QString::fromUtf8(row(action).title)); }

QString symbol(HUDShortcutAction action) { return QString::fromLatin1(row(action).symbol); }

QString shortcutHint(HUDShortcutAction action) {
    if (action == HUDShortcutAction::gamingMode) return QStringLiteral("⌘G");
    const auto hotkey = row(action).hint;
    if (!hotkey) return {};
    HotkeyStore::seedIfNeeded();
    const HotkeyAction wanted = HotkeyAction::builtin(*hotkey);
    for (const HotkeyBinding& binding : HotkeyStore::loadStored())
        if (binding.action == wanted) return binding.combo.display();
    return {};
}

} // namespace HUDShortcutActions

namespace HUDDockPositions {

const QList<HUDDockPosition>& allCases() {
    static const QList<HUDDockPosition> cases{HUDDockPosition::top, HUDDockPosition::left, HUDDockPosition::right};
    return cases;
}

QString rawValue(HUDDockPosition position) {
    switch (position) {
    case HUDDockPosition::top: return QStringLiteral("top");
    case HUDDockPosition::left: return QStringLiteral("left");
    case HUDDockPosition::right: return QStringLiteral("right");
    }
    return {};
}

std::optional<HUDDockPosition> fromRawValue(const QString& rawValue) {
    for (HUDDockPosition position : allCases())
        if (HUDDockPositions::rawValue(position) == rawValue) return position;
    return std::nullopt;
}

QString title(HUDDockPosition position) {
    switch (position) {
    case HUDDockPosition::top: return L10n(QStringLiteral("Top (Horizontal)"));
    case HUDDockPosition::left: return L10n(QStringLiteral("Left Side (Vertical)"));
    case HUDDockPosition::right: return L10n(QStringLiteral("Right Side (Vertical)"));
    }
    return {};
}

QString shortTitle(HUDDockPosition position) {
    switch (position) {
    case HUDDockPosition::top: return L10n(QStringLiteral("Top"));
    case HUDDockPosition::left: return L10n(QStringLiteral("Left"));
    case HUDDockPosition::right: return L10n(QStringLiteral("Right"));
    }
    return {};
}

QString symbol(HUDDockPosition position) {
    switch (position) {
    case HUDDockPosition::top: return QStringLiteral("rectangle.topthird.inset.filled");
    case HUDDockPosition::left: return QStringLiteral("sidebar.left");
    case HUDDockPosition::right: return QStringLiteral("sidebar.right");
    }
    return {};
}

bool isVertical(HUDDockPosition position) { return position != HUDDockPosition::top; }

} // namespace HUDDockPositions

} // namespace veltrane
