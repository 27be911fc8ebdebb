// The companion bridge and the presenter reaching the real session
// coordinator: toasts on mirror windows, the mirror that a notification or a
// call brings up.
#include "CompanionFakes.h"
#include "Coordinator/CoordinatorFakes.h"

#include "Veltrane/Core/Notifications/CoordinatorNotificationHooks.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

const QString R1 = QStringLiteral("R5CT1");
const QString R2 = QStringLiteral("R5CT2");

// Builds a posted message from com.bank. Entries in more are added, or replace the defaults of the
// same name; for example, a category of call marks the message as a call.
QJsonObject posted(const QString& key, const QString& title, const QString& text, const QJsonObject& more = {}) {
    QJsonObject m{{"type", "posted"}, {"key", key}, {"pkg", "com.bank"}, {"app", "Bank"}, {"title", title}, {"text", text}};
    for (auto it = more.begin(); it != more.end(); ++it) m.insert(it.key(), it.value());
    return m;
}

TEST(CoordinatorHooks, CodesShowAToastOnThePhonesWindowElseOnEveryWindow) {
    test::CoordinatorHarness h;
    // One queued start lets the automatic mirror open a window for R1, which the journal names w1.
    h.factory.launches->push_back(test::starts());
    h.coordinator->autoMirrorIfNeeded({test::phone(R1)});
    h.drain();
    ASSERT_EQ(h.coordinator->mirrorWindows().size(), 1);
    CoordinatorNotificationHooks hooks(*h.coordinator);
    test::BridgeHarness b;
    // Swaps the recording hooks for the coordinator's, so toasts reach the real windows.
    b.bridge->setSessionHooks(&hooks);

    b.bridge->handle(posted("k1", "Bank", "Your code is 482916"), R1);
    EXPECT_TRUE(h.journal().contains(QString::fromUtf8("w1 toast 🔑 Copied 2FA Code: 482916")))
        << h.journal().join('\n').toStdString();
    // "elsewhere" has no window, but the toast still shows on w1 because it goes to every open
    // window.
    b.bridge->handle(posted("k2", "Bank", "Your code is 739201"), "elsewhere");
    EXPECT_TRUE(h.journal().contains(QString::fromUtf8("w1 toast 🔑 Copied 2FA Code: 739201")))
        << "a phone without a window: every open window shows it";
}

struct Unmirrored : ::testing::Test {
    test::CoordinatorHarness h;
    std::unique_ptr<CoordinatorNotificationHooks> hooks;
    test::BridgeHarness b;
    void SetUp() override {
        // Automatic mirroring is turned off, so neither phone has a window when a test starts.
        h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
        h.coordinator->autoMirrorIfNeeded({test::phone(R1), test::phone(R2, "SM-S918B")});
        h.drain();
        ASSERT_TRUE(h.coordinator->mirrorWindows().isEmpty());
        hooks = std::make_unique<CoordinatorNotificationHooks>(*h.coordinator);
        b.bridge->setSessionHooks(hooks.get());
    }
};

TEST_F(Unmirrored, ANotificationBringsUpItsPhoneOnlyWhenAsked) {
    b.bridge->handle(posted("n1", "Ann", "hi"), R2);
    h.drain();
    EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty()) << "opening on a notification is off by default";
    h.defaults.set(QStringLiteral("mirror.openOnNotification"), true);
    // A start is queued only now, after opening on a notification has been enabled.
    h.factory.launches->push_back(test::starts());
    b.bridge->handle(posted("n2", "Ann", "again"), R2);
    h.drain();
    EXPECT_EQ(h.coordinator->mirrorWindows().keys(), QStringList{R2});
}

TEST_F(Unmirrored, ACallBringsUpTheRingingPhone) {
    h.factory.launches->push_back(test::starts());
    // A call brings up the window without that setting, and it is still handed to the call
    // handler.
    b.bridge->handle(posted("c1", "Incoming call", "Bob", {{"category", "call"}}), R1);
    h.drain();
    EXPECT_EQ(h.coordinator->mirrorWindows().keys(), QStringList{R1});
    EXPECT_EQ(b.calls.calls, QStringList{"posted c1 @" + R1});
}

} // namespace
} // namespace veltrane
