/*
 * Tests ConnectionStatus. resolve picks one status from the server's health, the name of an online
 * phone and the reconnect entries, by a fixed order of rules. Each status gives a title, an
 * optional detail and a symbol name, and equality compares both case and text. Titles pass through
 * Qt translation, so the last test installs a QTranslator for the whole process and removes it
 * again.
 */
#include "DeviceDiscovery/ConnectionStatus.h"

#include "TestSupport/QtPrinters.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <vector>

using namespace veltrane;
using Health = DeviceMonitor::ServerHealth;
using Status = ReconnectSupervisor::Status;
using Kind = ConnectionStatus::Kind;

// The order the cases show: a restarting or failed server comes first, then an online phone, then
// the first retrying entry in list order, then a given-up entry, else idle. Connected entries
// never decide. A retrying entry wins even when a given-up one comes before it.
TEST(ConnectionStatus, TheFirstMatchingRuleDecides) {
    struct Case {
        const char* name;
        Health health;
        std::optional<QString> online;
        QList<ConnectionStatus::ReconnectEntry> reconnect;
        ConnectionStatus expected;
    };
    const QString a = QStringLiteral("192.168.1.20");
    const QString b = QStringLiteral("192.168.1.21");
    // This failure's message reappears as the adbProblem text in the expected status.
    const Health failed = Health::failed(QStringLiteral("adb isn't responding"));
    const std::vector<Case> cases{
        {"restarting beats an online phone", Health::restarting(), QStringLiteral("Galaxy"), {},
         ConnectionStatus::adbRestarting()},
        {"failed beats an online phone", failed, QStringLiteral("Galaxy"), {},
         ConnectionStatus::adbProblem(QStringLiteral("adb isn't responding"))},
        {"an online phone beats reconnection", Health::ok(), QStringLiteral("Galaxy"), {{a, Status::retrying(2)}},
         ConnectionStatus::connected(QStringLiteral("Galaxy"))},
        {"retrying beats given up, whatever the order", Health::ok(), std::nullopt,
         {{a, Status::gaveUp()}, {b, Status::retrying(1)}}, ConnectionStatus::reconnecting(b)},
        {"the first retrying target", Health::ok(), std::nullopt,
         {{b, Status::retrying(0)}, {a, Status::retrying(3)}}, ConnectionStatus::reconnecting(b)},
        {"only given up", Health::ok(), std::nullopt, {{a, Status::connected()}, {b, Status::gaveUp()}},
         ConnectionStatus::needsCable(b)},
        {"only connected targets", Health::ok(), std::nullopt, {{a, Status::connected()}}, ConnectionStatus::idle()},
        {"nothing at all", Health::ok(), std::nullopt, {}, ConnectionStatus::idle()},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionStatus::resolve(c.health, c.online, c.reconnect), c.expected) << c.name;
}

// Only needsCable and adbProblem carry a detail, and adbProblem's detail is the server's message
// unchanged. The titles hold non-ASCII characters, hence fromUtf8 for the expected texts.
TEST(ConnectionStatus, TextsAndSymbolsOfEachCase) {
    struct Case {
        ConnectionStatus status;
        const char* title;
        std::optional<QString> detail;
        const char* symbol;
    };
    const std::vector<Case> cases{
        {ConnectionStatus::connected(QStringLiteral("Galaxy Z Fold5")), "Connected — Galaxy Z Fold5", std::nullopt,
         "display.and.smartphone"},
        {ConnectionStatus::reconnecting(QStringLiteral("192.168.1.20")), "Reconnecting to 192.168.1.20…", std::nullopt,
         "arrow.triangle.2.circlepath"},
        {ConnectionStatus::needsCable(QStringLiteral("192.168.1.20")), "Phone not reachable",
         QStringLiteral("Wake the phone and join the same Wi-Fi. If it was restarted, plug it in with USB once."),
         "exclamationmark.triangle"},
        {ConnectionStatus::adbProblem(QStringLiteral("adb isn't responding")), "Connection service isn't responding",
         QStringLiteral("adb isn't responding"), "exclamationmark.triangle"},
        {ConnectionStatus::idle(), "No phone connected", std::nullopt, "display.and.smartphone"},
        {ConnectionStatus::adbRestarting(), "Restarting the connection service…", std::nullopt,
         "arrow.triangle.2.circlepath"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(c.status.detail(), c.detail) << c.title;
        EXPECT_EQ(c.status.symbol(), QString::fromUtf8(c.symbol)) << c.title;
    }
}

// The same case with other text differs, and so does the same text under another case.
TEST(ConnectionStatus, EqualOnlyWithTheSameCaseAndText) {
    EXPECT_EQ(ConnectionStatus::idle(), ConnectionStatus::idle());
    EXPECT_NE(ConnectionStatus::connected(QStringLiteral("A")), ConnectionStatus::connected(QStringLiteral("B")));
    EXPECT_NE(ConnectionStatus::reconnecting(QStringLiteral("h")), ConnectionStatus::needsCable(QStringLiteral("h")));
}

namespace {

// A language table as the application installs one: English text to translation.
class GermanTexts final : public QTranslator {
public:
    // Context and disambiguation are ignored. For any other text the empty result lets Qt fall
    // back to the source text. The key keeps the %1, so the title is translated first and the name
    // is filled in after.
    QString translate(const char*, const char* source, const char*, int) const override {
        const QString text = QString::fromUtf8(source);
        if (text == QStringLiteral("Connected — %1")) return QStringLiteral("Verbunden — %1");
        if (text == QStringLiteral("Phone not reachable")) return QStringLiteral("Telefon nicht erreichbar");
        return {};
    }
    // A QTranslator with no file loaded reports itself empty; this table loads none, so it says it
    // is not.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST(ConnectionStatus, TitlesFollowTheInstalledLanguageWithTheNameAsArgument) {
    GermanTexts german;
    QCoreApplication::installTranslator(&german);
    EXPECT_EQ(ConnectionStatus::connected(QStringLiteral("Galaxy")).title(), QStringLiteral("Verbunden — Galaxy"));
    EXPECT_EQ(ConnectionStatus::needsCable(QStringLiteral("h")).title(), QStringLiteral("Telefon nicht erreichbar"));
    EXPECT_EQ(ConnectionStatus::idle().title(), QStringLiteral("No phone connected")); // not in the table
    // The server's message is shown as it came.
    EXPECT_EQ(ConnectionStatus::adbProblem(QStringLiteral("adb isn't responding")).detail(),
              QStringLiteral("adb isn't responding"));
    // Removed so that later tests in the process see English. The checks above are EXPECTs, so
    // this line is reached even when they fail.
    QCoreApplication::removeTranslator(&german);
}
