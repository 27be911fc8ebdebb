// The desktop presenter: freedesktop notifications on a private bus, and the
// routing of the user's responses.
#include "CompanionFakes.h"
#include "FakeNotificationServer.h"

#include "Veltrane/Core/Notifications/linux/FreedesktopNotifications.h"

#include "TestSupport/ChosenLanguage.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::FakeNotificationServer;

// A service file that, when the bus starts its service, leaves `marker` behind.
void writeServiceFile(const QString& folder, const QString& name, const QString& marker) {
    // Each ASSERT here returns only from this helper, so callers carry on after a failed write.
    // The Exec line runs touch, so the marker file appearing shows that the bus launched this
    // service.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/" + name + ".service");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("[D-BUS Service]\nName=" + name + "\nExec=/usr/bin/touch " + marker + "\n").toUtf8());
}

// Calls a method of `name` and waits for the answer (an error: none of these
// services really starts).
QDBusMessage callService(QDBusConnection bus, const QString& name) {
    // The call made is Peer.Ping. The bus answers with an error message rather than throwing, and
    // Block waits up to 10000 ms for that answer.
    const QDBusMessage call = QDBusMessage::createMethodCall(name, "/", "org.freedesktop.DBus.Peer", "Ping");
    return bus.call(call, QDBus::Block, 10000);
}

// One emission of the desktop's responded signal: the notification's info map, the action key and
// any reply text.
struct Response {
    QVariantMap info;
    QString action;
    std::optional<QString> text;
};

// Fixture that puts a fake notification server and the program's desktop side on one private bus,
// each through its own named connection. SetUp registers the server before startProgram builds the
// program side.
struct Bus : ::testing::Test {
    // Declared first, so it is destroyed last, after the members below that use its connections.
    test::PrivateDbus dbus;
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<FreedesktopNotifications> desktop;
    // Declared after desktop, so it is destroyed before the desktop it was built over.
    std::unique_ptr<NotificationManager> presenter;
    ManualClock clock;
    QList<Response> responses;
    QStringList prompts;
    // This is what the reply prompt hands back; a test sets it to std::nullopt to act as a
    // cancelled dialog.
    std::optional<QString> promptAnswer = QString("typed in the dialog");

    void SetUp() override {
        ASSERT_TRUE(dbus.isRunning()) << dbus.error().toStdString();
        server = std::make_unique<FakeNotificationServer>(dbus.connect("server"));
        ASSERT_TRUE(server->start());
        startProgram();
    }
    void startProgram() {
        desktop = std::make_unique<FreedesktopNotifications>(dbus.connect("program"));
        // The prompt records "title|body" and answers at once with promptAnswer, so tests can
        // check both the dialog's text and what follows from it.
        desktop->setReplyPrompt([this](const QString& title, const QString& body, auto done) {
            prompts << title + "|" + body;
            done(promptAnswer);
        });
        QObject::connect(desktop.get(), &DesktopNotifications::responded,
                         [this](const QVariantMap& info, const QString& action, const std::optional<QString>& text) {
                             responses.append({info, action, text});
                         });
        // Built last, over the desktop and the fixture's manual clock; tests advance that clock
        // between posts.
        presenter = std::make_unique<NotificationManager>(*desktop, clock);
    }
    // Every phone post comes from phone S1 and package com.whatsapp. The default subtitle WhatsApp
    // becomes the body's first line, as in "WhatsApp\nthird" below.
    void postPhone(const QString& key, const QString& title, const QString& body, bool canReply,
                   std::optional<QString> subtitle = QString("WhatsApp"), std::optional<QString> icon = {}) {
        presenter->postPhoneNotification("S1", key, "com.whatsapp", "WhatsApp", title, subtitle, body, canReply, icon);
    }
    // The count must equal n exactly, so a post that should have been dropped but was sent makes a
    // later wait fail.
    bool waitForNotifications(int n) {
        return test::processEventsUntil([&] { return server->notifications.size() == n; });
    }
};

TEST_F(Bus, NotifyCarriesTitleSubtitleBodyActionsAndPicture) {
    // body-markup makes the body get escaped. inline-reply swaps the reply button's key for
    // inline-reply and adds the placeholder and send hints.
    server->capabilities = {"actions", "body", "body-markup", "inline-reply"};
    QTemporaryDir folder;
    const QString icon = folder.filePath("icon.png");
    QFile file(icon);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png bytes");
    file.close();
    // Markup characters go in the title and body, and a real file serves as the icon, to see what
    // is escaped and how the picture travels.
    postPhone("k1", "Ann <3", "Fish & <b>chips</b>", true, QString("WhatsApp · while away"), icon);
    ASSERT_TRUE(waitForNotifications(1));
    const auto& n = server->notifications[0];
    EXPECT_EQ(n.appName, "Lumrick Mirror") << "the name every window says";
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_EQ(n.summary, "Ann <3") << "the summary is plain text";
    // The subtitle and body are joined by a newline. With body-markup, &, < and > in the body are
    // escaped, while the summary keeps "Ann <3".
    EXPECT_EQ(n.body, QString::fromUtf8("WhatsApp · while away\nFish &amp; &lt;b&gt;chips&lt;/b&gt;"));
    // Actions are a flat list of key, label pairs: the click, reply, clear, clear all and mute.
    EXPECT_EQ(n.actions, (QStringList{"default", "Open", "inline-reply", "Reply", "phone.dismiss.action",
                                      "Clear on Phone", "phone.clearall.action", "Clear All", "phone.mute.action",
                                      "Mute This App"}));
    EXPECT_EQ(n.hints.value("x-kde-reply-placeholder-text").toString(), QString::fromUtf8("Reply…"));
    EXPECT_EQ(n.hints.value("x-kde-reply-submit-button-text").toString(), "Send");
    const QString image = n.hints.value("image-path").toString();
    ASSERT_FALSE(image.isEmpty());
    // The hint names a different file from the icon given; its bytes show that it is a copy.
    EXPECT_NE(image, icon);
    QFile copy(image);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "png bytes");
}

// The click's button speaks the chosen language, and the server names the
// program as its windows do.
TEST_F(Bus, TheOpenButtonAndTheProgramNameAreThoseOfTheChosenLanguage) {
    for (const QString& code : {QStringLiteral("de"), QStringLiteral("ko")}) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ASSERT_TRUE(language.hasTable()) << code.toStdString();
        // The server keeps its notifications across loop passes, so the wait counts from the size
        // before this post.
        const qsizetype before = server->notifications.size();
        clock.advance(std::chrono::minutes(1)); // past the duplicate banner's quiet time
        postPhone("k-" + code, "Ann", "hello", false);
        ASSERT_TRUE(waitForNotifications(int(before) + 1)) << code.toStdString();
        const auto& n = server->notifications.last();
        const QString open = language.table().value("Open");
        ASSERT_FALSE(open.isEmpty());
        ASSERT_GE(n.actions.size(), 2);
        // Only the click's label is checked against the language table; the app name is the same
        // in every language.
        EXPECT_EQ(n.actions.mid(0, 2), (QStringList{"default", open})) << code.toStdString();
        EXPECT_EQ(n.appName, "Lumrick Mirror") << code.toStdString();
    }
}

// The fixture's server offers only actions and body, so text goes unescaped and replying uses the
// phone.reply.action button.
TEST_F(Bus, PlainTextServersGetTheTextAsItIsAndAReplyButton) {
    postPhone("k1", "Ann", "Fish & <b>chips</b>", true, QString(""));
    // This post has no subtitle, no reply, and an icon path with no file behind it.
    presenter->postPhoneNotification("S1", "k2", "com.x", "X", "T", std::nullopt, "no reply", false, QString("/missing.png"));
    ASSERT_TRUE(waitForNotifications(2));
    EXPECT_EQ(server->notifications[0].body, "Fish & <b>chips</b>") << "an empty subtitle adds no line";
    EXPECT_EQ(server->notifications[0].actions,
              (QStringList{"default", "Open", "phone.reply.action", "Reply", "phone.dismiss.action", "Clear on Phone",
                           "phone.clearall.action", "Clear All", "phone.mute.action", "Mute This App"}));
    // Without canReply the reply pair is left out, and the other pairs keep their order.
    EXPECT_EQ(server->notifications[1].actions,
              (QStringList{"default", "Open", "phone.dismiss.action", "Clear on Phone", "phone.clearall.action",
                           "Clear All", "phone.mute.action", "Mute This App"}));
    EXPECT_FALSE(server->notifications[1].hints.contains("image-path")) << "a missing icon file: no picture";
}

TEST_F(Bus, RepostReplacesAndWithdrawalCloses) {
    postPhone("k1", "Ann", "first", false);
    ASSERT_TRUE(waitForNotifications(1));
    // The fake server returns replacesId as the id of a replacing Notify, so this id stays k1's
    // id.
    const uint id = server->notifications[0].id;
    clock.advance(std::chrono::seconds(7));
    postPhone("k1", "Ann", "second", false);
    ASSERT_TRUE(waitForNotifications(2));
    EXPECT_EQ(server->notifications[1].replacesId, id);

    // Phone notifications are addressed as "phone:" plus their key.
    presenter->removeDelivered({"phone:k1"});
    ASSERT_TRUE(test::processEventsUntil([&] { return server->closed == QList<uint>{id}; }));

    postPhone("k2", "Bob", "a", false);
    presenter->postAlert("battery-low-S1", "Battery", std::nullopt, "low", "S1");
    // Four: the two k1 posts, k2 and the alert.
    ASSERT_TRUE(waitForNotifications(4));
    EXPECT_EQ(server->notifications[3].actions, (QStringList{"default", "Open"})) << "an alert has only the click";
    EXPECT_EQ(server->notifications[2].replacesId, 0u) << "a withdrawn notification is forgotten";
    // clearAll closes what is still shown: the ids of k2 and of the alert, not k1's, which is
    // already closed.
    presenter->clearAll();
    ASSERT_TRUE(test::processEventsUntil([&] {
        return server->closed.contains(server->notifications[2].id) && server->closed.contains(server->notifications[3].id);
    }));
    // Three closes in all: k1 from the withdrawal, and the two from clearAll.
    EXPECT_EQ(server->closed.size(), 3) << "each closed once";

    // A notification the server closed itself is forgotten too.
    postPhone("k3", "Cid", "c", false);
    ASSERT_TRUE(waitForNotifications(5));
    // This sends NotificationClosed with reason 2; the desktop must then drop the id from what it
    // shows.
    server->closedByUser(server->notifications[4].id);
    ASSERT_TRUE(test::processEventsUntil([&] { return desktop->shownIdentifiers().isEmpty(); }));
}

TEST_F(Bus, ARepostBeforeTheServerAnsweredStillReplaces) {
    // All three posts are made before events run, so no Notify has been answered when the later
    // ones arrive.
    postPhone("k1", "Ann", "first", false);
    clock.advance(std::chrono::seconds(7));
    postPhone("k1", "Ann", "second", false); // the first Notify has no answer yet
    clock.advance(std::chrono::seconds(7));
    postPhone("k1", "Ann", "third", false);
    ASSERT_TRUE(waitForNotifications(2));
    // One more pass lets any stray Notify for the second post arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->notifications.size(), 2) << "only the newest repost goes";
    // The newest post replaced the first once the first's id came back.
    EXPECT_EQ(server->notifications[1].replacesId, server->notifications[0].id);
    EXPECT_EQ(server->notifications[1].body, "WhatsApp\nthird");

    // Withdrawn before any answer: nothing is left shown.
    postPhone("k2", "Bob", "gone soon", false);
    // Withdrawn before its Notify is answered: the Notify still reaches the server, and the close
    // follows with the id it returns.
    presenter->removeDelivered({"phone:k2"});
    ASSERT_TRUE(waitForNotifications(3));
    ASSERT_TRUE(test::processEventsUntil([&] { return server->closed.contains(server->notifications[2].id); }));
    EXPECT_FALSE(desktop->shownIdentifiers().contains("phone:k2"));

    // Reposted, withdrawn and posted anew while the server answers: the
    // withdrawal closes the shown one once, and the new post shows.
    clock.advance(std::chrono::seconds(7));
    // k1's shown id is notifications[0].id, since each replacing Notify returned that id; the
    // fourth post is sent as a replacement of it.
    postPhone("k1", "Ann", "fourth", false);
    presenter->removeDelivered({"phone:k1"});
    clock.advance(std::chrono::seconds(7));
    postPhone("k1", "Ann", "fifth", false);
    // Five: first, third, Bob's, fourth and fifth all reached the server.
    ASSERT_TRUE(waitForNotifications(5));
    ASSERT_TRUE(test::processEventsUntil([&] { return desktop->shownIdentifiers().contains("phone:k1"); }));
    EXPECT_EQ(server->notifications[4].body, "WhatsApp\nfifth");
    // The fifth post arrives as a new notification, since the withdrawal forgot k1's id.
    EXPECT_EQ(server->notifications[4].replacesId, 0u);
    EXPECT_EQ(server->closed.count(server->notifications[0].id), 1) << "closed once";
}

TEST_F(Bus, ActionsAndRepliesComeBackWithTheirNotification) {
    server->capabilities = {"actions", "inline-reply"};
    postPhone("k1", "Ann", "hi", true);
    ASSERT_TRUE(waitForNotifications(1));
    const uint id = server->notifications[0].id;
    // An id the program never got back must be ignored.
    server->invokeAction(id + 100, "default"); // another program's notification
    server->invokeAction(id, "default");
    server->invokeAction(id, "phone.dismiss.action");
    server->reply(id, "on my way");
    // Muting withdraws the notification: what comes after it is no longer ours.
    server->invokeAction(id, "phone.mute.action");
    server->invokeAction(id, "default");
    // Six signals go out. The foreign id and the click after the mute produce nothing, so four
    // responses are awaited.
    ASSERT_TRUE(test::processEventsUntil([&] { return responses.size() == 4; })) << responses.size();
    // Each response carries the posting phone's serial, the key and the package.
    const QVariantMap info{{"serial", "S1"}, {"key", "k1"}, {"pkg", "com.whatsapp"}};
    QStringList actions;
    for (const auto& r : responses) {
        EXPECT_EQ(r.info, info);
        actions << r.action;
    }
    // Responses keep the order of the signals, and the inline reply arrives as phone.reply.action
    // together with its text.
    EXPECT_EQ(actions, (QStringList{"default", "phone.dismiss.action", "phone.reply.action", "phone.mute.action"}));
    EXPECT_EQ(responses[2].text, QString("on my way"));
    postPhone("k2", "Bob", "yo", false);
    ASSERT_TRUE(waitForNotifications(2));
    // Clear all is reported from any shown notification, here the second one.
    server->invokeAction(server->notifications[1].id, "phone.clearall.action");
    ASSERT_TRUE(test::processEventsUntil([&] { return responses.size() == 5; }));
    EXPECT_EQ(responses[4].action, "phone.clearall.action");
}

TEST_F(Bus, WithoutInlineReplyTheReplyButtonAsksInADialog) {
    // This server has no inline-reply capability, so the reply button goes through the reply
    // prompt.
    postPhone("k1", "Ann", "hi", true);
    ASSERT_TRUE(waitForNotifications(1));
    server->invokeAction(server->notifications[0].id, "phone.reply.action");
    ASSERT_TRUE(test::processEventsUntil([&] { return responses.size() == 1; }));
    // The prompt was given the notification's title and body.
    EXPECT_EQ(prompts, QStringList{"Ann|hi"});
    EXPECT_EQ(responses[0].action, "phone.reply.action");
    EXPECT_EQ(responses[0].text, QString("typed in the dialog"));
    promptAnswer = std::nullopt;
    server->invokeAction(server->notifications[0].id, "phone.reply.action");
    // Waits for the second prompt, then runs one extra pass so that a wrongly sent response would
    // already be recorded.
    ASSERT_TRUE(test::processEventsUntil([&] { return prompts.size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(responses.size(), 1) << "a cancelled dialog sends nothing";
}

TEST_F(Bus, DuplicateGuardsAndPruning) {
    postPhone("k1", "Ann", "hi", false);
    // Same title and body as k1 apart from surrounding spaces and a trailing newline, under
    // another key. With the two identical alerts as well, only two of the four posts reach the
    // server.
    postPhone("k2", " Ann ", "hi\n", false);
    presenter->postAlert("a1", "Saved", std::nullopt, "Report copied", "");
    presenter->postAlert("a2", "Saved", std::nullopt, "Report copied", "");
    ASSERT_TRUE(waitForNotifications(2));
    // After six seconds the same text may show again.
    clock.advance(std::chrono::seconds(6));
    postPhone("k2", "Ann", "hi", false);
    ASSERT_TRUE(waitForNotifications(3));
    // The phone post that was kept is k1's, with its own text.
    EXPECT_EQ(server->notifications[0].body, "WhatsApp\nhi");
    EXPECT_EQ(server->notifications[1].summary, "Saved");
}

TEST_F(Bus, ServerErrorsAreLoggedAndNothingBreaks) {
    test::LogCapture log("com.sarnolt.app.notifications");
    // From here on, every Notify gets an AccessDenied error reply.
    server->failNotify = true;
    postPhone("k1", "Ann", "hi", false);
    ASSERT_TRUE(test::processEventsUntil([&] { return !log.lines().isEmpty(); }));
    // The error is logged as a warning that begins with "post failed".
    EXPECT_TRUE(log.lines().first().startsWith("warning: post failed")) << log.lines().join('\n').toStdString();
    // After the failure, a withdrawal and a later repost of the same key must still work: the
    // repost reaches the server.
    presenter->removeDelivered({"phone:k1"});
    server->failNotify = false;
    clock.advance(std::chrono::seconds(7));
    postPhone("k1", "Ann", "hi", false);
    ASSERT_TRUE(waitForNotifications(1));
}

TEST(BusMissing, NoServiceIsOneLogLine) {
    // No server ever registers on this bus.
    test::PrivateDbus dbus;
    ASSERT_TRUE(dbus.isRunning());
    test::LogCapture log("com.sarnolt.app.notifications");
    FreedesktopNotifications desktop(dbus.connect("lonely"));
    ManualClock clock;
    NotificationManager presenter(desktop, clock);
    presenter.postPhoneNotification("S1", "k", "com.x", "X", "T", std::nullopt, "B", false, std::nullopt);
    presenter.postAlert("a", "A", std::nullopt, "B", "");
    // Waits for the first log line; the later alert and the 50 event passes give any further line
    // time to appear.
    ASSERT_TRUE(test::processEventsUntil([&] { return !log.lines().isEmpty(); }));
    clock.advance(std::chrono::seconds(7));
    presenter.postAlert("a", "A", std::nullopt, "B", "");
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    // Three posts give one line: the missing service is reported once.
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.lines().first().contains("no desktop notification service"));
    EXPECT_FALSE(desktop.isAvailable());
}

// --- Routing of responses --------------------------------------------------

TEST(ResponseRouting, EachActionGoesWhereItBelongs) {
    // Here the desktop's respond feeds the routing directly, and its removed, added and removedAll
    // records show what the routing asked of it.
    test::BridgeHarness h;
    h.bridge->setFilterMode("all");
    const QVariantMap info{{"serial", "S1"}, {"key", "k1"}, {"pkg", "com.whatsapp"}};
    // Mute adds the package to the muted apps and withdraws the notification.
    h.desktop.respond(info, "phone.mute.action");
    EXPECT_TRUE(h.bridge->mutedApps().contains("com.whatsapp"));
    EXPECT_EQ(h.desktop.removed, QStringList{"phone:k1"});

    // Dismiss withdraws it again, and the list keeps both entries.
    h.desktop.respond(info, "phone.dismiss.action");
    EXPECT_EQ(h.desktop.removed, (QStringList{"phone:k1", "phone:k1"}));

    h.presenter->postPhoneNotification("S1", "k1", "com.whatsapp", "WhatsApp", "Ann", std::nullopt, "hi", true,
                                       std::nullopt);
    // The one added entry is the post just made; an empty reply adds nothing more.
    h.desktop.respond(info, "phone.reply.action", QString(""));
    EXPECT_EQ(h.desktop.added.size(), 1) << "an empty reply does nothing";
    // Spaces count as text. The reply can't be sent, so the notification is shown again and a
    // reply-failed notice is added under the key.
    h.desktop.respond(info, "phone.reply.action", QString("  "));
    ASSERT_EQ(h.desktop.added.size(), 3) << "spaces are a reply; the phone has no link, so the user is told";
    EXPECT_EQ(h.desktop.added[1].identifier, "phone:k1") << "the notification replied to is shown again";
    EXPECT_EQ(h.desktop.added[1].body, "hi");
    EXPECT_EQ(h.desktop.added[2].identifier, "reply-failed:k1");
    EXPECT_EQ(h.desktop.removed.size(), 2) << "and not withdrawn";

    // Clear all needs neither a serial nor a key.
    h.desktop.respond(QVariantMap{}, "phone.clearall.action");
    EXPECT_EQ(h.desktop.removedAll, 1);
    h.desktop.respond(QVariantMap{{"key", "k1"}}, "phone.dismiss.action");
    EXPECT_EQ(h.desktop.removed.size(), 2) << "no serial: nothing";

    // A click goes to the hooks as the serial plus an optional key and package; a key that is
    // missing or not a string becomes std::nullopt.
    h.desktop.respond(info, "default");
    h.desktop.respond(QVariantMap{{"serial", "S1"}}, "default");
    h.desktop.respond(QVariantMap{{"serial", "S1"}, {"key", 5}}, "default");
    ASSERT_EQ(h.hooks.actions.size(), 3);
    EXPECT_EQ(h.hooks.actions[0], std::make_tuple(QString("S1"), std::optional<QString>("k1"), std::optional<QString>("com.whatsapp")));
    EXPECT_EQ(h.hooks.actions[1], std::make_tuple(QString("S1"), std::optional<QString>(), std::optional<QString>()));
    EXPECT_EQ(h.hooks.actions[2], std::make_tuple(QString("S1"), std::optional<QString>(), std::optional<QString>()))
        << "a key of another type counts as absent";
}

} // namespace
} // namespace veltrane

namespace veltrane {
namespace {

// The presenter starts with no server on the bus. A server that registers later is still used,
// with the capabilities it then offers.
TEST(BusLate, AServiceThatStartsLaterIsAskedForItsCapabilities) {
    test::PrivateDbus dbus;
    ASSERT_TRUE(dbus.isRunning());
    test::LogCapture log("com.sarnolt.app.notifications");
    FreedesktopNotifications desktop(dbus.connect("early"));
    ManualClock clock;
    NotificationManager presenter(desktop, clock);
    presenter.postPhoneNotification("S1", "k1", "com.x", "X", "T", std::nullopt, "a & b", false, std::nullopt);
    // The first post finds no service, and this is logged.
    ASSERT_TRUE(test::processEventsUntil([&] { return !log.lines().isEmpty(); }));
    test::FakeNotificationServer server(dbus.connect("late"));
    server.capabilities = {"actions", "body-markup"};
    ASSERT_TRUE(server.start());
    presenter.postPhoneNotification("S1", "k2", "com.x", "X", "T", std::nullopt, "c & d", false, std::nullopt);
    // Only the later post reaches the server; the earlier one is not sent again.
    ASSERT_TRUE(test::processEventsUntil([&] { return server.notifications.size() == 1; }));
    // The body is escaped, so the body-markup capability was learnt after the server started.
    EXPECT_EQ(server.notifications[0].body, "c &amp; d");
}

} // namespace
// The XDG variables point at temporary folders only while the private bus is being built, and are
// then put back.
TEST(PrivateTestBus, StartsOnlyTheTestsOwnServicesNeverADaemonInstalledOnTheMachine) {
    // The machine's folders as the session bus's standard search would read
    // them, each with a notification daemon's service file.
    QTemporaryDir machine;
    ASSERT_TRUE(machine.isValid());
    const QString installed = machine.filePath("installed-daemon-started");
    const QString own = machine.filePath("own-service-started");
    const char* const variables[] = {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
    QMap<QString, std::optional<QByteArray>> saved;
    for (const char* variable : variables) {
        // An unset variable is saved as std::nullopt, so it is unset again afterwards rather than
        // left set to an empty value.
        saved.insert(variable, qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt);
        const QString folder = machine.filePath(QString::fromLatin1(variable));
        // Each folder gets a Notifications service file that touches the installed marker if it is
        // started.
        writeServiceFile(folder + "/dbus-1/services", "org.freedesktop.Notifications", installed);
        qputenv(variable, folder.toUtf8());
    }
    test::PrivateDbus dbus;
    // Restored before any ASSERT can return, so even a failed start leaves the environment as it
    // was.
    for (const char* variable : variables) {
        if (const auto value = saved.value(variable))
            qputenv(variable, *value);
        else
            qunsetenv(variable);
    }
    ASSERT_TRUE(dbus.isRunning()) << dbus.error().toStdString();
    // A second service file, placed in the bus's own services folder, with its own marker.
    writeServiceFile(dbus.servicesFolder(), "org.example.TestOwn", own);
    QDBusConnection bus = dbus.connect("activation-check");
    // The file came after the bus started: have it read the folder again.
    bus.interface()->call("ReloadConfig");

    const QDBusMessage notifications = callService(bus, "org.freedesktop.Notifications");
    // ServiceUnknown and no marker: the bus did not look in the machine's folders.
    EXPECT_EQ(notifications.errorName(), "org.freedesktop.DBus.Error.ServiceUnknown") << notifications.errorMessage().toStdString();
    EXPECT_FALSE(QFile::exists(installed)) << "a daemon installed on the machine was started";

    // The bus's own folder is searched: a test can have its service started
    // (it never takes its name, so the call itself is not awaited).
    bus.asyncCall(QDBusMessage::createMethodCall("org.example.TestOwn", "/", "org.freedesktop.DBus.Peer", "Ping"));
    // Polled, since the service's process runs separately from this one.
    EXPECT_TRUE(test::processEventsUntil([&] { return QFile::exists(own); }));
}

} // namespace veltrane
