// What becomes of the phone's "posted" messages, and the dispatch of the
// other messages of a link.
#include "CompanionFakes.h"

#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"

#include <QFile>
#include <QImage>
#include <QBuffer>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::BridgeHarness;
const QString serial = "127.0.0.2:5555";

// Builds a "posted" message with the fields most tests need and the app name "App". Entries of
// `more` are inserted afterwards, so they add fields or replace defaults, e.g. {"app", "MyBank"}
// makes the expected subtitle "MyBank".
QJsonObject posted(const QString& key, const QString& pkg, const QString& title, const QString& text,
                   const QJsonObject& more = {}) {
    QJsonObject m{{"type", "posted"}, {"key", key}, {"pkg", pkg}, {"title", title}, {"text", text}, {"app", "App"}};
    for (auto it = more.begin(); it != more.end(); ++it) m.insert(it.key(), it.value());
    return m;
}

// Each test gets a fresh harness. `b` must stay declared after `h`, because it is bound to
// `*h.bridge` when the fixture is built and members initialise in declaration order.
struct Pipeline : ::testing::Test {
    BridgeHarness h;
    NotificationBridge& b = *h.bridge;

    // Identifiers come back in the order they were added, so a key shown twice appears twice, as
    // in RepeatsAndDuplicates.
    QStringList shownIds() const {
        QStringList ids;
        for (const auto& r : h.desktop.added) ids << r.identifier;
        return ids;
    }
    void post(const QJsonObject& m) { b.handle(m, serial); }
};

// With canReply the expected category is "phone.reply", and the package becomes the thread.
// userInfo carries serial, key and package, which is enough to route a reply back to this phone
// and notification.
TEST_F(Pipeline, PostsAPhoneNotificationWithItsIdentityAndTellsTheCoordinator) {
    post(posted("k1", "com.example", "Hello", "World", {{"canReply", true}}));
    ASSERT_EQ(h.desktop.added.size(), 1);
    const auto& r = h.desktop.added[0];
    EXPECT_EQ(r.identifier, "phone:k1");
    EXPECT_EQ(r.title, "Hello");
    EXPECT_EQ(r.subtitle, "App");
    EXPECT_EQ(r.body, "World");
    EXPECT_EQ(r.category, "phone.reply");
    EXPECT_EQ(r.threadIdentifier, "com.example");
    EXPECT_EQ(r.userInfo, (QVariantMap{{"serial", serial}, {"key", "k1"}, {"pkg", "com.example"}}));
    // A shown notification fires exactly one coordinator hook, which names the link it came from.
    EXPECT_EQ(h.hooks.calls, QStringList{"notificationArrived " + serial});
    EXPECT_EQ(b.knownApps().value("com.example"), "App");
}

// The companion's own package and both spellings of the mirror server's package are dropped. One
// of those spellings differs only in case.
TEST_F(Pipeline, DropsItsOwnAndTheMirrorServersNotices) {
    post(posted("a", "com.veltrane.companion", "t", "x"));
    post(posted("b", "com.GenyMobile.scrcpy", "t", "x"));
    post(posted("c", "org.SCRCPY.tools", "t", "x"));
    // A missing package and a package that is not a string are also dropped, before the app is
    // recorded, since knownApps stays empty.
    post(QJsonObject{{"type", "posted"}, {"key", "d"}, {"title", "no package"}});
    post(QJsonObject{{"type", "posted"}, {"key", "e"}, {"pkg", 3}, {"title", "package of another type"}});
    EXPECT_TRUE(h.desktop.added.isEmpty());
    EXPECT_TRUE(b.knownApps().isEmpty());
}

// c2 has category "msg" but is still treated as a call because of its package, so a phone package
// outranks the category. c3 has no category at all.
TEST_F(Pipeline, CallsGoToTheCallManagerOnly) {
    post(posted("c1", "com.example.voip", "Incoming", "Bob", {{"category", "call"}}));
    post(posted("c2", "com.android.phone", "Missed", "Alice", {{"category", "msg"}}));
    EXPECT_EQ(h.calls.calls, (QStringList{"posted c1 @" + serial, "posted c2 @" + serial}));
    EXPECT_EQ(h.hooks.calls, (QStringList{"incomingCall " + serial, "incomingCall " + serial}));
    EXPECT_TRUE(h.desktop.added.isEmpty());
    // Once calls are disallowed, c3 reaches neither the call manager nor the hooks, so both counts
    // stay at 2.
    b.setAllowCalls(false);
    post(posted("c3", "com.google.android.dialer", "Incoming", "Eve"));
    EXPECT_EQ(h.calls.calls.size(), 2);
    EXPECT_EQ(h.hooks.calls.size(), 2);
}

TEST_F(Pipeline, RenamesTheMirrorServerAndPicksTheLongerBody) {
    post(posted("r1", "com.example", "scrcpy is running", "0123456789",
                {{"bigText", "SCRCPY x56789"}, {"app", "Scrcpy tools"}}));
    // The longer of text and bigText becomes the body: here bigText has 11 characters against
    // text's 10, so bigText wins.
    post(posted("r2", "com.example2", "t", "0123456789", {{"bigText", "01234567890"}}));
    ASSERT_EQ(h.desktop.added.size(), 2);
    EXPECT_EQ(h.desktop.added[0].title, "Lumrick Mirror is running");
    EXPECT_EQ(h.desktop.added[0].body, "Lumrick Mirror x56789") << "bigText is longer once renamed";
    EXPECT_EQ(h.desktop.added[0].subtitle, "Lumrick Mirror");
    EXPECT_EQ(h.desktop.added[1].body, "01234567890");
}

// The per-app mute applies in the default filter mode, before any message rules.
TEST_F(Pipeline, FilterEdgeCases) {
    b.setAppAllowed("com.whatsapp", false); // muted
    post(posted("m1", "com.whatsapp", "Ann", "hi"));
    EXPECT_TRUE(h.desktop.added.isEmpty()) << "the mute list wins over allowMessages";

    // In "selected" mode, s1 has no category and no messages field, so it is dropped. s3 passes
    // because it has a "messages" field, even an empty array.
    b.setFilterMode("selected");
    post(posted("s1", "com.game", "Level", "up"));
    post(posted("s2", "com.chat", "Ann", "hi", {{"category", "msg"}}));
    post(posted("s3", "com.chat2", "Bob", "yo", {{"messages", QJsonArray{}}}));
    EXPECT_EQ(shownIds(), (QStringList{"phone:s2", "phone:s3"}));

    // Turning messages off drops s4, which matches s2 in category and package.
    b.setAllowMessages(false);
    post(posted("s4", "com.chat", "Ann", "again", {{"category", "msg"}}));
    EXPECT_EQ(h.desktop.added.size(), 2);
}

// Ongoing notices are hidden by default (see SummaryOngoingOnlyAlertOnceAndEmptyTexts), yet
// ongoing charging notices pass even in "selected" mode.
TEST_F(Pipeline, ChargingNoticeOncePerChargingPeriod) {
    b.setChargingNoticeMode("once");
    b.setFilterMode("selected");
    const auto charging = [](const QString& key, const QString& text) {
        return posted(key, "com.android.systemui", "Charging", text, {{"ongoing", true}});
    };
    b.handle(charging("ch1", "50% until full"), serial);
    // ch2 is dropped because ch1 is still present. Removing ch1 re-arms the notice, so ch3 shows.
    b.handle(charging("ch2", "55% until full"), serial);
    EXPECT_EQ(shownIds(), QStringList{"phone:ch1"}) << "ongoing charging notices pass; one per phone";
    b.handle(QJsonObject{{"type", "removed"}, {"key", "ch1"}}, serial);
    b.handle(charging("ch3", "60% until full"), serial);
    EXPECT_EQ(shownIds(), (QStringList{"phone:ch1", "phone:ch3"}));

    // "never" drops ch4 and "always" shows ch5, even though ch3 was never removed.
    b.setChargingNoticeMode("never");
    b.handle(charging("ch4", "70% until full"), serial);
    b.setChargingNoticeMode("always");
    b.handle(charging("ch5", "80% until full"), serial);
    EXPECT_EQ(shownIds(), (QStringList{"phone:ch1", "phone:ch3", "phone:ch5"}));
}

TEST_F(Pipeline, DebuggingNoticesOnlyWhenAsked) {
    // Debugging notices from the "android" package are hidden until the setting is turned on.
    post(posted("d1", "android", "USB debugging connected", "Tap to turn off"));
    EXPECT_TRUE(h.desktop.added.isEmpty());
    b.setShowDebuggingNotices(true);
    post(posted("d2", "android", "Wireless debugging on", "Tap"));
    EXPECT_EQ(shownIds(), QStringList{"phone:d2"});
}

// Each row uses words or a key that the system-notice rules look for, but comes from a chat app.
// Each row must still produce a banner of its own.
TEST_F(Pipeline, ChatMessagesAreNeverTakenForPhoneNotices) {
    struct Row {
        const char* why;
        QJsonObject message;
    };
    const Row rows[] = {
        {"charging words in a chat", posted("x1", "com.whatsapp", "Ann", "I'm charging my phone, 5% left")},
        {"debugging words in a message", posted("x2", "com.chat", "Bob", "debugging all night", {{"category", "msg"}})},
        {"korean charging in a chat", posted("x3", "com.kakao.talk", QString::fromUtf8("민수"), QString::fromUtf8("충전 80%"))},
        {"developer key of a messaging-style app", posted("x4|developer", "com.chat", "Dev", "hi", {{"messages", 1}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Counting from the size before each row keeps the rows independent, so one failing row
        // does not shift the others.
        const qsizetype before = h.desktop.added.size();
        post(row.message);
        EXPECT_EQ(h.desktop.added.size(), before + 1);
    }
}

TEST_F(Pipeline, RepeatsAndDuplicates) {
    // Captures the bridge's log lines for this test, so the duplicate message can be checked
    // below.
    test::LogCapture log("com.sarnolt.app.notification-bridge");
    post(posted("k", "com.example", "T", "same"));
    // Same key, same body, at the same instant: nothing new is shown.
    post(posted("k", "com.example", "T", "same"));
    EXPECT_EQ(h.desktop.added.size(), 1) << "same key and body";
    h.clock.advance(std::chrono::seconds(9));
    // A changed body under the same key is shown again, so the identifier "phone:k" is added a
    // second time.
    post(posted("k", "com.example", "T", "changed"));
    EXPECT_EQ(shownIds(), (QStringList{"phone:k", "phone:k"}));

    // k2 is posted at 9 s, the same moment k's changed body was shown. After trimming, its
    // package, title and body match k's, so it is suppressed as a duplicate across keys.
    post(posted("k2", "com.example", " T ", "changed\n"));
    EXPECT_EQ(h.desktop.added.size(), 2) << "another key, same trimmed package, title and body within 8 s";
    EXPECT_TRUE(log.lines().contains("info: bridge: suppressing duplicate notification for com.example"))
        << log.lines().join('\n').toStdString();
    // k3 comes at 17 s, exactly 8 s after the match, and shows. The window therefore excludes its
    // end.
    h.clock.advance(std::chrono::milliseconds(8000));
    post(posted("k3", "com.example", "T", "changed"));
    EXPECT_EQ(h.desktop.added.size(), 3) << "after 8 s it shows";
}

TEST_F(Pipeline, SummaryOngoingOnlyAlertOnceAndEmptyTexts) {
    post(posted("g", "com.example", "Group", "3 new", {{"summary", true}}));
    post(posted("o", "com.example", "Music", "Playing", {{"ongoing", true}}));
    // An empty title together with an empty body is dropped.
    post(posted("e", "com.example", "", ""));
    EXPECT_TRUE(h.desktop.added.isEmpty());
    // g now arrives without the summary flag and shows. So the earlier summary was not remembered
    // as seen.
    post(posted("g", "com.example", "Group", "3 new"));
    EXPECT_EQ(h.desktop.added.size(), 1) << "a summary leaves no trace";

    post(posted("a", "com.example2", "Download", "10%", {{"onlyAlertOnce", true}}));
    // With onlyAlertOnce, the 20% update under the same key adds nothing; only the 10% banner
    // counts.
    post(posted("a", "com.example2", "Download", "20%", {{"onlyAlertOnce", true}}));
    EXPECT_EQ(h.desktop.added.size(), 2);

    // The ongoing setting is read from the defaults when each message is handled, so changing it
    // here takes effect without a setter.
    h.defaults->set("bridge.showOngoing", true);
    post(posted("o", "com.example", "Music", "Playing", {{"ongoing", true}}));
    EXPECT_EQ(h.desktop.added.size(), 3);

    post(posted("n", "com.example3", "", "Body only"));
    ASSERT_EQ(h.desktop.added.size(), 4);
    // With no title, the app name becomes the title and the subtitle stays empty, so the name is
    // not shown twice.
    EXPECT_EQ(h.desktop.added[3].title, "App");
    EXPECT_EQ(h.desktop.added[3].subtitle, "");
}

TEST_F(Pipeline, CatchUpAfterHello) {
    const double now = h.nowMs();
    // The stored baseline is 60 s old, so every catch-up item below, stamped about 30 s ago, is
    // newer than it.
    h.defaults->set("bridge.lastSeen." + serial, now - 60'000);
    b.handle(QJsonObject{{"type", "hello"}}, serial);
    // Nine initial items arrive, but only eight banners are shown. Every shown banner carries the
    // " · while away" subtitle.
    for (int i = 0; i < 9; ++i)
        post(posted(QString("c%1").arg(i), QString("com.app%1").arg(i), "Title", QString("text %1").arg(i),
                    {{"initial", true}, {"time", now - 30'000 + i}}));
    ASSERT_EQ(h.desktop.added.size(), 8) << "eight banners per link";
    for (const auto& r : h.desktop.added) EXPECT_EQ(r.subtitle, QString::fromUtf8("App · while away"));
    EXPECT_EQ(b.lastSeen(serial), now - 30'000 + 8) << "the absorbed ninth still moves the time";

    // Older than the baseline, 25 hours old, time 0, empty title: each rule.
    b.handle(QJsonObject{{"type", "hello"}}, serial);
    post(posted("old", "com.x", "T", "older than the baseline", {{"initial", true}, {"time", now - 120'000}}));
    // The baseline is set to 25 h plus 10 ms ago. "aged", stamped 90,000,000 ms (25 h) ago, is
    // newer than that baseline and is still dropped, so age alone rules it out.
    h.defaults->set("bridge.lastSeen." + serial, now - 90'000'000.0 - 10);
    b.handle(QJsonObject{{"type", "hello"}}, serial);
    post(posted("aged", "com.x", "T", "25 h old", {{"initial", true}, {"time", now - 90'000'000.0}}));
    // An initial item with no time is dropped as well.
    post(posted("zero", "com.x", "T", "no time", {{"initial", true}}));
    EXPECT_EQ(h.desktop.added.size(), 8);
    // "bare" passes every rule. Because its title is empty, no "while away" subtitle is added.
    post(posted("bare", "com.y", "", "no title", {{"initial", true}, {"time", now - 1000}}));
    ASSERT_EQ(h.desktop.added.size(), 9);
    EXPECT_EQ(h.desktop.added.last().subtitle, "") << "the app name is the title: no while away";
}

TEST_F(Pipeline, FirstCatchUpOfANewPhoneIsAbsorbedAndStoresItsTime) {
    test::LogCapture log("com.sarnolt.app.notification-bridge");
    b.handle(QJsonObject{{"type", "hello"}}, serial);
    // The logged connect line hides the serial and shows "<private>" in its place.
    EXPECT_TRUE(log.lines().contains("info: bridge connected to <private>")) << log.lines().join('\n').toStdString();
    EXPECT_EQ(b.statuses().value(serial).text(), "Connected");
    // A phone with no stored time shows nothing from its first catch-up. The newest item's time is
    // stored instead: here now - 5000 ms.
    post(posted("i", "com.x", "T", "old news", {{"initial", true}, {"time", h.nowMs() - 5000}}));
    EXPECT_TRUE(h.desktop.added.isEmpty());
    EXPECT_EQ(b.lastSeen(serial), h.nowMs() - 5000);
    // The same key with unchanged title and body, even without "initial", is treated as already
    // seen.
    post(posted("i", "com.x", "T", "old news"));
    EXPECT_TRUE(h.desktop.added.isEmpty()) << "absorbed: an unchanged re-post counts as seen";
}

TEST_F(Pipeline, OneTimeCodeGoesToTheClipboardWithAnAlertAndAToast) {
    // The code in the text goes to the clipboard, and two banners are added: an "otp:" alert
    // first, then the usual "phone:" banner.
    post(posted("otp", "com.bank", "Bank", "Your code is 482916", {{"app", "MyBank"}}));
    EXPECT_EQ(h.clipboard, QStringList{"482916"});
    ASSERT_EQ(h.desktop.added.size(), 2);
    const auto& alert = h.desktop.added[0];
    EXPECT_EQ(alert.identifier, "otp:otp");
    EXPECT_EQ(alert.title, QString::fromUtf8("🔑 2FA Code Copied: 482916"));
    EXPECT_EQ(alert.subtitle, "MyBank");
    EXPECT_EQ(alert.body, "Code automatically copied to your computer clipboard");
    EXPECT_EQ(alert.category, "") << "a program alert has no actions";
    EXPECT_EQ(h.desktop.added[1].identifier, "phone:otp");
    // The toast carries the code and names the link it came from.
    EXPECT_TRUE(h.hooks.calls.contains(QString::fromUtf8("toast 🔑 Copied 2FA Code: 482916 @") + serial));
}

TEST_F(Pipeline, RemovedWithdrawsForgetsAndEndsTheCallOnItsLastKey) {
    // The call manager reports two live call keys. The call ends only when the last of them is
    // removed.
    h.calls.currentKeys = {"call1", "call2"};
    post(posted("k", "com.example", "T", "body"));
    b.handle(QJsonObject{{"type", "removed"}, {"key", "other"}}, serial);
    EXPECT_EQ(h.calls.ended, 0);
    b.handle(QJsonObject{{"type", "removed"}, {"key", "call1"}}, serial);
    EXPECT_EQ(h.calls.ended, 0);
    b.handle(QJsonObject{{"type", "removed"}, {"key", "call2"}}, serial);
    EXPECT_EQ(h.calls.ended, 1);
    // Removing a shown key withdraws its banner and clears the bridge's memory of that key. So the
    // same key and body are shown again afterwards.
    b.handle(QJsonObject{{"type", "removed"}, {"key", "k"}}, serial);
    EXPECT_TRUE(h.desktop.removed.contains("phone:k"));
    post(posted("k", "com.example2", "T", "body"));
    EXPECT_EQ(h.desktop.added.size(), 2) << "the key's memory went with the removal";
}

TEST_F(Pipeline, CallMessagesAndUnknownTypesDispatch) {
    // call_event and call_audio are forwarded with their state and route. An unknown type, or no
    // type at all, reaches nothing.
    b.handle(QJsonObject{{"type", "call_event"}, {"state", "ringing"}}, serial);
    b.handle(QJsonObject{{"type", "call_audio"}, {"route", "speaker"}}, serial);
    b.handle(QJsonObject{{"type", "teapot"}}, serial);
    b.handle(QJsonObject{{"note", "no type"}}, serial);
    EXPECT_EQ(h.calls.calls, (QStringList{"event ringing @" + serial, "audio speaker @" + serial}));
}

// Encodes a 4×4 red PNG in memory. The icon test calls it twice and compares the bytes, so it
// relies on identical encodings of the same image.
QByteArray pngBytes() {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(Pipeline, IconsAreSavedOnlyForPackageNamesAndPictures) {
    // The icon is sent base64-encoded, as the "png" field carries it.
    const QString png = QString::fromLatin1(pngBytes().toBase64());
    const auto icon = [&](const QString& pkg, const QString& data) {
        b.handle(QJsonObject{{"type", "icon"}, {"pkg", pkg}, {"png", data}}, serial);
    };
    icon("com.example", png);
    // Of these inputs only "com.example" is kept. The rejected ones cover parent-directory
    // escapes, a slash, a name without dots, invalid base64, data that decodes but is no image,
    // and trailing newlines.
    icon("../../escape", png);
    icon("com.example/../x", png);
    icon("nodots", png);
    icon("com.bad64", "!!not base64!!");
    icon("com.notimage", QString::fromLatin1(QByteArray("just text").toBase64()));
    icon("com.newline\n", png);
    icon("com.newline\n\n", png);
    const auto files = b.iconFiles();
    ASSERT_EQ(files.keys(), QStringList{"com.example"});
    const QString path = files.value("com.example");
    EXPECT_EQ(path, h.folder.filePath("icons/vlt-icons/com.example.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), pngBytes());
    // 0x0077 covers every group and other permission bit in Qt's flags, so zero means only the
    // owner has access.
    EXPECT_EQ(QFile::permissions(h.folder.filePath("icons/vlt-icons")) & 0x0077, 0) << "mode 0700";
    // "icons/vlt-icons/../../escape.png" would resolve to this path; its absence shows the name
    // was refused rather than rewritten.
    EXPECT_FALSE(QFile::exists(h.folder.filePath("escape.png")));

    post(posted("k", "com.example", "T", "with icon"));
    ASSERT_EQ(h.desktop.added.size(), 1);
    // The banner gets an image path different from the stored icon but with the same bytes.
    const QString copy = h.desktop.added[0].imagePath;
    EXPECT_FALSE(copy.isEmpty());
    EXPECT_NE(copy, path) << "the server gets a copy";
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), pngBytes());
}

} // namespace
} // namespace veltrane
