/*
 * Reads and writes the Quick Bar settings through the shortcut UserDefaults store. loadActions
 * parses the stored names, restores rotate and the sound output if they are missing, widens a
 * short bar once, and cuts the result to maxShortcuts. Saving goes through rawValues, which also
 * cuts to that length. Each setter posts the change notification only after the store reports
 * success.
 */
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"

#include "Veltrane/Core/Shortcuts/QuickBarPreferences.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"

namespace veltrane {

namespace {

using A = HUDShortcutAction;

QVariantList rawValues(const QList<HUDShortcutAction>& actions) {
    QVariantList list;
    // Actions past maxShortcuts are dropped before storing.
    for (HUDShortcutAction action : actions.mid(0, HUDShortcutManager::maxShortcuts))
        list.append(HUDShortcutActions::rawValue(action));
    return list;
}

// An array whose elements are all strings, else nothing.
std::optional<QStringList> storedStrings(const UserDefaults& defaults) {
    auto array = defaults.stored(QuickBarPreferences::actions);
    if (!array) return std::nullopt;
    QStringList strings;
    for (const QVariant& item : *array) {
        // A single non-string element rejects the whole array, and loadActions then falls back to
        // the defaults.
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        strings.append(item.toString());
    }
    return strings;
}

void insertOrAppend(QList<HUDShortcutAction>& list, qsizetype index, HUDShortcutAction action) {
    // Inserts at index when the list is long enough, otherwise appends. Index 2 in a one-item list
    // therefore puts the action second.
    if (list.size() >= index)
        list.insert(index, action);
    else
        list.append(action);
}

// At most the bar's length; rotate and the sound output are never cut: past
// the last place they take the places of the last other actions.
QList<HUDShortcutAction> cutToLength(QList<HUDShortcutAction> list) {
    // Only the first occurrence of rotate or the sound output is protected; a duplicate can be
    // removed.
    const auto kept = [&list](qsizetype i) {
        return (list[i] == A::rotate || list[i] == A::audioOutput) && list.indexOf(list[i]) == i;
    };
    // Walks from the end, removing unprotected entries until the length fits. For 18 actions
    // ending in rotate, the two entries just before rotate are removed and rotate stays last.
    for (qsizetype i = list.size() - 1; list.size() > HUDShortcutManager::maxShortcuts && i >= 0; --i)
        if (!kept(i)) list.removeAt(i);
    return list;
}

} // namespace

const QList<HUDShortcutAction>& HUDShortcutManager::defaultActions() {
    static const QList<HUDShortcutAction> list{A::back,     A::home,           A::recents, A::rotate,
                                               A::audioOutput, A::phoneCall, A::switchLanguage, A::popUp,
                                               A::dex,      A::camera,         A::screenshot};
    return list;
}

const QList<HUDShortcutAction>& HUDShortcutManager::powerUserActions() {
    static const QList<HUDShortcutAction> list =
        defaultActions() + QList<HUDShortcutAction>{A::record, A::gamingMode, A::privacyLock, A::ringPhone};
    return list;
}

QList<HUDShortcutAction> HUDShortcutManager::loadActions() {
    UserDefaults& defaults = ShortcutDefaults::get();
    const auto strings = storedStrings(defaults);
    // A missing or malformed array yields the defaults, and the widening step is marked done
    // without storing anything.
    if (!strings) {
        defaults.setValue(QuickBarPreferences::migratedLongBar, true);
        return defaultActions();
    }
    QList<HUDShortcutAction> list;
    for (const QString& raw : *strings)
        if (auto action = HUDShortcutActions::fromRawValue(raw)) list.append(*action);
    // For a stored list of back and home, these give back, home, rotate, then back, home, rotate,
    // audioOutput. The insertions are stored only if the widening below stores the list.
    if (!list.contains(A::rotate)) insertOrAppend(list, 2, A::rotate);
    if (!list.contains(A::audioOutput)) insertOrAppend(list, 3, A::audioOutput);

    // Runs once: the flag is set even when a list longer than 7 is left alone. Continuing the
    // trace, recents goes in at index 2, and switchLanguage and screenshot are appended, giving 7
    // stored actions.
    if (!defaults.value(QuickBarPreferences::migratedLongBar)) {
        defaults.setValue(QuickBarPreferences::migratedLongBar, true);
        if (list.size() <= 7) {
            for (HUDShortcutAction addition : {A::recents, A::switchLanguage, A::screenshot}) {
                if (list.contains(addition)) continue;
                if (addition == A::recents && list.size() >= 2)
                    list.insert(2, addition);
                else
                    list.append(addition);
            }
            defaults.setValue(QuickBarPreferences::actions, rawValues(list));
        }
    }
    return cutToLength(list);
}

bool HUDShortcutManager::saveActions(const QList<HUDShortcutAction>& actions) {
    // Nothing is posted when the store fails.
    if (!ShortcutDefaults::get().setValue(QuickBarPreferences::actions, rawValues(actions))) return false;
    NotificationCenter::shared().post(didChangeNotification);
    return true;
}

HUDDockPosition HUDShortcutManager::dockPosition() {
    return ShortcutDefaults::get().value(QuickBarPreferences::dockPosition);
}

bool HUDShortcutManager::setDockPosition(HUDDockPosition position) {
    if (!ShortcutDefaults::get().setValue(QuickBarPreferences::dockPosition, position)) return false;
    NotificationCenter::shared().post(didChangeNotification);
    return true;
}

bool HUDShortcutManager::alwaysVisible() { return ShortcutDefaults::get().value(QuickBarPreferences::alwaysVisible); }

bool HUDShortcutManager::setAlwaysVisible(bool visible) {
    if (!ShortcutDefaults::get().setValue(QuickBarPreferences::alwaysVisible, visible)) return false;
    NotificationCenter::shared().post(didChangeNotification);
    return true;
}

} // namespace veltrane
