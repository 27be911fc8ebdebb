/*
 * Checks the account owner through polkit's CheckAuthorization method on a given bus. check puts
 * together the subject (this process, by pid), the action, a details map, the flags and an empty
 * cancellation id. It sends them asynchronously with a time-out and hands back the raw reply
 * message. canEvaluate runs check without interaction and counts any normal reply as usable.
 * authenticate runs check with interaction allowed and turns either the error or the (bba{ss})
 * result into a Reply. system() and mirrorUnlock() each keep one authenticator on the system bus,
 * created the first time they are called.
 */
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"

#include <QCoroDBusPendingCall>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QMap>

namespace veltrane {

namespace {

constexpr auto authorityService = "org.freedesktop.PolicyKit1";
constexpr auto authorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr auto authorityInterface = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag that lets polkit ask the user through the agent.
constexpr quint32 allowUserInteraction = 1;
// The quiet check takes D-Bus's default time-out (-1); a person typing a
// password gets minutes, not D-Bus's default 25 seconds.
constexpr int interactiveTimeoutMs = 5 * 60 * 1000;

// polkit's (sa{sv}) subject: this process.
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

// Writes the subject as a D-Bus structure of a string and a variant map, which is the (sa{sv})
// shape polkit expects.
QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

// Reading is the mirror image of writing; qDBusRegisterMetaType needs both operators.
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace veltrane

// QVariant::fromValue(subject) needs this declaration, and it has to sit outside any namespace,
// which is why both namespaces are closed around it.
Q_DECLARE_METATYPE(veltrane::PolkitSubject)

namespace veltrane {

namespace {

using StringMap = QMap<QString, QString>;

class PolkitOwnerAuthenticator final : public OwnerAuthenticator {
public:
    PolkitOwnerAuthenticator(QDBusConnection bus, QString action) : bus_(std::move(bus)), action_(std::move(action)) {
        // Registration has to happen before the first check marshals a PolkitSubject or a string
        // map.
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<StringMap>();
    }

    QCoro::Task<bool> canEvaluate() override {
        // Without a connection nothing is sent and the answer is simply false.
        if (!bus_.isConnected()) co_return false;
        // A check without interaction answers for a known action (authorized
        // or a challenge) and fails for an unknown one or a missing authority.
        const QDBusMessage reply = co_await check({}, 0, -1);
        co_return reply.type() == QDBusMessage::ReplyMessage;
    }

    QCoro::Task<Reply> authenticate(QString reason) override {
        // unavailable is set, because with no bus nobody could be asked.
        if (!bus_.isConnected()) co_return Reply{false, QStringLiteral("no system bus"), true};
        StringMap details;
        // An empty reason adds no details entry at all.
        if (!reason.isEmpty()) details.insert(QStringLiteral("polkit.message"), reason);
        const QDBusMessage reply = co_await check(details, allowUserInteraction, interactiveTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // polkit's own cancellation is the person's answer; any other
            // error (no agent to ask, no authority) means nobody was asked.
            const bool cancelled = reply.errorName() == QLatin1String("org.freedesktop.PolicyKit1.Error.Cancelled");
            // A cancellation gives unavailable false, since the person did answer. Every other
            // error gives unavailable true.
            co_return Reply{false, reply.errorMessage(), !cancelled};
        }
        bool authorized = false;
        // A reply with no arguments counts as not authorized, with no error text.
        if (!reply.arguments().isEmpty()) {
            const auto result = reply.arguments().constFirst().value<QDBusArgument>();
            bool challenge = false;
            StringMap resultDetails;
            result.beginStructure();
            // The fields read are, in order: is-authorized, is-challenge, and a map of string
            // details.
            result >> authorized >> challenge >> resultDetails;
            result.endStructure();
            // A refusal that carries the dismissed detail is reported as a cancellation. Any other
            // refusal comes back as a plain no.
            if (!authorized && resultDetails.contains(QStringLiteral("polkit.dismissed")))
                co_return Reply{false, QStringLiteral("The authentication was cancelled.")};
        }
        // std::nullopt keeps the error empty, both for success and for a plain refusal.
        co_return Reply{authorized, std::nullopt};
    }

private:
    QCoro::Task<QDBusMessage> check(const StringMap& details, quint32 flags, int timeoutMs) {
        // The subject names this process by its pid, with a start-time of zero.
        PolkitSubject subject{QStringLiteral("unix-process"),
                              {{QStringLiteral("pid"), QVariant::fromValue(quint32(QCoreApplication::applicationPid()))},
                               {QStringLiteral("start-time"), QVariant::fromValue(quint64(0))}}};
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(authorityService),
                                                           QString::fromLatin1(authorityPath),
                                                           QString::fromLatin1(authorityInterface),
                                                           QStringLiteral("CheckAuthorization"));
        // The final empty string is the cancellation id, which is not used here.
        call << QVariant::fromValue(subject) << action_ << QVariant::fromValue(details)
             << flags << QString();
        // A time-out of -1 uses the D-Bus default; the interactive path passes five minutes.
        QDBusPendingCall pending = bus_.asyncCall(call, timeoutMs);
        // Once the call resumes, reply() holds either the return message or the error message, and
        // callers tell them apart by its type.
        co_await pending;
        co_return pending.reply();
    }

    QDBusConnection bus_;
    QString action_;
};

} // namespace

OwnerAuthenticator& OwnerAuthenticator::system() {
    // Made the first time it is called and kept for the life of the process. The default action
    // argument applies here.
    static std::unique_ptr<OwnerAuthenticator> authenticator = makePolkit(QDBusConnection::systemBus());
    return *authenticator;
}

OwnerAuthenticator& OwnerAuthenticator::mirrorUnlock() {
    static std::unique_ptr<OwnerAuthenticator> authenticator =
        makePolkit(QDBusConnection::systemBus(), QString::fromLatin1(mirrorUnlockAction));
    return *authenticator;
}

// Neither the bus nor the action is checked here; a disconnected bus shows up later, in
// canEvaluate and authenticate.
std::unique_ptr<OwnerAuthenticator> OwnerAuthenticator::makePolkit(QDBusConnection bus, const QString& action) {
    return std::make_unique<PolkitOwnerAuthenticator>(std::move(bus), action);
}

} // namespace veltrane
