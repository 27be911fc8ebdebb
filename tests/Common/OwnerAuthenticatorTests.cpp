/*
 * Checks the polkit-backed OwnerAuthenticator against a fake polkit authority served on a private
 * D-Bus bus. The fixture registers FakeAuthority under polkit's well-known name and object path on
 * one connection. It then builds the authenticator on a second connection, so every
 * CheckAuthorization call crosses the bus. The fake records each call's action, details and flags
 * and answers from three switches the tests flip. The tests can then assert both which questions
 * were asked and how each kind of answer is reported.
 */
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"

#include "TestSupport/PrivateDbus.h"
#include "TestSupport/RunTask.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMap>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::runTask;
using StringMap = QMap<QString, QString>;

// polkit's authority on a private bus: answers CheckAuthorization with what
// the test set and keeps the action, flags and details it was asked with.
class FakeAuthority final : public QDBusVirtualObject {
public:
    // One CheckAuthorization request as the fake decoded it; flags defaults to 0, the
    // non-interactive value.
    struct Call {
        QString action;
        StringMap details;
        quint32 flags = 0;
    };
    QList<Call> calls;
    // When false, each call gets a D-Bus error reply instead of a result, and the tests expect its
    // message to come through as the reply's error.
    bool knowsAction = true;
    // Decides the authorized flag only for interactive calls; this fake never authorizes a quiet
    // call.
    bool authorizeInteractive = true;
    // Makes interactive calls come back unauthorized with polkit.dismissed set to "true" in the
    // result details, whatever authorizeInteractive says.
    bool dismissed = false;

    QString introspect(const QString&) const override { return {}; }

    // Returns false for any other member so Qt treats it as unhandled; for CheckAuthorization it
    // sends exactly one reply, error or result, and returns true.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("CheckAuthorization")) return false;
        const auto args = message.arguments();
        Call call;
        // Arguments follow polkit's (subject, action, details, flags, cancellation id) order; the
        // subject and cancellation id are not kept.
        call.action = args.value(1).toString();
        args.value(2).value<QDBusArgument>() >> call.details;
        call.flags = args.value(3).toUInt();
        calls << call;
        // The call is recorded before the error, so calls for an unknown action still show up in
        // calls.
        if (!knowsAction) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                                     QStringLiteral("Action is not registered")));
            return true;
        }
        // Bit 1 is polkit's allow-user-interaction flag: the tests expect 0 for the quiet check
        // and 1 for the one that may prompt.
        const bool interactive = call.flags & 1;
        StringMap resultDetails;
        if (interactive && dismissed) resultDetails.insert(QStringLiteral("polkit.dismissed"), QStringLiteral("true"));
        QDBusArgument result;
        result.beginStructure();
        // Replies with polkit's (is_authorized, is_challenge, details) struct. A quiet call gives
        // (false, true, {}), and an interactive one with the default switches gives (true, false,
        // {}). With dismissed set, it gives (false, false, {polkit.dismissed: true}).
        result << (interactive && authorizeInteractive && !dismissed) << !interactive << resultDetails;
        result.endStructure();
        connection.send(message.createReply(QVariant::fromValue(result)));
        return true;
    }
};

struct PolkitOwnerAuthenticator : ::testing::Test {
    test::PrivateDbus dbus;
    FakeAuthority authority;
    std::unique_ptr<OwnerAuthenticator> authenticator;

    void SetUp() override {
        // Skips rather than fails when no private bus could be started, reporting why.
        if (!dbus.isRunning()) GTEST_SKIP() << dbus.error().toStdString();
        QDBusConnection service = dbus.connect(QStringLiteral("polkit"));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.PolicyKit1")));
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                  &authority));
        // Built after the service and object are registered, on its own connection, so its calls
        // reach the authority through the bus daemon.
        authenticator = OwnerAuthenticator::makePolkit(dbus.connect(QStringLiteral("program")));
    }
};

TEST_F(PolkitOwnerAuthenticator, AsksForTheRevealActionWithTheReason) {
    EXPECT_TRUE(runTask(authenticator->canEvaluate()));
    const auto reply = runTask(authenticator->authenticate(QStringLiteral("Show the unlock PIN")));
    EXPECT_TRUE(reply.success);
    // canEvaluate and authenticate make exactly two calls between them.
    ASSERT_EQ(authority.calls.size(), 2);
    // The quiet check first, then the one the agent may prompt for.
    EXPECT_EQ(authority.calls[0].flags, 0u);
    EXPECT_EQ(authority.calls[1].flags, 1u);
    for (const auto& call : authority.calls) EXPECT_EQ(call.action, QStringLiteral("com.sarnolt.app.reveal-pin"));
    EXPECT_EQ(authority.calls[1].details.value(QStringLiteral("polkit.message")), QStringLiteral("Show the unlock PIN"));
}

TEST_F(PolkitOwnerAuthenticator, RefusedDismissedAndUnknownActions) {
    // The switches accumulate through this test; a plain refusal is reported as failure without an
    // error.
    authority.authorizeInteractive = false;
    auto reply = runTask(authenticator->authenticate(QStringLiteral("r")));
    EXPECT_FALSE(reply.success);
    EXPECT_FALSE(reply.error.has_value());

    // Dismissal is a failure that carries an error, unlike a plain refusal.
    authority.dismissed = true;
    reply = runTask(authenticator->authenticate(QStringLiteral("r")));
    EXPECT_FALSE(reply.success);
    EXPECT_TRUE(reply.error.has_value());

    // knowsAction is checked before dismissed in the fake, so the error reply wins and its D-Bus
    // error message becomes reply.error.
    authority.knowsAction = false;
    EXPECT_FALSE(runTask(authenticator->canEvaluate()));
    reply = runTask(authenticator->authenticate(QStringLiteral("r")));
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.error, QStringLiteral("Action is not registered"));
}

// With nothing owning polkit's name on the bus, both calls report failure instead of throwing.
TEST(PolkitOwnerAuthenticatorWithoutAuthority, CannotEvaluate) {
    test::PrivateDbus dbus;
    if (!dbus.isRunning()) GTEST_SKIP() << dbus.error().toStdString();
    auto authenticator = OwnerAuthenticator::makePolkit(dbus.connect(QStringLiteral("program")));
    EXPECT_FALSE(runTask(authenticator->canEvaluate()));
    EXPECT_FALSE(runTask(authenticator->authenticate(QStringLiteral("r"))).success);
}

} // namespace
} // namespace veltrane
