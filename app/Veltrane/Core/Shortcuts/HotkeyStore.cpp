/*
 * Keeps the window hotkeys in the settings and answers lookups against them without caching.
 * Lookups, validation, set and clear first run seedIfNeeded, then read the list afresh through
 * readStored, which parses the stored JSON array one element at a time. Every write goes through
 * persist, which appends the unreadable elements back and copies aside a stored value that is no
 * array. Seeding records the identifier of each default it has offered, so no default is added
 * twice. Only after a successful write do set, clear and resetToDefaults post two notifications
 * through postChanges.
 */
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

#include "Veltrane/Core/Shortcuts/HotkeyPreferences.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace veltrane {

Q_LOGGING_CATEGORY(lcHotkeys, "com.sarnolt.app.hotkeys")

namespace {

// Posted by postChanges right after didChangeNotification, for the listeners of the HUD's
// shortcuts.
const QString hudDidChange = QStringLiteral("HUDShortcutsDidChangeNotification");

constexpr quint16 capsLockKey = 57;

// True for the codes KeyCode names right ⌘ (54), Caps Lock (57), right ⇧, right ⌥, right ⌃ and Fn
// (60–63). This is the set soloModifierLabel names, so only these keys can be bound with no
// modifiers from a flags-changed event.
bool isSoloModifierKey(quint16 keyCode) {
    return keyCode == 54 || keyCode == 57 || (keyCode >= 60 && keyCode <= 63);
}

// The result of one read of the bindings setting. present and isArray tell persist whether an
// existing value must be copied aside first.
struct Stored {
    // A value is stored under the key…
    bool present = false;
    // …and it is JSON data holding an array.
    bool isArray = false;
    QList<HotkeyBinding> bindings;
    // The elements that are no binding, kept to be written back.
    QJsonArray unreadable;
};

// Each early return keeps the flags as far as they got; bytes that parse to a JSON object, for
// example, give present true and isArray false.
Stored readStored() {
    Stored stored;
    UserDefaults& defaults = ShortcutDefaults::get();
    if (!defaults.contains(HotkeyPreferences::bindings)) return stored;
    stored.present = true;
    const auto bytes = defaults.stored(HotkeyPreferences::bindings);
    if (!bytes) return stored;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isArray()) return stored;
    stored.isArray = true;
    // Element by element: one binding that cannot be read costs only itself.
    for (const QJsonValue& element : document.array()) {
        if (auto binding = HotkeyBinding::fromJson(element))
            stored.bindings.append(*binding);
        else
            stored.unreadable.append(element);
    }
    return stored;
}

// Drops every binding with this action, not just the first, so that set leaves the action with
// exactly the binding it appends.
void removeAction(QList<HotkeyBinding>& list, const HotkeyAction& action) {
    list.removeIf([&](const HotkeyBinding& b) { return b.action == action; });
}

} // namespace

QString HotkeyStore::neededModifiers() {
    return L10n(QStringLiteral("%1, %2 or %3"))
        .arg(KeyCombo::modifierName(ModifierFlag::command), KeyCombo::modifierName(ModifierFlag::control),
             KeyCombo::modifierName(ModifierFlag::option));
}

QString HotkeyStore::RejectReason::errorDescription() const {
    switch (kind_) {
    case Kind::inUse:
        return L10n(QStringLiteral("Already assigned to “%1”.")).arg(holder_);
    case Kind::needsModifier:
        return L10n(QStringLiteral("Include %1 so it doesn't clash with typing on the phone.")).arg(neededModifiers());
    case Kind::reserved: return L10n(QStringLiteral("That shortcut is already used by the program or the desktop."));
    }
    // Reached only for a kind value outside the enum, and gives an empty text.
    return {};
}

const char* HotkeyStore::RejectReason::what() const noexcept {
    // Kept in the mutable member so the returned pointer stays valid while this object lives and
    // until what() is called again.
    what_ = errorDescription().toUtf8();
    return what_.constData();
}

const QList<HotkeyBinding>& HotkeyStore::defaultBindings() {
    // Built once, on the first call, and returned by reference. Built-ins without a default combo
    // are left out, and the launcher comes after every built-in.
    static const QList<HotkeyBinding> list = [] {
        QList<HotkeyBinding> result;
        for (BuiltinHotkey hotkey : BuiltinHotkeys::allCases())
            if (auto combo = BuiltinHotkeys::defaultCombo(hotkey))
                result.append(HotkeyBinding{*combo, HotkeyAction::builtin(hotkey)});
        result.append(HotkeyBinding{KeyCombo{0, ModifierFlag::shift | ModifierFlag::command, QStringLiteral("A")},
                                    HotkeyAction::openLauncher()});
        return result;
    }();
    return list;
}

QString HotkeyStore::defaultIdentifier(const HotkeyAction& action) {
    switch (action.kind) {
    case HotkeyAction::Kind::builtin: return QStringLiteral("builtin.") + BuiltinHotkeys::rawValue(action.hotkey);
    case HotkeyAction::Kind::openLauncher: return QStringLiteral("launcher");
    case HotkeyAction::Kind::launchApp: break;
    }
    // App launches get an empty identifier; none of them is in defaultBindings.
    return {};
}

QList<HotkeyBinding> HotkeyStore::loadStored() { return readStored().bindings; }

bool HotkeyStore::persist(const QList<HotkeyBinding>& bindings) {
    UserDefaults& defaults = ShortcutDefaults::get();
    // Read again here rather than trusting the caller's list, so the unreadable elements and the
    // present and array state match what the settings hold now.
    const Stored stored = readStored();
    if (stored.present && !stored.isArray) {
        // Whatever is there is no list of bindings; keep it where it can be
        // looked at before the new list takes its place.
        const QVariant unreadable = defaults.object(HotkeyPreferences::bindings.key);
        // When the copy cannot be written, the function returns before touching the bindings, so
        // the unreadable value is not lost.
        if (!defaults.setValue(HotkeyPreferences::unreadableBindings, unreadable)) {
            qCWarning(lcHotkeys) << "the stored hotkeys cannot be read and cannot be kept aside; not writing over them";
            return false;
        }
        qCWarning(lcHotkeys) << "the stored hotkeys cannot be read; kept them under"
                             << HotkeyPreferences::unreadableBindings.key;
    }
    QJsonArray array;
    for (const HotkeyBinding& binding : bindings) array.append(binding.toJson());
    // Unreadable elements go after the caller's bindings, so they survive every write and every
    // later read skips them again.
    for (const QJsonValue& element : stored.unreadable) array.append(element);
    if (!stored.unreadable.isEmpty())
        qCWarning(lcHotkeys) << "keeping" << stored.unreadable.size() << "stored hotkey(s) that cannot be read";
    if (!defaults.setValue(HotkeyPreferences::bindings, QJsonDocument(array).toJson(QJsonDocument::Compact))) {
        qCWarning(lcHotkeys) << "the hotkeys could not be saved";
        return false;
    }
    return true;
}

void HotkeyStore::seedIfNeeded() {
    UserDefaults& defaults = ShortcutDefaults::get();
    QSet<QString> seen;
    if (auto list = defaults.stored(HotkeyPreferences::seenDefaults))
        for (const QVariant& item : *list)
            if (item.typeId() == QMetaType::QString) seen.insert(item.toString());
    const bool seeded = defaults.value(HotkeyPreferences::seeded);
    // With seeded true and an empty seen set, only the popOut default can still be added below.
    if (seeded && seen.isEmpty()) {
        // Seeded before the seen set existed: everything but the pop-up
        // default was offered then.
        for (BuiltinHotkey hotkey : BuiltinHotkeys::allCases())
            if (hotkey != BuiltinHotkey::popOut) seen.insert(defaultIdentifier(HotkeyAction::builtin(hotkey)));
        seen.insert(QStringLiteral("launcher"));
    }

    QList<HotkeyBinding> list = loadStored();
    bool changed = false;
    // A default is marked as offered even when it is skipped, so one the user removed, or whose
    // combo is taken, is never offered again.
    for (const HotkeyBinding& fallback : defaultBindings()) {
        const QString id = defaultIdentifier(fallback.action);
        if (seen.contains(id)) continue;
        seen.insert(id);
        // Skipped when the action already has a binding or the combo belongs to another binding,
        // so seeding adds no second binding for an action and no second use of a combo.
        const bool actionBound = std::any_of(list.begin(), list.end(),
                                             [&](const HotkeyBinding& b) { return b.action == fallback.action; });
        if (actionBound) continue;
        const bool comboUsed = std::any_of(list.begin(), list.end(),
                                           [&](const HotkeyBinding& b) { return b.combo == fallback.combo; });
        if (comboUsed) continue;
        list.append(fallback);
        changed = true;
    }

    // Written on every call, whether or not anything changed.
    defaults.setValue(HotkeyPreferences::seeded, true);
    QStringList seenList(seen.begin(), seen.end());
    // Sorted so the stored list has a stable order whatever order the set iterates in.
    seenList.sort();
    defaults.setValue(HotkeyPreferences::seenDefaults, QVariant(seenList).toList());
    // Written only when a default was added. Nothing is posted, so callers see the added defaults
    // through their own reload.
    if (changed) persist(list);
}

std::optional<HotkeyBinding> HotkeyStore::binding(const HotkeyAction& action) {
    seedIfNeeded();
    for (const HotkeyBinding& b : loadStored())
        if (b.action == action) return b;
    return std::nullopt;
}

std::optional<HotkeyAction> HotkeyStore::actionMatching(const KeyEvent& event) {
    seedIfNeeded();
    // Only ⇧⌃⌥⌘ are compared, so Caps Lock or numeric-pad bits on the event do not stop a match.
    const quint64 flags = event.modifierFlags & ModifierFlag::comboMask;
    for (const HotkeyBinding& b : loadStored()) {
        // A modifier press or release matches only a binding with no modifiers on that very solo
        // key; for flags-changed events every other binding is skipped.
        if (event.type == KeyEvent::flagsChanged) {
            if (b.combo.modifiers == 0 && b.combo.keyCode == event.keyCode && isSoloModifierKey(event.keyCode))
                return b.action;
            continue;
        }
        // A Caps Lock binding with no modifiers matches a Caps Lock key-down event whatever
        // modifiers are held.
        if (b.combo.keyCode == capsLockKey && b.combo.modifiers == 0 && event.keyCode == capsLockKey) return b.action;
        // Otherwise the key code and kept modifiers must match exactly; a ⌘H binding does not fire
        // for ⇧⌘H.
        if (b.combo.keyCode == event.keyCode && b.combo.modifiers == flags) return b.action;
    }
    return std::nullopt;
}

std::optional<HotkeyStore::RejectReason> HotkeyStore::validate(const KeyCombo& combo, const HotkeyAction& action) {
    const quint64 kept = combo.modifiers & ModifierFlag::comboMask;
    // Only switchLanguage may go without ⌘, ⌃ or ⌥. It can be a lone solo modifier, a standalone
    // language key, or ⇧ with key code 49, which labelFor names Space.
    const bool languageKeyAllowed =
        action == HotkeyAction::builtin(BuiltinHotkey::switchLanguage) &&
        ((combo.modifiers == 0 && (isSoloModifierKey(combo.keyCode) || combo.isStandaloneLanguageKey())) ||
         (combo.modifiers == ModifierFlag::shift && combo.keyCode == 49));
    // Shift alone does not count, so ⇧A for any other action is refused as needsModifier.
    if (!languageKeyAllowed &&
        (combo.modifiers & (ModifierFlag::command | ModifierFlag::control | ModifierFlag::option)) == 0)
        return RejectReason::needsModifier();

    static const QSet<QString> reservedLabels{QStringLiteral("Q"), QStringLiteral("W"), QStringLiteral("M"),
                                              QStringLiteral("C"), QStringLiteral("V"), QStringLiteral("X"),
                                              QStringLiteral("Z"), QStringLiteral(",")};
    // Reserved only with ⌘ as the sole kept modifier, so ⇧⌘Q passes this check.
    if (kept == ModifierFlag::command && reservedLabels.contains(combo.label)) return RejectReason::reserved();

    // Seeding happens before the conflict scan, so a default it adds now is checked against too.
    seedIfNeeded();
    for (const HotkeyBinding& b : loadStored())
        if (b.combo == combo && !(b.action == action)) return RejectReason::inUse(b.action.displayName());
    return std::nullopt;
}

bool HotkeyStore::set(const KeyCombo& combo, const HotkeyAction& action) {
    if (auto reason = validate(combo, action)) throw *reason;
    seedIfNeeded();
    QList<HotkeyBinding> list = loadStored();
    // Any earlier binding of the action is removed first and the new one goes last.
    removeAction(list, action);
    list.append(HotkeyBinding{combo, action});
    if (!persist(list)) return false;
    postChanges();
    return true;
}

bool HotkeyStore::clear(const HotkeyAction& action) {
    seedIfNeeded();
    // Clearing an action that has no binding still rewrites the list and posts both notifications.
    QList<HotkeyBinding> list = loadStored();
    removeAction(list, action);
    if (!persist(list)) return false;
    postChanges();
    return true;
}

bool HotkeyStore::resetToDefaults() {
    QList<HotkeyBinding> apps = loadStored();
    // Keeps only app-launch bindings; built-in and launcher bindings are replaced wholesale by the
    // defaults.
    apps.removeIf([](const HotkeyBinding& b) { return b.action.kind != HotkeyAction::Kind::launchApp; });
    // Marks the list as seeded without running seedIfNeeded; the seen-defaults list is left as it
    // is.
    ShortcutDefaults::get().setValue(HotkeyPreferences::seeded, true);
    // An app whose combo a default uses is dropped, so an app on ⇧⌘A gives way to the launcher.
    apps.removeIf([](const HotkeyBinding& app) {
        const auto& defaults = defaultBindings();
        return std::any_of(defaults.begin(), defaults.end(), [&](const HotkeyBinding& d) { return d.combo == app.combo; });
    });
    // The defaults come first in table order, then the surviving app bindings in stored order.
    if (!persist(defaultBindings() + apps)) return false;
    postChanges();
    return true;
}

void HotkeyStore::postChanges() {
    NotificationCenter::shared().post(didChangeNotification);
    NotificationCenter::shared().post(hudDidChange);
}

} // namespace veltrane
