// The battery monitor, the companion's installation, the provisioning
// steps and the guard that notices a lost permission.
#include "CompanionFakes.h"

#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"
#include "Veltrane/Core/Common/NotificationCenter.h"

#include "TestSupport/KeptAlive.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::BridgeHarness;
using test::ScriptedAdb;
using Info = PhoneBatteryMonitor::BatteryInfo;
using PS = Info::PowerSource;

// Builds an online Device with the given serial and model, and no other fields set.
Device phone(const QString& serial, const QString& model = "SM-F946B") {
    Device d;
    d.id = serial;
    d.model = model;
    d.state = Device::State::online;
    return d;
}

// --- Battery report --------------------------------------------------------

TEST(BatteryReport, ParsesTheDumpsysLines) {
    // One parse case: `why` labels the trace, and the other fields are the expected reading.
    struct Row {
        const char* why;
        QString output;
        int level;
        bool charging;
        PS source;
        std::optional<double> temperature;
        QString health;
    };
    // As these rows show, level is scaled by a positive numeric scale (7 of 10 gives 70) and
    // clamped to 0..100. Status 2 or 5 counts as charging even without a source, and AC wins over
    // USB. Health numbers map to names (7 Cold, 6 Normal), and a non-numeric health leaves "Good".
    // A level line that does not parse leaves 100, as in the carriage-return row.
    const Row rows[] = {
        {"a whole report",
         "Current Battery Service state:\n  AC powered: false\n  USB powered: true\n  Wireless powered: false\n"
         "  status: 3\n  health: 2\n  present: true\n  level: 56\n  scale: 100\n  temperature: 305\n",
         56, true, PS::usb, 30.5, "Good"},
        {"level over scale", "level: 7\nscale: 10", 70, false, PS::battery, std::nullopt, "Good"},
        {"above 100", "level: 120\nscale: 100", 100, false, PS::battery, std::nullopt, "Good"},
        {"below 0", "level: -5", 0, false, PS::battery, std::nullopt, "Good"},
        {"scale 0 ignored", "level: 50\nscale: 0", 50, false, PS::battery, std::nullopt, "Good"},
        {"scale not a number", "level: 50\nscale: ten", 50, false, PS::battery, std::nullopt, "Good"},
        {"status charging without a source", "level: 40\nstatus: 2", 40, true, PS::battery, std::nullopt, "Good"},
        {"status full", "level: 100\nstatus: 5", 100, true, PS::battery, std::nullopt, "Good"},
        {"ac wins over usb", "level: 40\nAC powered: true\nUSB powered: true", 40, true, PS::ac, std::nullopt, "Good"},
        {"wireless", "level: 40\nWireless powered: true", 40, true, PS::wireless, std::nullopt, "Good"},
        {"cold", "level: 40\nhealth: 7", 40, false, PS::battery, std::nullopt, "Cold"},
        {"unknown health number", "level: 40\nhealth: 6", 40, false, PS::battery, std::nullopt, "Normal"},
        {"health not a number", "level: 40\nhealth: x", 40, false, PS::battery, std::nullopt, "Good"},
        {"overheat, dead, over voltage: the last line wins", "level: 40\nhealth: 3\nhealth: 4\nhealth: 5", 40, false,
         PS::battery, std::nullopt, "Over Voltage"},
        {"level not a number keeps 100", "level: lots", 100, false, PS::battery, std::nullopt, "Good"},
        {"prefix must start the line", "battery level: 5\nlevel: 60", 60, false, PS::battery, std::nullopt, "Good"},
        {"carriage returns", "level: 33\r\nscale: 100\r\n", 100, false, PS::battery, std::nullopt, "Good"},
        {"tabs and spaces around", "\t level:\t 44 \t", 44, false, PS::battery, std::nullopt, "Good"},
    };
    // A fixed time point lets updatedAt be compared exactly.
    const Clock::TimePoint now{std::chrono::seconds(1'700'000'000)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const auto info = PhoneBatteryMonitor::parse(row.output, "S1", now);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->level, row.level);
        EXPECT_EQ(info->isCharging, row.charging);
        EXPECT_EQ(info->powerSource, row.source);
        EXPECT_EQ(info->temperatureC, row.temperature);
        EXPECT_EQ(info->health, row.health);
        EXPECT_EQ(info->serial, "S1");
        EXPECT_EQ(info->updatedAt, now);
    }
}

TEST(BatteryReport, WithoutALevelLineThereIsNoReading) {
    const Clock::TimePoint now{};
    // A missing level line gives no reading at all, instead of a default of 100.
    EXPECT_EQ(PhoneBatteryMonitor::parse("", "S1", now), std::nullopt) << "empty output is not a full battery";
    EXPECT_EQ(PhoneBatteryMonitor::parse("AC powered: true\nstatus: 2", "S1", now), std::nullopt);
}

TEST(BatteryReport, SymbolsAndSources) {
    // Only level and charging are set, so the symbol depends on those two alone.
    const auto symbol = [](int level, bool charging) {
        Info info;
        info.level = level;
        info.isCharging = charging;
        return info.sfSymbol();
    };
    // The pairs pin the band edges. Discharging, 14/15, 59/60 and 90 switch bands. Charging, the
    // edges move to 34/35 and 89/90, and the levels shown never reach the empty symbol.
    EXPECT_EQ(symbol(14, false), "battery.0");
    EXPECT_EQ(symbol(15, false), "battery.25");
    EXPECT_EQ(symbol(59, false), "battery.50");
    EXPECT_EQ(symbol(60, false), "battery.75");
    EXPECT_EQ(symbol(90, false), "battery.100");
    EXPECT_EQ(symbol(34, true), "battery.25.bolt");
    EXPECT_EQ(symbol(35, true), "battery.50.bolt");
    EXPECT_EQ(symbol(89, true), "battery.75.bolt");
    EXPECT_EQ(symbol(90, true), "battery.100.bolt");
    // The display labels for three of the power sources.
    EXPECT_EQ(Info::rawValue(PS::ac), "AC Fast Charger");
    EXPECT_EQ(Info::rawValue(PS::usb), "Computer USB");
    EXPECT_EQ(Info::rawValue(PS::battery), "On Battery");
}

// --- Battery monitor -------------------------------------------------------

struct Monitor : ::testing::Test {
    BridgeHarness h;
    // Dumpsys output per serial. A serial without an entry yields empty output, hence no reading.
    QMap<QString, QString> reports; // serial → dumpsys output
    // Exit status per serial; a serial without an entry exits 0.
    QMap<QString, int> statuses;
    std::unique_ptr<PhoneBatteryMonitor> monitor;

    void SetUp() override {
        // The serial is the argument after "-s", so each reply follows the phone that was asked.
        h.adb.answer([this](const QStringList& a) {
            const QString serial = a.value(1);
            return AdbProcess::Result{statuses.value(serial, 0), reports.value(serial), {}, false};
        });
        monitor = std::make_unique<PhoneBatteryMonitor>(h.adb.runner(), h.clock, h.presenter.get(), h.bridge.get());
    }

    std::optional<Info> refresh(const QString& serial, const QString& report) {
        reports[serial] = report;
        // Stores the report first, so the adb answer returns it, then runs the refresh task to
        // completion.
        return test::runTask(monitor->refresh(serial));
    }
    // Titles of every notification posted to the desktop, in order.
    QStringList alertTitles() const {
        QStringList titles;
        for (const auto& r : h.desktop.added) titles << r.title;
        return titles;
    }
};

// Traced through the steps: 15 alerts, then 15, 12, 18 and 20 add nothing. After 21, a drop to 14
// alerts again. A charging reading at 10 adds nothing, but the next discharging reading at 9
// alerts a third time.
TEST_F(Monitor, LowBatteryAlertsOncePerDischarge) {
    test::LogCapture log("com.sarnolt.app.battery-monitor");
    monitor->sync({phone("S1", "Galaxy Fold")});
    struct Step {
        QString report;
        int alerts;
    };
    const Step steps[] = {
        {"level: 15", 1}, {"level: 15", 1}, {"level: 12", 1}, {"level: 18", 1}, {"level: 20", 1},
        {"level: 21", 1}, {"level: 14", 2}, {"level: 10\nstatus: 2", 2}, {"level: 9", 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.report.toStdString());
        h.clock.advance(std::chrono::seconds(10)); // past the presenter's 6-s guard
        ASSERT_TRUE(refresh("S1", step.report).has_value());
        EXPECT_EQ(h.desktop.added.size(), step.alerts);
    }
    // The title carries the level of the reading that raised the alert.
    EXPECT_EQ(alertTitles().first(), QString::fromUtf8("⚠️ Phone Battery Low (15%)"));
    const auto& alert = h.desktop.added.first();
    EXPECT_EQ(alert.identifier, "battery-low-S1");
    EXPECT_EQ(alert.subtitle, "");
    EXPECT_TRUE(alert.body.contains("Galaxy Fold")) << alert.body.toStdString();
    EXPECT_EQ(alert.userInfo.value("serial"), "S1");
    // One critical log line per alert, with the phone's identity logged as <private>.
    EXPECT_EQ(log.lines(), (QStringList{"critical: Battery low on <private>: 15%", "critical: Battery low on <private>: 14%",
                                       "critical: Battery low on <private>: 9%"}));
}

TEST_F(Monitor, APhoneThatLeftAndCameBackAlertsAgain) {
    monitor->sync({phone("S1")});
    ASSERT_TRUE(refresh("S1", "level: 10").has_value());
    EXPECT_EQ(h.desktop.added.size(), 1);
    // Syncing no phones stops monitoring and forgets every reading, which also re-arms the alert.
    monitor->sync({});
    EXPECT_TRUE(monitor->batteries().isEmpty());
    EXPECT_FALSE(monitor->isMonitoring());
    h.clock.advance(std::chrono::seconds(10));
    // The report has to be in place before sync, because syncing a phone asks it at once.
    reports["S1"] = "level: 10";
    monitor->sync({phone("S1")});
    ASSERT_TRUE(test::processEventsUntil([&] { return h.desktop.added.size() == 2; }))
        << "the phone is asked at once and alerts anew";
}

// A nonzero exit, empty output and output without a level line all give no reading. The stored
// level stays 50, and level 5 never raises an alert.
TEST_F(Monitor, FailedRefreshKeepsTheLastReading) {
    monitor->sync({phone("S1")});
    ASSERT_TRUE(refresh("S1", "level: 50").has_value());
    // A nonzero exit fails the refresh even though the output holds a level.
    statuses["S1"] = 1;
    EXPECT_EQ(refresh("S1", "level: 5"), std::nullopt);
    statuses["S1"] = 0;
    EXPECT_EQ(refresh("S1", ""), std::nullopt) << "no level line";
    EXPECT_EQ(refresh("S1", "garbage\n"), std::nullopt);
    EXPECT_EQ(monitor->batteries().value("S1").level, 50);
    EXPECT_TRUE(h.desktop.added.isEmpty());
}

// The monitor has no synced phones here, yet refresh still reaches the bridge. A discharging
// reading clears every shown charging key, but resets the charging-notice flag of its own serial
// only.
TEST_F(Monitor, NotChargingReArmsTheChargingNotices) {
    h.bridge->shownChargingKeys = {"a", "b"};
    h.bridge->hasShownChargingNotice.insert("S1", true);
    h.bridge->hasShownChargingNotice.insert("S2", true);
    ASSERT_TRUE(refresh("S1", "level: 80\nstatus: 2").has_value());
    EXPECT_EQ(h.bridge->shownChargingKeys.size(), 2) << "charging changes nothing";
    ASSERT_TRUE(refresh("S1", "level: 80\nstatus: 3").has_value());
    EXPECT_TRUE(h.bridge->shownChargingKeys.isEmpty());
    EXPECT_FALSE(h.bridge->hasShownChargingNotice.value("S1"));
    EXPECT_TRUE(h.bridge->hasShownChargingNotice.value("S2"));
}

// Both phones are read once on sync. After that a single 30-second timer covers them, and each
// tick makes one adb call per phone.
TEST_F(Monitor, PollsEvery30SecondsWhileAPhoneIsOnline) {
    reports["S1"] = "level: 70";
    reports["S2"] = "level: 60";
    monitor->sync({phone("S1"), phone("S2")});
    ASSERT_TRUE(test::processEventsUntil([&] { return monitor->batteries().size() == 2; }));
    // After the first readings exactly one timer waits, rather than one per phone.
    ASSERT_TRUE(test::processEventsUntil([&] { return h.clock.pendingTimers() == 1; }));
    EXPECT_EQ(h.clock.requestedDelays().back(), std::chrono::seconds(30));
    const qsizetype before = h.adb.state->calls.size();
    h.clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(test::processEventsUntil([&] { return h.adb.state->calls.size() == before + 2; }));
    // With both phones read, S1 is the one primaryBattery returns.
    EXPECT_EQ(monitor->primaryBattery()->serial, "S1");
    monitor->sync({});
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_TRUE(monitor->batteries().isEmpty());
}

// --- Installing the companion ----------------------------------------------

struct Install : ::testing::Test {
    BridgeHarness h;
    void bundleApk() {
        QDir().mkpath(h.folder.filePath("resources"));
        QFile apk(h.folder.filePath("resources/companion.apk"));
        ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
        apk.write("apk");
    }
    std::optional<QString> install() { return test::runTask(h.bridge->installCompanion("S1")); }
};

// Without the APK, installCompanion returns a message and runs no adb command.
TEST_F(Install, MissingApkRunsNothing) {
    EXPECT_EQ(install(), QString("The companion APK isn't bundled with this build."));
    EXPECT_TRUE(h.adb.state->calls.isEmpty());
}

TEST_F(Install, Outcomes) {
    struct Row {
        const char* why;
        AdbProcess::Result install;
        AdbProcess::Result grantWrite;
        std::optional<QString> result;
        bool rechecked;
    };
    // A nonzero exit fails the install even when stdout says "Success". The message is stderr when
    // stderr is not empty, else stdout, else empty. A refused WRITE_SECURE_SETTINGS grant is
    // reported, but the phone is still rechecked.
    const Row rows[] = {
        {"success", ScriptedAdb::ok("Performing Streamed Install\nSuccess"), ScriptedAdb::ok(), std::nullopt, true},
        {"success with a failed status", ScriptedAdb::fail(1, "", "Success"), ScriptedAdb::ok(), QString("Success"),
         false},
        {"failure text on stderr", ScriptedAdb::fail(1, "adb: failed to install", "out"), ScriptedAdb::ok(),
         QString("adb: failed to install"), false},
        {"nothing printed", ScriptedAdb::fail(1), ScriptedAdb::ok(), QString(""), false},
        {"WRITE_SECURE_SETTINGS refused", ScriptedAdb::ok("Success"),
         ScriptedAdb::fail(255, "Exception occurred while executing 'grant'"),
         QString("Couldn't grant WRITE_SECURE_SETTINGS: Exception occurred while executing 'grant'"), true},
    };
    bundleApk();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        h.adb.state->calls.clear();
        // The POST_NOTIFICATIONS grant always fails here, and the success row still returns no
        // error, so that failure is not reported.
        h.adb.answer([&row](const QStringList& a) {
            if (a.contains("install")) return row.install;
            if (a.contains("android.permission.WRITE_SECURE_SETTINGS")) return row.grantWrite;
            if (a.contains("android.permission.POST_NOTIFICATIONS")) return ScriptedAdb::fail(255, "unknown permission");
            return ScriptedAdb::fail(1);
        });
        // Clearing the phones first means a status for S1 can only come from a recheck that the
        // install itself starts.
        h.bridge->sync({});
        EXPECT_EQ(install(), row.result);
        const auto installs = h.adb.callsWith("install");
        ASSERT_EQ(installs.size(), 1);
        // Installs with -r, using the APK's path under the harness folder.
        EXPECT_EQ(installs[0], (QStringList{"-s", "S1", "install", "-r", h.folder.filePath("resources/companion.apk")}));
        // A recheck issues two grant commands, one per permission; a failed install issues none.
        EXPECT_EQ(h.adb.callsWith("grant").size(), row.rechecked ? 2 : 0);
        EXPECT_EQ(h.bridge->statuses().contains("S1"), row.rechecked) << "the phone's loop starts anew";
        // Stops the restarted loop so the next row starts without it.
        h.bridge->sync({});
    }
}

// --- Provisioning steps ----------------------------------------------------

TEST(Provisioner, ModelAndSdk) {
    struct Row {
        QString output;
        QString model;
        int sdk;
    };
    // Going by the rows: blank lines are skipped, the first line is the model with its carriage
    // return dropped, and the next is the SDK. "+34" parses, while " 34" and a missing or
    // non-numeric SDK give 0.
    const Row rows[] = {
        {"SM-F946B\n34", "SM-F946B", 34}, {"SM-F946B", "SM-F946B", 0}, {"SM-F946B\nabc", "SM-F946B", 0},
        {"", "", 0},                      {"Pixel 8\r\n+34\n", "Pixel 8", 34}, {"\n\nM\n\n33", "M", 33},
        {"M\n 34", "M", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output.toStdString());
        ScriptedAdb adb;
        adb.answer([&row](const QStringList&) { return ScriptedAdb::ok(row.output); });
        const auto info = test::runTask(PhoneProvisioner::info(adb.runner(), "S1"));
        EXPECT_EQ(info.model, row.model);
        EXPECT_EQ(info.sdk, row.sdk);
        // Model and SDK are read in one shell command.
        EXPECT_EQ(adb.state->calls[0],
                  (QStringList{"-s", "S1", "shell", "getprop ro.product.model; getprop ro.build.version.sdk"}));
    }
}

// The listener check runs first, and allow_listener only when access is missing. Because
// allow_listener flips `granted`, the check that follows sees access.
TEST(Provisioner, NotificationAccessAndSwitches) {
    ScriptedAdb adb;
    bool granted = true;
    adb.answer([&](const QStringList& a) {
        if (a.contains("allow_listener")) {
            granted = true;
            return ScriptedAdb::ok();
        }
        if (a.contains("enabled_notification_listeners"))
            return ScriptedAdb::ok(granted ? "com.veltrane.companion/com.veltrane.companion.BridgeService" : "null");
        if (a.contains("deviceidle")) return ScriptedAdb::ok("Added: com.veltrane.companion");
        return ScriptedAdb::fail(1, "error");
    });
    EXPECT_TRUE(test::runTask(PhoneProvisioner::allowNotificationAccess(adb.runner(), "S1")));
    EXPECT_TRUE(adb.callsWith("allow_listener").isEmpty()) << "already granted: no command";
    // From here on the listener list reads "null", so the next call must send allow_listener.
    granted = false;
    EXPECT_TRUE(test::runTask(PhoneProvisioner::allowNotificationAccess(adb.runner(), "S1")));
    ASSERT_EQ(adb.callsWith("allow_listener").size(), 1);
    EXPECT_EQ(adb.callsWith("allow_listener")[0].join(' '),
              "-s S1 shell cmd notification allow_listener com.veltrane.companion/com.veltrane.companion.BridgeService");
    EXPECT_TRUE(test::runTask(PhoneProvisioner::exemptFromBatteryOptimization(adb.runner(), "S1")));
    EXPECT_EQ(adb.callsWith("deviceidle")[0].join(' '), "-s S1 shell dumpsys deviceidle whitelist +com.veltrane.companion");
    // The settings command falls to the answer's failing branch, so enableWirelessDebugging
    // reports false.
    EXPECT_FALSE(test::runTask(PhoneProvisioner::enableWirelessDebugging(adb.runner(), "S1")));
    EXPECT_EQ(adb.callsWith("adb_wifi_enabled")[0].join(' '), "-s S1 shell settings put global adb_wifi_enabled 1");
}

// --- Guard -----------------------------------------------------------------

TEST(ProvisionGuardCount, OnlyACountFromGrepDecides) {
    // Each row pairs an adb result with the grant state parseGrantCount must return; std::nullopt
    // means the check says nothing.
    struct Row {
        AdbProcess::Result result;
        std::optional<bool> granted;
    };
    // Only a count on stdout decides. Exit 0 with a positive count means granted, and exit 0 or 1
    // with "0" means not granted. Any other exit, exit 1 with a nonzero count, empty output or a
    // non-number yields nullopt.
    const Row rows[] = {
        {ScriptedAdb::ok("1"), true},
        {ScriptedAdb::ok("2"), true},
        {ScriptedAdb::fail(1, "", "0"), false},            // grep found nothing
        {ScriptedAdb::ok("0"), false},
        {ScriptedAdb::fail(1, "error: device offline"), std::nullopt},
        {ScriptedAdb::fail(-1, "No such file"), std::nullopt},
        {ScriptedAdb::fail(2, "grep: bad", "0"), std::nullopt},
        {ScriptedAdb::fail(1, "", "1"), std::nullopt},
        {ScriptedAdb::ok(""), std::nullopt},
        {ScriptedAdb::ok("many"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((QString::number(row.result.status) + " " + row.result.stdout).toStdString());
        EXPECT_EQ(ProvisionGuard::parseGrantCount(row.result), row.granted);
    }
}

TEST(ProvisionGuardChecks, AnnouncesALostPermissionOncePerStretchOnline) {
    ManualClock& clock = veltrane::test::keptAlive<ManualClock>();
    ScriptedAdb adb;
    // Captured by reference, so later assignments change what every following check receives.
    AdbProcess::Result answer = ScriptedAdb::fail(1, "", "0");
    adb.answer([&](const QStringList&) { return answer; });
    ProvisionGuard guard(adb.runner(), clock);
    QStringList announced;
    QObject context;
    // Collects the serial of each re-provisioning announcement; `context` bounds the observer's
    // lifetime.
    NotificationCenter::shared().observe(ProvisionGuard::needsReProvisionNotification, &context,
                                         [&](QObject*, const QVariantMap& info) { announced << info.value("serial").toString(); });
    // The check only runs once the clock has passed its wait, which the 2-second advance covers.
    // The test then waits for it to finish.
    const auto check = [&] {
        guard.checkOnConnect("S1");
        guard.checkOnConnect("S1"); // a second call within the wait adds nothing
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(test::processEventsUntil([&] { return !guard.isChecking("S1"); }));
    };
    // Five checks while the permission stays missing announce once, and the five adb calls show
    // one command per check.
    for (int i = 0; i < 5; ++i) check();
    EXPECT_EQ(announced, QStringList{"S1"});
    EXPECT_EQ(adb.state->calls.size(), 5);
    EXPECT_EQ(adb.state->calls[0], (QStringList{"-s", "S1", "shell",
                                                "dumpsys package com.veltrane.companion | grep -c "
                                                "'WRITE_SECURE_SETTINGS: granted=true'"}));

    // The disconnect clears the mark. The failed command that follows decides nothing, so it
    // announces nothing.
    answer = ScriptedAdb::fail(1, "error: closed");
    guard.deviceDidDisconnect("S1");
    check();
    EXPECT_EQ(announced.size(), 1) << "a failed command says nothing";

    answer = ScriptedAdb::fail(1, "", "0");
    check();
    EXPECT_EQ(announced.size(), 2) << "back online after leaving: announced again";
    // A granted answer clears the mark without a disconnect, so the next missing answer is
    // announced.
    answer = ScriptedAdb::ok("1");
    check();
    answer = ScriptedAdb::fail(1, "", "0");
    check();
    EXPECT_EQ(announced.size(), 3) << "granted again clears the mark";
}

} // namespace
} // namespace veltrane
