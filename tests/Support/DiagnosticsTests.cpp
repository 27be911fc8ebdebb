#include "Veltrane/Core/Support/Diagnostics.h"

#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Support/LogStore.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

// The message handler test logs to both categories. The first lies under the subsystem LogStore
// records and the second outside it, so only the first should reach the store.
Q_LOGGING_CATEGORY(probeLog, "com.sarnolt.app.probe")
Q_LOGGING_CATEGORY(otherLog, "com.veltrane.app.autoupdate")

const Clock::TimePoint reportTime{std::chrono::seconds(1'000'000'000)}; // 2001-09-09T01:46:40Z

// Report log lines carry the entry's local time as HH:mm:ss. Expectations are formatted the same
// way, so they do not depend on the machine's time zone.
QString localTime(Clock::TimePoint time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// Sets only the fields the report prints; every other field keeps its default.
Device device(const char* id, const char* model, const char* maker, int sdk, Device::Transport transport,
              Device::State state) {
    Device d;
    d.id = QString::fromUtf8(id);
    d.model = QString::fromUtf8(model);
    d.manufacturer = QString::fromUtf8(maker);
    d.androidSDK = sdk;
    d.transport = transport;
    d.state = state;
    return d;
}

// A report's sources on a temporary settings file and a manual clock, with
// "adb version" answered as Debian's adb answers it.
struct Fixture {
    QTemporaryDir dir;
    // Declared after dir because members are built in order and the settings path comes from the
    // temporary folder.
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("d.json")));
    ManualClock clock{reportTime};
    // The log's own clock walks forward to each entry's time.
    ManualClock logClock{reportTime - 20min};
    // Runs on its own clock so entries can be stamped with past times while the report clock stays
    // at reportTime.
    LogStore log{logClock};
    // Each call is kept as "arguments / timeout", so a test can check the exact adb invocation.
    QStringList adbCalls;

    Diagnostics::Sources sources() {
        Diagnostics::Sources s;
        s.version = QStringLiteral("1.4.0");
        s.system = QStringLiteral("Debian GNU/Linux 12 (bookworm) · x86_64");
        s.connectionStatus = QStringLiteral("Not connected");
        s.serverHealth = DeviceMonitor::ServerHealth::ok();
        s.defaults = defaults.get();
        s.log = &log;
        s.clock = &clock;
        // Answers with multi-line output like a real adb, from which the report must pick the
        // "Version …" line.
        s.adb = [this](QStringList args, double timeout) -> QCoro::Task<AdbProcess::Result> {
            adbCalls << args.join(QLatin1Char(' ')) + QStringLiteral(" / ") + QString::number(timeout);
            AdbProcess::Result result;
            result.status = 0;
            result.stdout = QStringLiteral("Android Debug Bridge version 1.0.41\n\nVersion 29.0.6-debian\n"
                                           "Installed as /usr/lib/android-sdk/platform-tools/adb");
            co_return result;
        };
        return s;
    }

    void logAt(Clock::TimePoint time, QtMsgType level, const char* category, const QString& message) {
        // Moves the log clock forward by the gap to the wanted time, so callers pass times in
        // order. Several entries at the same time give a zero step.
        logClock.advance(std::chrono::duration_cast<Clock::Duration>(time - logClock.now()));
        log.record(level, category, message);
    }
};

// With nothing set, build and commit show as ? and dev, and the settings fall back to their
// defaults. The recent-log heading is the last line because the log is empty. adb is asked for
// "version" with a 5-second timeout.
TEST(Diagnostics, NoPhonesGivesTheWholeReportWithDefaults) {
    Fixture f;
    const QString report = test::runTask(Diagnostics::build(f.sources()));
    EXPECT_EQ(report.toStdString(), QStringLiteral(
        "Lumrick Mirror 1.4.0 (?, dev)\n"
        "Debian GNU/Linux 12 (bookworm) · x86_64\n"
        "Generated 2001-09-09T01:46:40Z\n"
        "\n— Connection —\n"
        "Status: Not connected\n"
        "adb server: ok\n"
        "adb: Version 29.0.6-debian\n"
        "\n— Phones —\n"
        "(none visible to adb)\n"
        "Saved Wi-Fi phones: 0\n"
        "\n— Settings —\n"
        "setup completed: false · audio: computer · auto-mirror: true · standby: false\n"
        "\n— Changes still applied to the phone (undone at next connect) —\n"
        "(none)\n"
        "\n— Recent log (last 10 minutes) —").toStdString());
    EXPECT_EQ(f.adbCalls, QStringList{QStringLiteral("version / 5")});
}

// Serials are cut to … plus their last four characters, which covers the device list, the last
// error, the log and the paired serial. IPv4 addresses lose their third octet to x, IPv6 addresses
// are replaced whole and home folders become ~. A non-boolean standby value shows false, an empty
// model shows ?, and a phone missing from the companion map shows n/a. A newline inside a log
// message appears as a literal backslash-n.
TEST(Diagnostics, PhonesSettingsLedgerAndLogAreMasked) {
    Fixture f;
    f.defaults->set(QStringLiteral("setup.completed"), true);
    f.defaults->set(QStringLiteral("mirror.audioOutput"), QStringLiteral("phone"));
    f.defaults->set(QStringLiteral("mirror.autoOnConnect"), false);
    f.defaults->set(QStringLiteral("mirror.standbyMode"), QStringLiteral("yes")); // wrong type: false
    auto s = f.sources();
    s.build = QStringLiteral("42");
    s.gitCommit = QStringLiteral("abc1234");
    s.serverHealth = DeviceMonitor::ServerHealth::failed(QStringLiteral("cannot bind 127.0.0.1:5037"));
    s.lastError = QStringLiteral("R58M12345678 left via fe80::1c2b:3dff:fe4e:5f60%wlan0");
    s.devices = {device("192.168.1.20:5555", "Pixel 8", "Google", 34, Device::Transport::wifi, Device::State::online),
                 device("R58M12345678", "", "samsung", 33, Device::Transport::usb, Device::State::unauthorized)};
    s.companion.insert(QStringLiteral("192.168.1.20:5555"), QStringLiteral("failed(\"socket closed\")"));
    PairedDeviceRecord paired;
    paired.serial = QStringLiteral("adb-HT7A1B2C3D4E-Xy12Zw");
    paired.serviceName = QStringLiteral("adb-HT7A1B2C3D4E-Xy12Zw._adb-tls-connect._tcp");
    paired.lastHost = QStringLiteral("10.20.30.40");
    paired.lastPort = 41235;
    paired.hardwareID = QStringLiteral("HT7A1B2C3D4E");
    s.paired = {paired};
    PhoneStateLedger::Entry entry;
    entry.serial = QStringLiteral("R58M12345678");
    entry.key = QStringLiteral("stay_awake");
    // Ledger times print in UTC, so 90 seconds before the report time shows as 01:45:10Z.
    entry.recordedAt = reportTime - 90s;
    s.ledger = {entry};
    const auto at = reportTime - 60s;
    f.logAt(at, QtInfoMsg, "com.sarnolt.app.coordinator", QStringLiteral("mirroring R58M12345678 from /home/alice/x"));
    f.logAt(at, QtWarningMsg, "com.sarnolt.app.wireless",
            QStringLiteral("resolved adb-HT7A1B2C3D4E-Xy12Zw at 2001:db8:0:0:0:0:2:1\nand 192.168.1.20:5555"));

    const QString report = test::runTask(Diagnostics::build(s));
    const QString t = localTime(at);
    EXPECT_EQ(report.toStdString(), (QStringLiteral(
        "Lumrick Mirror 1.4.0 (42, abc1234)\n"
        "Debian GNU/Linux 12 (bookworm) · x86_64\n"
        "Generated 2001-09-09T01:46:40Z\n"
        "\n— Connection —\n"
        "Status: Not connected\n"
        "adb server: failed(\"cannot bind 127.0.x.1:5037\")\n"
        "adb: Version 29.0.6-debian\n"
        "Last error: …5678 left via [IPv6 hidden]\n"
        "\n— Phones —\n"
        "• Pixel 8 · Google · Android SDK 34 · wifi · online · 192.168.x.20:5555\n"
        "    companion: failed(\"socket closed\")\n"
        "• ? · samsung · Android SDK 33 · usb · unauthorized · …5678\n"
        "    companion: n/a\n"
        "Saved Wi-Fi phones: 1 [10.20.x.40:41235]\n"
        "\n— Settings —\n"
        "setup completed: true · audio: phone · auto-mirror: false · standby: false\n"
        "\n— Changes still applied to the phone (undone at next connect) —\n"
        "• stay_awake on …5678 since 2001-09-09T01:45:10Z\n"
        "\n— Recent log (last 10 minutes) —\n") +
        t + QStringLiteral(" [coordinator] mirroring …5678 from /home/~/x\n") + t +
        QStringLiteral(" [wireless] resolved …12Zw at [IPv6 hidden]\\nand 192.168.x.20:5555")).toStdString());
}

// The report names where the sound plays in the program's words; the
// setting keeps its stored texts.
TEST(Diagnostics, TheAudioOutputIsNamedInTheProgramsWords) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"mac", "computer"}, {"phone", "phone"}, {"none", "none"}};
    for (const auto& c : cases) {
        Fixture f;
        f.defaults->set(QStringLiteral("mirror.audioOutput"), QString::fromLatin1(c.stored));
        const QString report = test::runTask(Diagnostics::build(f.sources()));
        EXPECT_TRUE(report.contains(QStringLiteral(" · audio: %1 · ").arg(QString::fromLatin1(c.shown))))
            << c.stored << ": " << report.toStdString();
        // Building the report only reads the setting, so the stored text, such as mac, is
        // unchanged afterwards.
        EXPECT_EQ(f.defaults->object(QStringLiteral("mirror.audioOutput")).toString(), QString::fromLatin1(c.stored));
    }
}

// Only serials from the given list are masked. One longer than four characters becomes … plus its
// last four, while ab12 is kept. An IPv6 address is replaced together with any %zone suffix, even
// when letters follow it, and those letters stay. Names joined by "::", times and MAC addresses
// are left alone, but cafe::beef is all hex and counts as an address.
TEST(Diagnostics, MaskCoversSerialsAndAddressesButNotTimes) {
    const QStringList serials = {QStringLiteral("R58M12345678"), QStringLiteral("R58M1234"), QStringLiteral("ab12"),
                                 QStringLiteral("192.168.1.20:5555")};
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"adb-R58M12345678-AbCd._adb-tls-connect._tcp", "adb-…5678-AbCd._adb-tls-connect._tcp"},
        {"R58M1234 and R58M12345678", "…1234 and …5678"},
        {"short ab12 stays", "short ab12 stays"},
        {"at 12:34:56 [x] std::move a :: b", "at 12:34:56 [x] std::move a :: b"},
        {"mac aa:bb:cc:dd:ee:ff", "mac aa:bb:cc:dd:ee:ff"},
        {"fe80::1 and ::1 and 2001:db8::8a2e:370:7334", "[IPv6 hidden] and [IPv6 hidden] and [IPv6 hidden]"},
        {"full 2001:0db8:85a3:0000:0000:8a2e:0370:7334.", "full [IPv6 hidden]."},
        {"host 192.168.1.20:5555 and 10.0.0.7", "host 192.168.x.20:5555 and 10.0.x.7"},
        {"/Users/bob/Library and /home/carol/.config", "/Users/~/Library and /home/~/.config"},
        {"addr:fe80::1%eth0 up", "addr:[IPv6 hidden] up"},
        {"inet6 addr:2001:db8::8a2e:370:7334/64", "inet6 addr:[IPv6 hidden]/64"},
        {"via.fe80::1 and to::1", "via.[IPv6 hidden] and to[IPv6 hidden]"},
        {"addr192.168.1.20 and ip_10.0.0.7x", "addr192.168.x.20 and ip_10.0.x.7x"},
        {"serial_R58M1234_usb (R58M12345678)", "serial_…1234_usb (…5678)"},
        // An address run into the word after it is still an address; names
        // with "::" in them are not.
        {"reached fe80::1via wlan0", "reached [IPv6 hidden]via wlan0"},
        {"to 2001:db8::8a2e:370:7334port 5555", "to [IPv6 hidden]port 5555"},
        {"full 2001:0db8:85a3:0000:0000:8a2e:0370:7334was", "full [IPv6 hidden]was"},
        {"fe80::1%wlan0up and fe80::1_x", "[IPv6 hidden] and [IPv6 hidden]_x"},
        {"QObject::connect Foo::bar std::vector cafe::beef", "QObject::connect Foo::bar std::vector [IPv6 hidden]"},
        {"Abc::Def::Ghi fe80::1g0", "Abc::Def::Ghi [IPv6 hidden]g0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Diagnostics::mask(QString::fromUtf8(c.text), serials).toStdString(), c.masked) << c.text;
}

// The entry 11 minutes old falls outside the 10-minute window, and the one from the other
// subsystem is never recorded. Of the 500 looped entries, 100 are debug and 100 are audio packet
// statistics, and both kinds are dropped. That leaves 300 "line" entries plus the final "audio:
// started", which is not a statistics line. The cap of 120 keeps the newest: 119 "line" entries
// and that audio line.
TEST(Diagnostics, RecentLogKeepsTheNewest120WithoutDebugOrPacketStatistics) {
    Fixture f;
    f.logAt(reportTime - 11min, QtInfoMsg, "com.sarnolt.app.old", QStringLiteral("too old"));
    for (int i = 0; i < 500; ++i) {
        const auto at = reportTime - 9min + i * 1s;
        if (i % 5 == 0)
            f.logAt(at, QtDebugMsg, "com.sarnolt.app.decoder", QStringLiteral("debug %1").arg(i));
        else if (i % 5 == 1)
            f.logAt(at, QtInfoMsg, "com.sarnolt.app.audio", QStringLiteral("audio: 12 packets, 0 late"));
        else
            f.logAt(at, QtInfoMsg, "com.sarnolt.app.mirror", QStringLiteral("line %1").arg(i));
    }
    f.logAt(reportTime, QtInfoMsg, "com.sarnolt.app.audio", QStringLiteral("audio: started"));
    f.logAt(reportTime, QtInfoMsg, "com.veltrane.app.autoupdate", QStringLiteral("not ours"));

    const QStringList lines = Diagnostics::recentLog(f.log, f.clock, 10);
    ASSERT_EQ(lines.size(), 120);
    // Of the 300 kept "line" entries the newest 119 come before the last audio line.
    QStringList expected;
    for (int i = 0; i < 500; ++i)
        if (i % 5 >= 2)
            expected << localTime(reportTime - 9min + i * 1s) + QStringLiteral(" [mirror] line %1").arg(i);
    expected = expected.mid(expected.size() - 119);
    expected << localTime(reportTime) + QStringLiteral(" [audio] audio: started");
    EXPECT_EQ(lines, expected);
}

// record keeps only categories under the subsystem prefix, stores them with the prefix removed,
// and turns \r\n, \r and \n alike into a literal \n. An entry 11 minutes old is gone once the next
// one arrives. Messages are cut to maxMessageLength, and past maxEntries the oldest entries go
// first.
TEST(LogStore, DropsOldEntriesAsNewOnesArriveAndKeepsOneLinePerMessage) {
    ManualClock clock{reportTime};
    LogStore store(clock);
    store.record(QtInfoMsg, "com.sarnolt.app.a", QStringLiteral("first\r\nsecond\rthird"));
    store.record(QtInfoMsg, "com.sarnolt.appx", QStringLiteral("not the subsystem"));
    store.record(QtInfoMsg, nullptr, QStringLiteral("no category"));
    auto kept = store.since(Clock::TimePoint{});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].category, QStringLiteral("a"));
    EXPECT_EQ(kept[0].message, QStringLiteral("first\\nsecond\\nthird"));
    clock.advance(11min);
    store.record(QtWarningMsg, "com.sarnolt.app.b", QString(5000, QLatin1Char('z')));
    kept = store.since(Clock::TimePoint{});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].category, QStringLiteral("b"));
    EXPECT_EQ(kept[0].level, QtWarningMsg);
    EXPECT_EQ(kept[0].message.size(), LogStore::maxMessageLength);
    for (int i = 0; i < LogStore::maxEntries + 10; ++i) store.record(QtInfoMsg, "com.sarnolt.app.c", QString::number(i));
    kept = store.since(Clock::TimePoint{});
    ASSERT_EQ(kept.size(), LogStore::maxEntries);
    EXPECT_EQ(kept.last().message, QString::number(LogStore::maxEntries + 9));
}

// A Qt message handler is a plain function pointer and cannot capture test state, so the handler
// collects into this global list.
QStringList passedOn;
void earlierHandler(QtMsgType, const QMessageLogContext& context, const QString& message) {
    passedOn << QString::fromUtf8(context.category) + QStringLiteral(": ") + message;
}

TEST(LogStore, InstalledHandlerRecordsAndPassesEveryMessageOn) {
    // Installed before LogStore::install so that it is the handler LogStore passes messages on to.
    // The original handler is put back before the checks, so later tests are unaffected.
    const QtMessageHandler original = qInstallMessageHandler(earlierHandler);
    LogStore::install();
    // A fresh UUID marks this run's messages, since the shared store may already hold entries from
    // other tests.
    const QString marker = QUuid::createUuid().toString();
    qCInfo(probeLog).noquote() << "probe" << marker;
    qCInfo(otherLog).noquote() << "update" << marker;
    qInstallMessageHandler(original);

    EXPECT_TRUE(passedOn.contains(QStringLiteral("com.sarnolt.app.probe: probe ") + marker));
    EXPECT_TRUE(passedOn.contains(QStringLiteral("com.veltrane.app.autoupdate: update ") + marker));
    bool recorded = false;
    for (const auto& entry : LogStore::shared().since(Clock::TimePoint{})) {
        EXPECT_FALSE(entry.message.contains(QStringLiteral("update ")));
        recorded |= entry.category == QStringLiteral("probe") && entry.message == QStringLiteral("probe ") + marker;
    }
    EXPECT_TRUE(recorded);
}

TEST(Diagnostics, CopyPutsTheReportOnTheClipboardThenConfirms) {
    Fixture f;
    auto s = f.sources();
    s.devices = {device("R58M12345678", "SM-S918B", "samsung", 34, Device::Transport::usb, Device::State::online)};
    const QString expected = test::runTask(Diagnostics::build(s));
    // Seeding the clipboard with other text means that reading it inside the alert callback shows
    // the report was copied before the confirmation was raised.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QStringList alerts;
    test::runTask(Diagnostics::copyToClipboard(s, [&](const QString& id, const QString& title, const QString& body) {
        EXPECT_FALSE(QUuid::fromString(id).isNull()) << id.toStdString();
        alerts << title + QStringLiteral(" | ") + body + QStringLiteral(" | ") + QGuiApplication::clipboard()->text();
    }));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Diagnostics copied | Paste it into your message to support. | ") + expected});
    // The built report already masks the USB serial, so the copied text cannot contain it either.
    EXPECT_FALSE(expected.contains(QStringLiteral("R58M12345678")));
}

TEST(Diagnostics, RealAdbVersionLine) {
    Fixture f;
    auto s = f.sources();
    s.adb = {}; // the adb executable the program would run
    // With no adb callback, build runs the adb executable itself, so this check rests on that
    // program printing a Version line.
    const QString report = test::runTask(Diagnostics::build(s));
    const QStringList lines = report.split(QLatin1Char('\n'));
    const auto adbLine = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QStringLiteral("adb: ")); });
    ASSERT_NE(adbLine, lines.end());
    EXPECT_TRUE(adbLine->startsWith(QStringLiteral("adb: Version "))) << adbLine->toStdString();
}

} // namespace
