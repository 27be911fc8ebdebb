/*
 * Drives the auto-unlock PIN row: load reads whether a PIN exists, show asks the owner before
 * fetching the PIN, and change, save, cancel and remove move between the states that state()
 * derives from its flags. Every store call goes through the Store's functions, so tests can
 * replace the keyring and the owner check. The coroutines hold a QPointer and stop after any await
 * that outlived the row, and each change of what is shown ends with changed().
 */
#include "Veltrane/Core/Mirror/AutoUnlockPinRow.h"

#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Mirror/AutoUnlockPINStore.h"

#include <QPointer>

namespace veltrane {

AutoUnlockPinRow::AutoUnlockPinRow(Store store, QObject* parent) : QObject(parent), store_(std::move(store)) {}

AutoUnlockPinRow::Store AutoUnlockPinRow::standardStore() {
    Store store;
    store.hasPin = []() { return AutoUnlockPINStore::hasPin(); };
    store.setPin = [](QString pin) { return AutoUnlockPINStore::setPin(std::move(pin)); };
    store.deletePin = []() { return AutoUnlockPINStore::deletePin(); };
    store.getPin = []() { return AutoUnlockPINStore::getPin(); };
    store.canAuthenticate = []() { return OwnerAuthenticator::system().canEvaluate(); };
    store.authenticate = [](QString reason) -> QCoro::Task<OwnerCheck> {
        const OwnerAuthenticator::Reply reply = co_await OwnerAuthenticator::system().authenticate(reason);
        co_return OwnerCheck{reply.success, reply.error};
    };
    return store;
}

// No saved PIN wins over editing, and editing wins over a revealed PIN: hasSavedPin_ false with
// editingPin_ true still reads noPin.
AutoUnlockPinRow::State AutoUnlockPinRow::state() const {
    if (!hasSavedPin_) return State::noPin;
    if (editingPin_) return State::replacing;
    return revealedPin_ ? State::savedShown : State::savedHidden;
}

QCoro::Task<void> AutoUnlockPinRow::load() {
    QPointer<AutoUnlockPinRow> self(this);
    const bool stored = co_await store_.hasPin();
    if (!self) co_return;
    hasSavedPin_ = stored;
    emit changed();
}

QCoro::Task<void> AutoUnlockPinRow::show() {
    QPointer<AutoUnlockPinRow> self(this);
    message_.reset();
    // busy_ and the cleared message reach the view before the owner prompt, which can wait on the
    // user.
    busy_ = true;
    emit changed();
    std::optional<QString> why;
    std::optional<QString> pin;
    // Without a way to confirm the owner the PIN stays hidden: a PIN shown
    // to whoever sits at an unlocked computer would unlock the phone too.
    if (!co_await store_.canAuthenticate()) {
        why = L10n(QStringLiteral("The PIN can't be shown: this computer has no way to confirm it's you (no "
                                  "authentication agent is running)."));
    } else {
        const OwnerCheck check = co_await store_.authenticate(revealReason);
        if (!self) co_return;
        if (check.success)
            pin = co_await store_.getPin();
        else
            why = L10n(QStringLiteral("The PIN stays hidden: %1"))
                      .arg(check.error.value_or(L10n(QStringLiteral("authentication did not succeed."))));
    }
    // This check also covers the no-authenticator branch and the getPin await, which the earlier
    // check does not.
    if (!self) co_return;
    busy_ = false;
    // After a successful check getPin can still find nothing; then no PIN and no message are set
    // and the row stays savedHidden.
    revealedPin_ = pin;
    message_ = why;
    emit changed();
}

void AutoUnlockPinRow::hide() {
    revealedPin_.reset();
    message_.reset();
    emit changed();
}

void AutoUnlockPinRow::change() {
    editingPin_ = true;
    // Starting to edit also hides a shown PIN.
    revealedPin_.reset();
    message_.reset();
    emit changed();
}

QCoro::Task<void> AutoUnlockPinRow::remove() {
    QPointer<AutoUnlockPinRow> self(this);
    co_await store_.deletePin();
    if (!self) co_return;
    hasSavedPin_ = false;
    editingPin_ = false;
    revealedPin_.reset();
    message_.reset();
    emit changed();
}

QCoro::Task<void> AutoUnlockPinRow::save(QString pin) {
    QPointer<AutoUnlockPinRow> self(this);
    // The setPin result is not read: after a failed write the old PIN is still stored, so hasPin
    // gives true and the row returns to savedHidden.
    co_await store_.setPin(pin);
    if (!self) co_return;
    // The row shows what the store really holds (a blank PIN deletes it).
    const bool stored = co_await store_.hasPin();
    if (!self) co_return;
    hasSavedPin_ = stored;
    editingPin_ = false;
    message_.reset();
    emit changed();
}

void AutoUnlockPinRow::cancel() {
    // hasSavedPin_ is untouched, so the row returns to whatever was stored before editing.
    editingPin_ = false;
    message_.reset();
    emit changed();
}

} // namespace veltrane
