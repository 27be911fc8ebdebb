/*
 * Runs SetupModel over USB against an emulated phone from PhoneFixture that carries a
 * CompanionApp. The provisioning rows go through real adb commands and a NotificationBridge
 * instead of scripted answers. PhoneSetupServices overrides the provisioning calls of
 * FakeSetupServices and keeps the rest, and SetUp empties handOver so the Wi-Fi row always fails.
 * runOverUSB reports the phone as an online USB device and pumps events until the model reaches
 * its done step. The tests then read the shell lines the phone received, each row's state, and
 * whether setupCompleted was stored.
 */
#include "Veltrane/Core/Setup/SetupModel.h"

#include "EndToEnd/PhoneFixture.h"
#include "FakeSetupServices.h"
#include "Notifications/CompanionFakes.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"
#include "phone/CompanionApp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;
using Kind = SetupModel::TaskState::Kind;

namespace {

// Has the shape of adb runner that PhoneProvisioner takes, and moves the argument list into
// AdbProcess::run.
QCoro::Task<AdbProcess::Result> runAdb(QStringList args, double timeout) {
    return AdbProcess::run(std::move(args), timeout);
}

// The provisioning rows through the adb executable and the companion bridge,
// as the program runs them; the Wi-Fi hand-over stays scripted (it is the
// coordinator's, tested with it).
class PhoneSetupServices final : public FakeSetupServices {
public:
    explicit PhoneSetupServices(NotificationBridge& bridge) : bridge_(bridge) {}

    QCoro::Task<PhoneInfo> info(QString serial) override {
        // Still logged, unlike the other overrides here, which forward straight to the bridge or
        // to PhoneProvisioner.
        calls << QStringLiteral("info ") + serial;
        const auto info = co_await PhoneProvisioner::info(runAdb, serial);
        // Only the model name and SDK level are carried over from what the phone reports.
        co_return PhoneInfo{info.model, info.sdk};
    }
    bool companionBundled() override { return bridge_.companionBundled(); }
    QCoro::Task<bool> hasCompanion(QString serial) override { return bridge_.hasCompanion(std::move(serial)); }
    QCoro::Task<std::optional<QString>> installCompanion(QString serial) override {
        return bridge_.installCompanion(std::move(serial));
    }
    QCoro::Task<bool> allowNotificationAccess(QString serial) override {
        return PhoneProvisioner::allowNotificationAccess(runAdb, std::move(serial));
    }
    QCoro::Task<bool> exemptFromBatteryOptimization(QString serial) override {
        return PhoneProvisioner::exemptFromBatteryOptimization(runAdb, std::move(serial));
    }
    QCoro::Task<bool> enableWirelessDebugging(QString serial) override {
        return PhoneProvisioner::enableWirelessDebugging(runAdb, std::move(serial));
    }

private:
    // Borrowed, so the bridge must stay alive while these services are in use.
    NotificationBridge& bridge_;
};

class SetupEndToEnd : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        // The second argument is false here, so the companion app starts out absent; the last test
        // recreates it with true.
        app = std::make_unique<CompanionApp>(*phone, false);
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        presenter = std::make_unique<NotificationManager>(desktop, clock);
        NotificationBridge::Environment env = NotificationBridge::defaultEnvironment();
        env.defaults = defaults.get();
        env.clock = &clock;
        env.presenter = presenter.get();
        // Both folders live in the temporary directory. bundleCompanion() writes the APK under
        // resources, and tests that skip it run as a build without one.
        env.iconFolder = folder.filePath(QStringLiteral("vlt-icons"));
        env.resourcesFolder = folder.filePath(QStringLiteral("resources"));
        bridge = std::make_unique<NotificationBridge>(env);
        services = std::make_unique<PhoneSetupServices>(*bridge);
        services->handOver.reset(); // this phone is on no Wi-Fi
        // Made last, from the services, defaults and clock that it keeps using.
        model = SetupModel::make(*services, *defaults, clock);
    }
    void TearDown() override {
        // The model goes first because it was made from objects destroyed after it.
        model.reset();
        if (bridge) bridge->sync({});
        bridge.reset();
        app.reset();
        PhoneFixture::TearDown();
    }
    void bundleCompanion() {
        ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("resources"))));
        QFile apk(folder.filePath(QStringLiteral("resources/companion.apk")));
        ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
        apk.write(CompanionApp::testApk());
    }
    void runOverUSB() {
        Device device;
        device.id = serial;
        device.transport = Device::Transport::usb;
        device.state = Device::State::online;
        model->devicesChanged({device});
        // Allows 120 s of event processing for the whole run.
        ASSERT_TRUE(processEventsUntil([&] { return model->step() == SetupModel::Step::done; }, std::chrono::seconds(120)));
    }
    Kind state(const char* id) const {
        for (const auto& row : model->rows())
            if (row.id == QLatin1String(id)) return row.state.kind;
        return Kind::pending;
    }
    QTemporaryDir folder;
    ManualClock& clock = keptAlive<ManualClock>();
    RecordingDesktop desktop;
    std::unique_ptr<CompanionApp> app;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<NotificationManager> presenter;
    std::unique_ptr<NotificationBridge> bridge;
    std::unique_ptr<PhoneSetupServices> services;
    std::shared_ptr<SetupModel> model;
};

} // namespace

TEST_F(SetupEndToEnd, AUSBRunSendsTheProvisioningLinesInOrderAndCompletesSetup) {
    bundleCompanion();
    runOverUSB();
    // The rows' own lines, in this order; the companion link that the
    // install starts sends lines of its own in between.
    const QStringList expected{
        QStringLiteral("getprop ro.product.model; getprop ro.build.version.sdk"),
        QStringLiteral("pm 'install' '-r' '/data/local/tmp/companion.apk'"),
        QStringLiteral("settings get secure enabled_notification_listeners"),
        QStringLiteral("cmd notification allow_listener com.veltrane.companion/com.veltrane.companion.BridgeService"),
        QStringLiteral("settings get secure enabled_notification_listeners"),
        QStringLiteral("dumpsys deviceidle whitelist +com.veltrane.companion"),
        QStringLiteral("settings put global adb_wifi_enabled 1"),
    };
    const QStringList sent = phone->shellCommands();
    qsizetype at = 0;
    // Each line is searched from just after the previous match. This enforces the order while
    // letting other lines sit between. The listener setting is expected twice, before and after
    // the allow command.
    for (const QString& line : expected) {
        at = sent.indexOf(line, at);
        ASSERT_GE(at, 0) << line.toStdString() << "\n" << sent.join(QLatin1Char('\n')).toStdString();
        ++at;
    }
    // These three must be sent exactly once, so a repeated probe, exemption or Wi-Fi switch fails
    // the test.
    for (const QString& line : {QStringLiteral("getprop ro.product.model; getprop ro.build.version.sdk"),
                                QStringLiteral("dumpsys deviceidle whitelist +com.veltrane.companion"),
                                QStringLiteral("settings put global adb_wifi_enabled 1")})
        EXPECT_EQ(sent.count(line), 1) << line.toStdString();
    EXPECT_EQ(model->phoneName(), QStringLiteral("SM-F946B"));
    for (const char* id : {"info", "companion", "access", "battery", "keepon"}) EXPECT_EQ(state(id), Kind::done) << id;
    // handOver was emptied in SetUp, so the Wi-Fi step throws and its row fails, yet the run still
    // completes.
    EXPECT_EQ(state("wifi"), Kind::failed);
    EXPECT_TRUE(app->isInstalled());
    EXPECT_TRUE(app->hasNotificationAccess());
    // The setting is read back from the emulated shell, so the command must have changed the phone
    // and not just the row.
    EXPECT_EQ(phone->shell().setting(QStringLiteral("global"), QStringLiteral("adb_wifi_enabled")), QStringLiteral("1"));
    EXPECT_EQ(model->finalDeviceSerial(), serial);
    EXPECT_EQ(defaults->stored(AppPreferences::setupCompleted), true);
}

TEST_F(SetupEndToEnd, RefusedCommandsSkipTheirRowsAndAMissingCompanionLeavesSetupOpen) {
    CompanionApp::Switches switches;
    // Non-zero exits from the battery exemption and wireless debugging commands turn those rows
    // into skips, not failures.
    switches.batteryExemptionExit = 1;
    switches.wirelessDebuggingExit = 255;
    app->setSwitches(switches);
    runOverUSB();
    EXPECT_EQ(state("info"), Kind::done);
    // Nothing to install and none on the phone: the row says what to do.
    EXPECT_EQ(state("companion"), Kind::skipped);
    // The second row's reason is the companion row's message.
    EXPECT_EQ(model->rows().at(1).state.reason,
              QStringLiteral("This build has no companion app to install. Install the Lumrick Mirror companion app on "
                             "the phone, then choose Run Setup Again."));
    EXPECT_EQ(state("battery"), Kind::skipped);
    EXPECT_EQ(state("keepon"), Kind::skipped);
    // Without the companion app the listener cannot be allowed.
    EXPECT_EQ(state("access"), Kind::skipped);
    // With access skipped, the model still asks for the notification toggle, and setup is not
    // marked complete.
    EXPECT_TRUE(model->needsNotificationToggle());
    EXPECT_EQ(defaults->stored(AppPreferences::setupCompleted), std::nullopt);
}

TEST_F(SetupEndToEnd, APhoneWhoseCompanionAppIsInstalledPassesTheRowWithoutAnAPK) {
    // Installed and working before setup ran; this build carries no APK.
    app.reset();
    app = std::make_unique<CompanionApp>(*phone, true);
    // No bundleCompanion() call here, so the row passes on the phone's own app alone.
    runOverUSB();
    EXPECT_EQ(state("companion"), Kind::done);
    EXPECT_EQ(state("info"), Kind::done);
    EXPECT_FALSE(phone->shellCommands().contains(QStringLiteral("pm 'install' '-r' '/data/local/tmp/companion.apk'")));
    EXPECT_EQ(defaults->stored(AppPreferences::setupCompleted), true);
}

TEST_F(SetupEndToEnd, AnUnreadablePhoneFailsTheFirstRowAndTheRunGoesOn) {
    bundleCompanion();
    for (const char* sdk : {"abc", ""}) {
        // "abc" and an empty value both fail to read as an SDK level.
        phone->shell().setProperty(QStringLiteral("ro.build.version.sdk"), QString::fromLatin1(sdk));
        // A fresh model on each pass, so rows from the previous run do not carry over.
        model = SetupModel::make(*services, *defaults, clock);
        runOverUSB();
        EXPECT_EQ(state("info"), Kind::failed) << sdk;
        EXPECT_EQ(model->rows().first().state.reason, QStringLiteral("Couldn't read the phone — is it unlocked?"));
        // A failed first row does not stop the later rows from running.
        EXPECT_EQ(state("keepon"), Kind::done) << sdk;
        EXPECT_EQ(defaults->stored(AppPreferences::setupCompleted), std::nullopt) << sdk;
    }
}
