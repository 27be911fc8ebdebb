#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

namespace veltrane {

// Asks the person at the computer to prove they own the account (their
// password, through the desktop's polkit agent) before something private is
// shown.
class OwnerAuthenticator {
public:
    struct Reply {
        bool success = false;
        // Why it did not succeed, when the system said (cancelled, refused,
        // no agent); empty for a plain "no".
        std::optional<QString> error;
        // The system could not ask at all (no polkit agent, no authority).
        bool unavailable = false;
    };

    virtual ~OwnerAuthenticator() = default;

    // Whether an authentication can be asked for at all here.
    virtual QCoro::Task<bool> canEvaluate() = 0;
    // Asks, with `reason` shown to the person where the system allows it.
    virtual QCoro::Task<Reply> authenticate(QString reason) = 0;

    // polkit's action "com.sarnolt.app.reveal-pin" (auth_self) on the system bus.
    static OwnerAuthenticator& system();
    // polkit's action "com.sarnolt.app.unlock-mirror", whose prompt speaks of
    // unlocking the mirror rather than of showing the PIN.
    static OwnerAuthenticator& mirrorUnlock();
    // The same over a given bus (tests use a private one with a fake authority).
    static std::unique_ptr<OwnerAuthenticator> makePolkit(QDBusConnection bus,
                                                          const QString& action = QString::fromLatin1(polkitAction));

    static constexpr const char* polkitAction = "com.sarnolt.app.reveal-pin";
    static constexpr const char* mirrorUnlockAction = "com.sarnolt.app.unlock-mirror";
};

} // namespace veltrane
