/*
 * Keeps the auto-unlock PIN as one keyring item through SecretStore; UserDefaults holds only the
 * old plain-text copy and a marker, and OwnerAuthenticator guards the reveal. getPin and
 * availability each run the legacy migration first, so a PIN still in plain text moves into the
 * keyring on the first query that finds it. Backends is a bundle of pointers passed by value into
 * every call, so tests can substitute all three services.
 */
#include "Veltrane/Core/Mirror/AutoUnlockPINStore.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"
#include "Veltrane/Core/Common/linux/SecretStore.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <QLoggingCategory>
#include <QStringDecoder>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcKeychain, "com.sarnolt.app.keychain")

QString serviceName() { return QString::fromLatin1(AutoUnlockPINStore::service); }
QString accountName() { return QString::fromLatin1(AutoUnlockPINStore::account); }

// Strict UTF-8: an item whose bytes are not text is no PIN.
std::optional<QString> utf8Text(const QByteArray& bytes) {
    // Stateless decoding treats the bytes as one complete input; any invalid or truncated sequence
    // sets hasError and the item is rejected.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Writes the trimmed, non-empty PIN over the stored one. The item is
// replaced in one write, so a failure leaves the old PIN where it was.
QCoro::Task<bool> writePin(QString trimmed, AutoUnlockPINStore::Backends backends) {
    const auto result = co_await backends.secrets->write(serviceName(), accountName(), trimmed.toUtf8());
    if (!result.ok()) {
        qCCritical(lcKeychain, "Failed to save PIN in Keychain: %d", result.code);
        if (!result.error.isEmpty()) qCWarning(lcKeychain, "The keyring said: %s", qUtf8Printable(result.error));
        co_return false;
    }
    qCInfo(lcKeychain, "Saved Auto-Unlock PIN securely in Keychain");
    co_return true;
}

} // namespace

AutoUnlockPINStore::Backends AutoUnlockPINStore::Backends::standard() {
    return Backends{&SecretStore::system(), &OwnerAuthenticator::system(), &UserDefaults::standard()};
}

QCoro::Task<bool> AutoUnlockPINStore::setPin(QString pin, Backends backends) {
    const QString trimmed = pin.trimmed();
    // A whitespace-only PIN such as "  " trims to empty, deletes the stored item and its
    // plain-text copy, and returns true.
    if (trimmed.isEmpty()) {
        co_await deletePin(backends);
        co_return true;
    }
    // A failed write returns false and leaves the legacy plain-text key in place, so the next
    // migration tries again.
    if (!co_await writePin(trimmed, backends)) co_return false;
    // The plain-text copy goes only once the keyring holds the PIN.
    backends.defaults->remove(MirrorPreferences::legacyAutoUnlockPin);
    co_return true;
}

QCoro::Task<void> AutoUnlockPINStore::migrateFromUserDefaultsIfNeeded(Backends backends) {
    const auto legacy = backends.defaults->stored(MirrorPreferences::legacyAutoUnlockPin);
    if (!legacy) co_return;
    const QString trimmed = legacy->trimmed();
    // A legacy value that is blank after trimming is not migrated.
    if (trimmed.isEmpty()) co_return;
    qCInfo(lcKeychain, "Migrating legacy plaintext PIN to Keychain");
    // setPin removes the legacy key after a successful write, and only then.
    co_await setPin(trimmed, backends);
}

QCoro::Task<std::optional<QString>> AutoUnlockPINStore::getPin(Backends backends) {
    // Migrating first means a PIN that exists only in the old plain-text setting is already in the
    // keyring for the read below.
    co_await migrateFromUserDefaultsIfNeeded(backends);
    const auto read = co_await backends.secrets->read(serviceName(), accountName());
    if (read.outcome != SecretStore::Outcome::Ok) {
        // A missing item is the normal no-PIN case and is not logged; other failures are, and both
        // give no PIN.
        if (read.outcome != SecretStore::Outcome::NotFound)
            qCWarning(lcKeychain, "Could not read the PIN from the keyring: %s", qUtf8Printable(read.error));
        co_return std::nullopt;
    }
    auto pin = utf8Text(read.data);
    // Bytes that are not valid UTF-8, or an empty item, count as no PIN.
    if (!pin || pin->isEmpty()) co_return std::nullopt;
    const auto& marker = MirrorPreferences::pinOpenAccessMarker;
    // Read before writing so the marker is written only when it is not already set.
    if (!backends.defaults->value(marker)) backends.defaults->setValue(marker, true);
    co_return pin;
}

QCoro::Task<AutoUnlockPINStore::Availability> AutoUnlockPINStore::availability(Backends backends) {
    co_await migrateFromUserDefaultsIfNeeded(backends);
    const auto read = co_await backends.secrets->read(serviceName(), accountName());
    // Ok means an item exists even if it would not decode; NoBackend is the missing keyring;
    // NotFound and every other outcome read as not stored.
    switch (read.outcome) {
    case SecretStore::Outcome::Ok: co_return Availability::Stored;
    case SecretStore::Outcome::NoBackend: co_return Availability::NoKeyring;
    default: co_return Availability::NotStored;
    }
}

QCoro::Task<bool> AutoUnlockPINStore::hasPin(Backends backends) {
    // A missing keyring answers false, the same as a missing PIN.
    co_return co_await availability(backends) == Availability::Stored;
}

QCoro::Task<void> AutoUnlockPINStore::deletePin(Backends backends) {
    co_await backends.secrets->remove(serviceName(), accountName());
    // The plain-text copy goes too, otherwise the next getPin would migrate it back into the
    // keyring.
    backends.defaults->remove(MirrorPreferences::legacyAutoUnlockPin);
}

QCoro::Task<std::optional<QString>> AutoUnlockPINStore::getPinWithBiometrics(QString reason, Backends backends) {
    // Without a way to ask, the PIN stays hidden: showing it unasked would
    // hand it to whoever sits at the computer.
    if (!co_await backends.authenticator->canEvaluate()) {
        qCCritical(lcKeychain, "Owner authentication is not available; the PIN stays hidden");
        co_return std::nullopt;
    }
    const auto reply = co_await backends.authenticator->authenticate(reason);
    // Reading after success goes through getPin, so migration and the marker apply here as well.
    if (reply.success) co_return co_await getPin(backends);
    if (reply.error) qCCritical(lcKeychain, "Touch ID authentication failed: %s", qUtf8Printable(*reply.error));
    co_return std::nullopt;
}

} // namespace veltrane
