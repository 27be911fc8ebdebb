/*
 * Exercises AutoUpdateManager end to end against a loopback HTTP server. Each Check builds a
 * manager whose environment points at its own FeedServer, records the alerts it presents and the
 * links it opens, and runs one check() to completion through test::runTask. The server logs every
 * request, so tests assert both the outcome and the exact HEAD/GET sequence the manager sent.
 * said() flattens alerts into comparable text and, for a two-button alert, presses the first
 * button to capture the link it opens. The last tests call the static parseFeed and
 * compareVersions directly, without a server.
 */
#include "Veltrane/Core/Updates/AutoUpdateManager.h"

#include "TestSupport/HttpTestServer.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"


#include <gtest/gtest.h>

#include <map>

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

// A feed server on loopback: answers each method with a set status (0: never
// answers) and the feed as the GET body; records "METHOD path" of every request.
struct FeedServer {
    // Methods missing from this map are answered 405 by the handler below, so replacing it with
    // only a HEAD entry makes any GET refused.
    std::map<QByteArray, int> status{{"HEAD", 204}, {"GET", 200}};
    QByteArray feed;
    test::HttpTestServer http;

    FeedServer() {
        // The handler reads status and feed when it answers, not when it is installed, so a test
        // may change them after construction and before run().
        http.respond = [this](const test::HttpTestServer::Request& request) {
            const int code = status.count(request.method) ? status[request.method] : 405;
            // Only a 200 carries the feed body; every other status, 204 included, answers with an
            // empty body.
            return std::pair<int, QByteArray>{code, code == 200 ? feed : QByteArray()};
        };
    }
    QStringList requests() const {
        QStringList all;
        // Method and path joined by one space, e.g. "HEAD /appcast.xml", in arrival order.
        for (const auto& request : http.requests) all << QString::fromLatin1(request.method + ' ' + request.path);
        return all;
    }
    QString address(const char* path = "/appcast.xml") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(http.port()).arg(QString::fromLatin1(path));
    }
};

// Builds an RSS 2.0 channel with one item per pair, the version in sparkle:shortVersionString and
// the link in link; an empty list yields a channel with no items.
QByteArray rss(std::initializer_list<std::pair<const char*, const char*>> items) {
    QByteArray xml = R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Lumrick Mirror</title>)";
    for (const auto& [version, link] : items)
        xml += QByteArray("<item><title>Release</title><sparkle:shortVersionString>") + version +
               "</sparkle:shortVersionString><link>" + link + "</link></item>";
    return xml + "</channel></rss>";
}

// One manager wired to its own FeedServer; alerts and opened fill through the environment
// callbacks and are never cleared between runs, except opened inside said().
struct Check {
    FeedServer server;
    QList<Alert> alerts;
    QList<QUrl> opened; // the pages "Download" opened
    std::unique_ptr<AutoUpdateManager> manager;

    explicit Check(QString version = QStringLiteral("1.2.0"), QString build = QStringLiteral("7"),
                   std::optional<QString> feed = std::nullopt) {
        AutoUpdateManager::Environment environment;
        // An explicit feed, even an empty or malformed one, replaces the server's address, which
        // lets tests hand the manager addresses it must refuse.
        environment.feedAddress = feed ? *feed : server.address();
        environment.version = version;
        environment.build = build;
        // Only the never-answering server waits for it; an answering one on a
        // loaded machine must never come near it.
        environment.timeout = 2s;
        // The callbacks capture this, so Check must outlive the manager; manager is declared last
        // and is therefore destroyed first.
        environment.present = [this](Alert alert) { alerts << alert; };
        environment.openLink = [this](const QUrl& link) { opened << link; };
        manager = std::make_unique<AutoUpdateManager>(environment);
    }
    // Blocks until the manager's check() task finishes and returns its outcome; each call is a
    // fresh check on the same manager.
    AutoUpdateManager::Outcome run() { return test::runTask(manager->check()); }
    // Each alert's message and text, and the page its "Download" opens.
    QString said() {
        QStringList all;
        for (const auto& alert : alerts) {
            QString line = alert.text + QStringLiteral(" | ") + alert.informativeText;
            // Only the newer-version alert has two buttons; pressing index 0 (Download) records
            // the link it opens.
            if (alert.buttons.size() == 2 && alert.completion) {
                // Cleared first so the appended link belongs to this alert only; value(0) gives an
                // empty URL if Download opened nothing.
                opened.clear();
                alert.completion(0);
                line += QStringLiteral(" | ") + opened.value(0).toString();
            }
            all << line;
        }
        return all.join(QStringLiteral("\n"));
    }
};

const QString unreachable =
    QStringLiteral("Couldn't check for updates | Lumrick Mirror v1.2.0 (build 7) is running. The update server is not currently reachable.");
const QString unreadable =
    QStringLiteral("Couldn't check for updates | Lumrick Mirror v1.2.0 (build 7) is running. The update information could not be read.");

// 1.10.0 beats 1.2.1 because parts compare as numbers (10 > 2), and the item's place in the feed
// does not decide the winner. A HEAD that succeeds is followed by exactly one GET.
TEST(AutoUpdateManager, ReachableFeedWithANewerItemOffersItsLink) {
    Check check;
    check.server.feed = rss({{"1.1.9", "https://example.org/1.1.9"}, {"1.10.0", "https://example.org/1.10"},
                             {"1.2.1", "https://example.org/1.2.1"}});
    EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::newer);
    EXPECT_EQ(check.said(), QStringLiteral("Lumrick Mirror 1.10.0 is available | You have v1.2.0 (build 7). | https://example.org/1.10"));
    EXPECT_EQ(check.server.requests(), (QStringList{QStringLiteral("HEAD /appcast.xml"), QStringLiteral("GET /appcast.xml")}));
    EXPECT_TRUE(check.manager->canCheckForUpdates());
}

TEST(AutoUpdateManager, ANewerVersionIsOfferedWithDownloadAndLaterAndOnlyDownloadOpensItsPage) {
    Check check;
    check.server.feed = rss({{"1.3.0", "https://example.org/1.3"}});
    EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::newer);
    ASSERT_EQ(check.alerts.size(), 1);
    const Alert& alert = check.alerts.first();
    EXPECT_EQ(alert.style, Alert::Style::informational);
    EXPECT_EQ(alert.title, QStringLiteral("Lumrick Mirror 1.3.0 is available")); // the window's title as well
    ASSERT_EQ(alert.buttons.size(), 2);
    EXPECT_EQ(alert.buttons[0].title, QStringLiteral("Download"));
    EXPECT_EQ(alert.buttons[0].role, Alert::Role::accept);
    EXPECT_EQ(alert.buttons[1].title, QStringLiteral("Later"));
    EXPECT_EQ(alert.buttons[1].role, Alert::Role::reject);
    ASSERT_TRUE(alert.completion);
    // Later (1) and a close without a choice (-1) must both leave opened empty; only index 0 opens
    // the page.
    alert.completion(1);
    alert.completion(-1); // closed without a choice
    EXPECT_TRUE(check.opened.isEmpty());
    alert.completion(0);
    EXPECT_EQ(check.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/1.3"))});
}

TEST(AutoUpdateManager, OtherOutcomesHaveOneOK) {
    Check check;
    check.server.feed = rss({{"1.1", "https://example.org/1.1"}});
    EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::upToDate);
    // The same Check runs twice, so alerts accumulate and the loop sees both the up-to-date and
    // the unreachable alert. GET is absent from the map and would get 405, but the 404 on HEAD
    // stops the check first.
    check.server.status = {{"HEAD", 404}};
    EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::unreachable);
    ASSERT_EQ(check.alerts.size(), 2);
    for (const Alert& alert : check.alerts) {
        EXPECT_EQ(alert.style, Alert::Style::informational);
        EXPECT_EQ(alert.title, alert.text);
        ASSERT_EQ(alert.buttons.size(), 1);
        EXPECT_EQ(alert.buttons[0].title, QStringLiteral("OK"));
        EXPECT_EQ(alert.buttons[0].role, Alert::Role::accept);
    }
}

TEST(AutoUpdateManager, SameOrOlderItemsSayUpToDate) {
    Check check;
    check.server.feed = rss({{"1.2", "https://example.org/a"}, {"1.1.5", "https://example.org/b"}});
    EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::upToDate);
    EXPECT_EQ(check.said(), QStringLiteral("You're up to date! | Lumrick Mirror v1.2.0 (build 7) is currently the latest version."));
}

TEST(AutoUpdateManager, UnreachableServersNeverSayUpToDate) {
    const struct {
        const char* name;
        int head;
        int get;
        QStringList requests;
    } cases[] = {
        {"404 on HEAD", 404, 200, {QStringLiteral("HEAD /appcast.xml")}},
        {"500 on HEAD", 500, 200, {QStringLiteral("HEAD /appcast.xml")}},
        {"no answer", 0, 200, {QStringLiteral("HEAD /appcast.xml")}},
        {"405 then 404", 405, 404, {QStringLiteral("HEAD /appcast.xml"), QStringLiteral("GET /appcast.xml")}},
        {"501 then no answer", 501, 0, {QStringLiteral("HEAD /appcast.xml"), QStringLiteral("GET /appcast.xml")}},
    };
    // A HEAD failure other than 405 or 501 ends the check after one request; 405 or 501 leads to
    // one GET, whose failure also reports unreachable. A status of 0 makes the request wait out
    // the 2 s timeout. Every case offers 9.0, so a wrong path would show as newer, not as up to
    // date.
    for (const auto& c : cases) {
        Check check;
        check.server.status = {{"HEAD", c.head}, {"GET", c.get}};
        check.server.feed = rss({{"9.0", "https://example.org/9"}});
        EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::unreachable) << c.name;
        EXPECT_EQ(check.said(), unreachable) << c.name;
        EXPECT_EQ(check.server.requests(), c.requests) << c.name;
    }
}

// A refused HEAD (405 or 501) is replaced by a GET probe and then the GET that fetches the feed,
// hence three requests. An http link is accepted as well as https.
TEST(AutoUpdateManager, HeadRefusedFallsBackToGet) {
    for (const int refusal : {405, 501}) {
        Check check;
        check.server.status = {{"HEAD", refusal}, {"GET", 200}};
        check.server.feed = rss({{"1.3.0", "http://example.org/1.3"}});
        EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::newer) << refusal;
        EXPECT_EQ(check.said(), QStringLiteral("Lumrick Mirror 1.3.0 is available | You have v1.2.0 (build 7). | http://example.org/1.3"));
        EXPECT_EQ(check.server.requests(), (QStringList{QStringLiteral("HEAD /appcast.xml"), QStringLiteral("GET /appcast.xml"),
                                                      QStringLiteral("GET /appcast.xml")}));
    }
}

TEST(AutoUpdateManager, FeedsThatCannotBeReadSaySo) {
    const struct {
        const char* name;
        QByteArray feed;
    } cases[] = {
        {"not XML", "{\"version\": \"9\"}"},
        {"cut short", rss({{"9.0", "https://example.org/9"}}).left(120)},
        {"no items", rss({})},
        {"unparsable version", rss({{"2.0-beta", "https://example.org/b"}})},
        {"item without a version", "<rss version=\"2.0\"><channel><item><link>https://example.org/x</link></item></channel></rss>"},
        {"file link", rss({{"9.0", "file:///etc/passwd"}})},
        {"script link", rss({{"9.0", "javascript:alert(1)"}})},
        {"atom instead of RSS", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry/></feed>"},
    };
    // Each case gets a 200, so only the body decides: malformed or truncated XML, no items, a
    // version with a suffix, an item without a version, a non-web link scheme or an Atom feed all
    // give unreadable.
    for (const auto& c : cases) {
        Check check;
        check.server.feed = c.feed;
        EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::unreadable) << c.name;
        EXPECT_EQ(check.said(), unreadable) << c.name;
    }
}

// With no shortVersionString or link element, the enclosure's url and sparkle:version attributes
// supply the item; here the prefix is bound to a namespace other than the one rss() writes.
TEST(AutoUpdateManager, EnclosureCarriesTheVersionAndLink) {
    const auto items = AutoUpdateManager::parseFeed(
        R"(<rss version="2.0" xmlns:sparkle="s"><channel><item><enclosure url="https://example.org/v.tar" sparkle:version="3.1"/></item></channel></rss>)");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1);
    EXPECT_EQ((*items)[0].version, QStringLiteral("3.1"));
    EXPECT_EQ((*items)[0].link, QUrl(QStringLiteral("https://example.org/v.tar")));
}

TEST(AutoUpdateManager, MissingVersionAndBuildNameTheDefaults) {
    // Empty version and build fall back to 1.0.1 and 1 in the message.
    Check check{QString(), QString()};
    check.server.status = {{"HEAD", 404}};
    check.run();
    EXPECT_EQ(check.said(), QStringLiteral("Couldn't check for updates | Lumrick Mirror v1.0.1 (build 1) is running. "
                                           "The update server is not currently reachable."));
}

// A build without a feed says so; it does not claim a server it never had
// could not be reached.
TEST(AutoUpdateManager, ABuildWithoutAFeedSaysItChecksNone) {
    // Both an empty and a blank address count as no feed, and no request is made.
    for (const QString& feed : {QString(), QStringLiteral("  ")}) {
        Check check(QStringLiteral("1.2.0"), QStringLiteral("7"), feed);
        EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::noFeed);
        EXPECT_EQ(check.said(), "No update feed | Lumrick Mirror v1.2.0 (build 7) is running. This build checks no "
                                "update feed: its updates come the way it was installed.");
        ASSERT_EQ(check.alerts.size(), 1);
        EXPECT_EQ(check.alerts[0].buttons.size(), 1) << "one OK";
        EXPECT_TRUE(check.server.requests().isEmpty());
    }
}

// An address without a scheme, with an empty host, or with a file or ftp scheme is reported as
// unreachable without any request reaching the server.
TEST(AutoUpdateManager, NoUsableFeedAddressAsksNobody) {
    for (const QString& feed : {QStringLiteral("not a url"), QStringLiteral("http:///appcast.xml"),
                                QStringLiteral("file:///tmp/appcast.xml"), QStringLiteral("ftp://example.org/a")}) {
        Check check(QStringLiteral("1.2.0"), QStringLiteral("7"), feed);
        EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::unreachable) << feed.toStdString();
        EXPECT_EQ(check.said(), unreachable) << feed.toStdString();
        EXPECT_TRUE(check.server.requests().isEmpty());
    }
}

// The manager trims the running version and build before comparing and printing, unlike
// compareVersions, which rejects a trailing line feed (see VersionOrder).
TEST(AutoUpdateManager, ARunningVersionEndingInALineFeedIsStillCompared) {
    Check check(QStringLiteral("1.2.0\n"), QStringLiteral(" 7\n"));
    check.server.feed = rss({{"1.2", "https://example.org/a"}});
    EXPECT_EQ(check.run(), AutoUpdateManager::Outcome::upToDate);
    EXPECT_EQ(check.said(), QStringLiteral("You're up to date! | Lumrick Mirror v1.2.0 (build 7) is currently the latest version."));
}

// compareVersions gives 1, 0 or -1 for greater, equal or less, with missing parts counting as zero
// (1.2 equals 1.2.0); an empty part, a non-digit prefix, an empty string, or a space or line feed
// anywhere yields no order.
TEST(AutoUpdateManager, VersionOrder) {
    const struct {
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {{"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0}, {"0.9", "1", -1}, {"1..2", "1", std::nullopt},
                 {"v1.2", "1", std::nullopt}, {"", "1", std::nullopt}, {"1.2", "1.2 ", std::nullopt},
                 {"1.0\n", "1.0", std::nullopt}, {"1.0", "1.0\n", std::nullopt}, {"1\n.0", "1.0", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(AutoUpdateManager::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
            << c.a << " vs " << c.b;
}

} // namespace
