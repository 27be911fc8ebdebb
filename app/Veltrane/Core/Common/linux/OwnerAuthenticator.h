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
    };

    virtual ~OwnerAuthenticator() = default;

    // Whether an authentication can be asked for at all here.
    virtual QCoro::Task<bool> canEvaluate() = 0;
    // Asks, with `reason` shown to the person where the system allows it.
    virtual QCoro::Task<Reply> authenticate(QString reason) = 0;

    // polkit's action "com.sarnolt.app.reveal-pin" (auth_self) on the system bus.
    static OwnerAuthenticator& system();
    // The same over a given bus (tests use a private one with a fake authority).
    static std::unique_ptr<OwnerAuthenticator> makePolkit(QDBusConnection bus);

    static constexpr const char* polkitAction = "com.sarnolt.app.reveal-pin";
};

} // namespace veltrane
