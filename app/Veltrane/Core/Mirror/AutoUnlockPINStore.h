#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrane {

class OwnerAuthenticator;
class SecretStore;
class UserDefaults;

// The phone's lock-screen PIN, the only secret the program keeps: one item in
// the user's keyring (service "com.sarnolt.app.credentials", key
// "autoUnlockPin", the trimmed PIN as UTF-8). Every operation goes to the
// keyring, so each is a coroutine; none throws, and a keyring that fails reads
// as no PIN. There is no plain-text fallback.
class AutoUnlockPINStore {
public:
    static constexpr const char* service = "com.sarnolt.app.credentials";
    static constexpr const char* account = "autoUnlockPin";
    // The plain-text copy kept by earlier versions is read once, moved and
    // removed (MirrorPreferences::legacyAutoUnlockPin). The first read of
    // the PIN sets MirrorPreferences::pinOpenAccessMarker: the Secret Service
    // has no per-application access list to rewrite the item with, so the
    // read only records that it ran.

    // Where the store keeps things; the standard ones unless a test says.
    struct Backends {
        SecretStore* secrets = nullptr;
        OwnerAuthenticator* authenticator = nullptr;
        UserDefaults* defaults = nullptr;
        static Backends standard();
    };

    enum class Availability {
        Stored,
        NotStored,
        // No keyring service runs; the PIN row says so.
        NoKeyring,
    };

    // Stores the trimmed PIN over any stored one; an empty one deletes it.
    // The old PIN stays when the write fails. Returns whether it was kept.
    static QCoro::Task<bool> setPin(QString pin, Backends backends = Backends::standard());
    static QCoro::Task<std::optional<QString>> getPin(Backends backends = Backends::standard());
    static QCoro::Task<bool> hasPin(Backends backends = Backends::standard());
    // hasPin, telling a missing keyring apart from a missing PIN.
    static QCoro::Task<Availability> availability(Backends backends = Backends::standard());
    static QCoro::Task<void> deletePin(Backends backends = Backends::standard());
    static QCoro::Task<void> migrateFromUserDefaultsIfNeeded(Backends backends = Backends::standard());
    // The PIN after the owner authenticated with `reason` in the prompt; none
    // when they do not, or when no authentication can be asked for.
    static QCoro::Task<std::optional<QString>> getPinWithBiometrics(QString reason,
                                                                    Backends backends = Backends::standard());
};

} // namespace veltrane
