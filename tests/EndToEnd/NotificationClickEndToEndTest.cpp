// A click on a phone notification, with the phone's companion link down, made
// the way a person makes it: the whole program over a private bus whose
// notification server sends the click, and the real adb server with the
// emulated phone, which opens the notification's app.
#include "PhoneFixture.h"

#include "Notifications/FakeNotificationServer.h"
#include "phone/PhonePackages.h"

#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/App/Program.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"

#include <QTemporaryDir>

namespace veltrane::test {
namespace {

class NotificationClickEndToEnd : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        ASSERT_TRUE(dbus.isRunning()) << dbus.error().toStdString();
        notifications = std::make_unique<FakeNotificationServer>(dbus.connect(QStringLiteral("notifications")));
        ASSERT_TRUE(notifications->start());
        packages = std::make_unique<PhonePackages>(*phone);
        packages->addApp({QStringLiteral("com.example.chat"), {QStringLiteral(".Main")}, {}, false});
    }

    void TearDown() override {
        packages.reset();
        notifications.reset();
        PhoneFixture::TearDown();
    }

    QTemporaryDir folder;
    PrivateDbus dbus;
    ScopedEnvironmentVariable sessionBus{"DBUS_SESSION_BUS_ADDRESS", dbus.address().toUtf8()};
    std::unique_ptr<FakeNotificationServer> notifications;
    std::unique_ptr<PhonePackages> packages;
};

TEST_F(NotificationClickEndToEnd, EachClickWithTheCompanionLinkDownOpensTheAppOnThePhone) {
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    PhoneStateLedger ledger(folder.filePath(QStringLiteral("phone-state.json")),
                            [](QString, QString) -> QCoro::Task<std::optional<ADBClient::ShellResult>> {
                                co_return std::nullopt;
                            });
    PhoneCopyJournal copies(folder.filePath(QStringLiteral("phone-copies.json")));
    Program program(defaults, Clock::system(), ledger, copies);
    ASSERT_FALSE(program.notificationBridge().isConnected(serial));

    // Three notifications of the app, each clicked: each click wakes the
    // phone and, with no link to hand the click to, opens the app itself.
    for (int i = 1; i <= 3; ++i) {
        program.notificationManager().postPhoneNotification(
            serial, QStringLiteral("0|com.example.chat|%1").arg(i), QStringLiteral("com.example.chat"),
            QStringLiteral("Chat"), QStringLiteral("Ann"), std::nullopt, QStringLiteral("Message %1").arg(i), false,
            std::nullopt);
        ASSERT_TRUE(processEventsUntil([&] { return notifications->notifications.size() == i; }));
        notifications->invokeAction(notifications->notifications.last().id, QStringLiteral("default"));
        ASSERT_TRUE(processEventsUntil([&] { return packages->starts().size() == i; }, std::chrono::seconds(20)))
            << phone->shellCommands().join('\n').toStdString();
    }
    for (const PhonePackages::Start& start : packages->starts()) {
        EXPECT_EQ(start.tool, QStringLiteral("monkey"));
        EXPECT_EQ(start.target, QStringLiteral("com.example.chat"));
        EXPECT_EQ(start.category, QStringLiteral("android.intent.category.LAUNCHER"));
    }
    EXPECT_EQ(phone->shellCommands().count(QStringLiteral("input keyevent 224 && wm dismiss-keyguard")), 3);
}

} // namespace
} // namespace veltrane::test
