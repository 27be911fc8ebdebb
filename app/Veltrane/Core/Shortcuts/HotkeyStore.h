#pragma once

#include "Veltrane/Core/Shortcuts/HotkeyBinding.h"
#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace veltrane {

// The window-local hotkeys: the list of bindings kept as JSON in the settings
// (HotkeyPreferences::bindings), seeded with the defaults on first use and
// with each default added later exactly once, the lookup of the action a key
// event triggers, and the rules a new combination must pass. Nothing is cached:
// every operation reads the settings afresh. Main thread only.
//
// Each write that changes bindings (set, clear, reset) posts, after the
// settings hold the new list, "HotkeysDidChangeNotification" and then
// "HUDShortcutsDidChangeNotification". An element of the stored list that
// cannot be read is skipped by every lookup and written back unchanged; a
// stored value that is no list at all is copied aside
// (HotkeyPreferences::unreadableBindings) before anything is written
// over it.
class HotkeyStore {
public:
    static inline const QString didChangeNotification = QStringLiteral("HotkeysDidChangeNotification");

    // Why a combination was refused.
    class RejectReason : public std::exception {
    public:
        enum class Kind { inUse, needsModifier, reserved };

        static RejectReason inUse(QString holder) { return RejectReason(Kind::inUse, std::move(holder)); }
        static RejectReason needsModifier() { return RejectReason(Kind::needsModifier, {}); }
        static RejectReason reserved() { return RejectReason(Kind::reserved, {}); }

        Kind kind() const { return kind_; }
        // The name of the action holding the combination (inUse only).
        QString holder() const { return holder_; }
        // The text shown to the user, in the interface language.
        QString errorDescription() const;
        const char* what() const noexcept override;

        friend bool operator==(const RejectReason& a, const RejectReason& b) {
            return a.kind_ == b.kind_ && a.holder_ == b.holder_;
        }

    private:
        RejectReason(Kind kind, QString holder) : kind_(kind), holder_(std::move(holder)) {}
        Kind kind_;
        QString holder_;
        mutable QByteArray what_;
    };

    // A binding for every built-in action but the quick dialer, in table
    // order, then the launcher on ⇧⌘A: 17 in all.
    static const QList<HotkeyBinding>& defaultBindings();
    // The identifier seeding records for a default ("builtin.home", "launcher").
    static QString defaultIdentifier(const HotkeyAction& action);

    static std::optional<HotkeyBinding> binding(const HotkeyAction& action);
    // The action of the first binding the event matches (action(matching:)).
    static std::optional<HotkeyAction> actionMatching(const KeyEvent& event);
    static std::optional<RejectReason> validate(const KeyCombo& combo, const HotkeyAction& action);
    // The modifiers a shortcut needs one of, as the desktop names them:
    // "Ctrl, Meta or Alt".
    static QString neededModifiers();
    // Stores the combination as the action's only binding, at the end of the
    // list. Throws RejectReason when it is refused (nothing stored or posted);
    // returns false when the settings could not be written (nothing posted).
    static bool set(const KeyCombo& combo, const HotkeyAction& action);
    // Removes the action's binding; false when the settings could not be written.
    static bool clear(const HotkeyAction& action);
    // The defaults, then the app hotkeys whose combinations no default uses.
    static bool resetToDefaults();

    // Adds the defaults not yet offered; posts nothing.
    static void seedIfNeeded();
    // The readable bindings in stored order.
    static QList<HotkeyBinding> loadStored();
    // Writes the list (followed by the stored elements that cannot be read);
    // false when nothing was written.
    static bool persist(const QList<HotkeyBinding>& bindings);

private:
    static void postChanges();
};

} // namespace veltrane
