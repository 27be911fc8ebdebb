// The freeform settings and the virtual-display launcher against the real
// adb server and the emulated phone with its mirror server.
#include "AppLaunchFixture.h"
#include "EndToEnd/ServerLedgerShell.h"

#include "Veltrane/Core/Apps/FreeformActivator.h"
#include "Veltrane/Core/Apps/FusionLauncher.h"
#include "ADBKit/PhoneQueue.h"

#include "ADBKit/PhoneStateLedger.h"
#include "FusionEngine/AppCatalog.h"
#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/SarnoltError.h"

#include <QTemporaryDir>

#include <atomic>

namespace veltrane::test {
namespace {

// Runs FreeformActivator and FusionLauncher against the adb server and the emulated phone.
// FreeformActivator reads the SDK level, reads the global settings listed here, journals a restore
// command for each in PhoneStateLedger when it has one, then sets each to 1; deactivate replays
// the restores and clears entries that succeeded. FusionLauncher asks the mirror server for a new
// virtual display, polls dumpsys window for its id, starts the app there with am start, then
// re-starts it on a ManualClock schedule. freeformKeys gives the order in which the tests expect
// the settings read and written.
const QStringList freeformKeys{QStringLiteral("enable_freeform_support"), QStringLiteral("force_resizable_activities"),
                               QStringLiteral("enable_taskbar"), QStringLiteral("dex_labs_force_app_resize")};

class FreeformActivatorTest : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        // The ledger lives in the test's temporary folder and is built from serverShell.
        ledger = std::make_unique<PhoneStateLedger>(folder.filePath(QStringLiteral("phone-state.json")), serverShell());
        // The taskbar starts at "0" so one key has a prior value to restore while the other three
        // start unset.
        phone->shell().setSetting(QStringLiteral("global"), QStringLiteral("enable_taskbar"), QStringLiteral("0"));
    }
    std::optional<QString> setting(const QString& key) const {
        return phone->shell().setting(QStringLiteral("global"), key);
    }
    // Only SDK reads and settings commands are kept, so a test can compare the activator's exact
    // sequence without other shell traffic.
    QStringList settingsCommands() const {
        QStringList found;
        for (const QString& command : phone->shellCommands())
            if (command.startsWith(QLatin1String("settings ")) || command.startsWith(QLatin1String("getprop ro.build")))
                found << command;
        return found;
    }
    QTemporaryDir folder;
    std::unique_ptr<PhoneStateLedger> ledger;
};

TEST_F(FreeformActivatorTest, APhoneBelowAndroid14IsRefusedBeforeAnythingChanges) {
    // "33" is below 34; an empty value, a non-numeric one and one too long to fit a number are all
    // expected to report SDK 0.
    for (const char* sdk : {"33", "", "abc", "12345678901234567890"}) {
        phone->shell().setProperty(QStringLiteral("ro.build.version.sdk"), QString::fromLatin1(sdk));
        // Clearing the log per case keeps each check to that iteration's commands.
        phone->clearLog();
        FreeformActivator activator(client(), ledger.get());
        try {
            runTask(activator.activate(serial));
            ADD_FAILURE() << "activated with SDK " << sdk;
        } catch (const SarnoltError& error) {
            EXPECT_EQ(error.kind(), SarnoltError::Kind::unimplemented);
            const QString expected = QStringLiteral("FreeformActivator requires Android 14+ (SDK 34); device reports SDK ")
                                     + (QString::fromLatin1(sdk) == QLatin1String("33") ? QStringLiteral("33")
                                                                                         : QStringLiteral("0"));
            EXPECT_EQ(error.message(), expected);
        }
        // Only the SDK read ran: refusal happens before any setting is read or written.
        EXPECT_EQ(settingsCommands(), QStringList{QStringLiteral("getprop ro.build.version.sdk")}) << sdk;
        EXPECT_TRUE(ledger->allPending().isEmpty());
    }
}

TEST_F(FreeformActivatorTest, ActivationJournalsThenSwitchesOnAndDeactivationPutsBack) {
    FreeformActivator activator(client(), ledger.get());
    const ActivationToken token = runTask(activator.activate(serial));
    EXPECT_EQ(token.serial, serial);
    EXPECT_EQ(token.restoreSnapshot.value(QStringLiteral("enable_taskbar")).toString(), QStringLiteral("0"));
    // A setting that was unset is recorded as the string "null".
    EXPECT_EQ(token.restoreSnapshot.value(QStringLiteral("enable_freeform_support")).toString(), QStringLiteral("null"));
    // Expected order: the SDK read, all four reads, then all four writes, so every prior value is
    // captured before anything changes.
    QStringList expected{QStringLiteral("getprop ro.build.version.sdk")};
    for (const QString& key : freeformKeys) expected << QStringLiteral("settings get global ") + key;
    for (const QString& key : freeformKeys) expected << QStringLiteral("settings put global ") + key + QStringLiteral(" 1");
    EXPECT_EQ(settingsCommands(), expected);
    for (const QString& key : freeformKeys) EXPECT_EQ(setting(key), QStringLiteral("1")) << key.toStdString();
    // Four entries in freeformKeys order: index 2 is enable_taskbar, with its old value put back
    // quoted, and index 0 deletes a key that had no value.
    const QList<PhoneStateLedger::Entry> entries = ledger->pending(serial, std::nullopt);
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[2].key, QStringLiteral("global.enable_taskbar"));
    EXPECT_EQ(entries[2].restoreCommand, QStringLiteral("settings put global enable_taskbar '0'"));
    EXPECT_EQ(entries[0].restoreCommand, QStringLiteral("settings delete global enable_freeform_support"));

    runTask(activator.deactivate(token));
    EXPECT_EQ(setting(QStringLiteral("enable_taskbar")), QStringLiteral("0"));
    // Keys that were unset are deleted on deactivation rather than set to "null".
    EXPECT_EQ(setting(QStringLiteral("enable_freeform_support")), std::nullopt);
    EXPECT_EQ(setting(QStringLiteral("dex_labs_force_app_resize")), std::nullopt);
    EXPECT_TRUE(ledger->allPending().isEmpty());
}

TEST_F(FreeformActivatorTest, AnOlderEntryRestoresTheValueFromBeforeIt) {
    // An earlier run switched the taskbar on and never put it back.
    runTask(ledger->record(serial, std::nullopt, QStringLiteral("global.enable_taskbar"),
                           QStringLiteral("settings put global enable_taskbar '0'")));
    phone->shell().setSetting(QStringLiteral("global"), QStringLiteral("enable_taskbar"), QStringLiteral("1"));
    FreeformActivator activator(client(), ledger.get());
    const ActivationToken token = runTask(activator.activate(serial));
    // The token records the current 1, yet deactivation restores 0 from the older entry, which
    // outranks the fresh snapshot.
    EXPECT_EQ(token.restoreSnapshot.value(QStringLiteral("enable_taskbar")).toString(), QStringLiteral("1"));
    runTask(activator.deactivate(token));
    EXPECT_EQ(setting(QStringLiteral("enable_taskbar")), QStringLiteral("0"));
    EXPECT_TRUE(ledger->allPending().isEmpty());
}

TEST_F(FreeformActivatorTest, AFailedRestoreKeepsItsEntryAndTheOthersGoBack) {
    FreeformActivator activator(client(), ledger.get());
    const ActivationToken token = runTask(activator.activate(serial));
    // Only the taskbar restore fails; the other three keys still go back.
    phone->onShell(QStringLiteral("settings put global enable_taskbar '0'"),
                   ShellResponse::failure("cmd: Failure calling service settings\n", 1));
    runTask(activator.deactivate(token));
    EXPECT_EQ(setting(QStringLiteral("enable_taskbar")), QStringLiteral("1"));
    EXPECT_EQ(setting(QStringLiteral("enable_freeform_support")), std::nullopt);
    EXPECT_EQ(setting(QStringLiteral("force_resizable_activities")), std::nullopt);
    // The failed restore's entry stays in the ledger, and it is the only one left.
    const QList<PhoneStateLedger::Entry> left = ledger->allPending();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().key, QStringLiteral("global.enable_taskbar"));
}

TEST_F(FreeformActivatorTest, StoredValuesAreQuotedWhenPutBack) {
    // A stored value holding ";" tests how the restore command is quoted.
    phone->shell().setSetting(QStringLiteral("global"), QStringLiteral("enable_taskbar"), QStringLiteral("0;reboot"));
    FreeformActivator activator(client(), ledger.get());
    const ActivationToken token = runTask(activator.activate(serial));
    runTask(activator.deactivate(token));
    EXPECT_EQ(setting(QStringLiteral("enable_taskbar")), QStringLiteral("0;reboot"));
    // Single quotes make the value one argument, so "reboot" never runs as its own command.
    EXPECT_TRUE(phone->shellCommands().contains(QStringLiteral("settings put global enable_taskbar '0;reboot'")));
}

TEST_F(FreeformActivatorTest, AMultiLineReadChangesNothing) {
    // Two lines where one value is expected cannot be read safely, so activation stops before
    // journalling or writing anything.
    phone->onShell(QStringLiteral("settings get global enable_taskbar"), ShellResponse::output("0\nnull\n"));
    FreeformActivator activator(client(), ledger.get());
    EXPECT_THROW(runTask(activator.activate(serial)), SarnoltError);
    EXPECT_TRUE(ledger->allPending().isEmpty());
    for (const QString& command : phone->shellCommands()) EXPECT_FALSE(command.startsWith(QLatin1String("settings put")));
}

TEST_F(FreeformActivatorTest, WithoutALedgerTheTokenPutsBack) {
    // With no ledger the token's snapshot alone carries the restore data.
    FreeformActivator activator(client(), nullptr);
    const ActivationToken token = runTask(activator.activate(serial));
    for (const QString& key : freeformKeys) EXPECT_EQ(setting(key), QStringLiteral("1"));
    runTask(activator.deactivate(token));
    EXPECT_EQ(setting(QStringLiteral("enable_taskbar")), QStringLiteral("0"));
    EXPECT_EQ(setting(QStringLiteral("enable_freeform_support")), std::nullopt);
    // The ledger was never handed to this activator, so it stays empty.
    EXPECT_TRUE(ledger->allPending().isEmpty());
}

class FusionLauncherTest : public AppLaunchFixture {
protected:
    // Launchers built with the same PhoneQueue share it; the default passes none.
    std::shared_ptr<FusionLauncher> makeLauncher(std::shared_ptr<PhoneQueue> queue = {}) {
        return std::make_shared<FusionLauncher>(client(), resources(), clock, std::move(queue));
    }
    FusionFrameSink countingSink() {
        // The sink copies the shared counter, so it stays valid wherever the launcher keeps the
        // sink, and the test reads the same count.
        return [count = frames](const PixelBuffer&, MediaTime) { ++*count; };
    }
    std::shared_ptr<std::atomic<int>> frames = std::make_shared<std::atomic<int>>(0);
};

TEST_F(FusionLauncherTest, APopOutFindsItsDisplayStartsTheAppThereAndShowsFrames) {
    auto launcher = makeLauncher();
    std::shared_ptr<FusionSession> session = drive(
        launcher->launch(package, serial, QSize(1600, 900), 320, false, false, countingSink()));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->packageName(), package);
    EXPECT_EQ(session->virtualDisplayId(), 2);
    const QList<MirrorServer::Run> runs = mirror->runs();
    ASSERT_EQ(runs.size(), 1);
    // The new display is described as width x height / density, so 1600x900 at 320 gives
    // "1600x900/320".
    EXPECT_EQ(runs.first().options.value(QStringLiteral("new_display")), QStringLiteral("1600x900/320"));
    // A pop-out asks the server for no system decorations on its display.
    EXPECT_EQ(runs.first().options.value(QStringLiteral("vd_system_decorations")), QStringLiteral("false"));
    EXPECT_EQ(runs.first().virtualDisplayId, 2);
    // The first start waits for completion (-W) on display 2 with launch flags 0x10008000.
    EXPECT_EQ(commandsMatching(QStringLiteral("^am start")),
              QStringList{QStringLiteral("am start -W --display 2 -f 0x10008000 -n 'com.example.chat/.MainActivity'")});
    EXPECT_TRUE(processEventsUntil([&] { return frames->load() > 2; }));

    // The re-starts follow the clock: 1.5 s, then 4 s more.
    drive([](ManualClock& clock) -> QCoro::Task<void> { co_await clock.sleep(std::chrono::milliseconds(1600)); }(clock));
    EXPECT_TRUE(processEventsUntil([&] { return commandsMatching(QStringLiteral("^am start --display")).size() == 1; }));
    // The second wait begins only once the phone has answered the first re-start.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& delays = clock.requestedDelays();
        return std::count(delays.begin(), delays.end(), Clock::Duration(4000)) >= 1;
    }));
    drive([](ManualClock& clock) -> QCoro::Task<void> { co_await clock.sleep(std::chrono::milliseconds(4000)); }(clock));
    EXPECT_TRUE(processEventsUntil([&] { return commandsMatching(QStringLiteral("^am start --display")).size() == 2; }));
    // Re-starts drop -W and the flags, naming only the display and component.
    EXPECT_EQ(commandsMatching(QStringLiteral("^am start --display")).first(),
              QStringLiteral("am start --display 2 -n 'com.example.chat/.MainActivity'"));

    runTask(session->mirrorSession().stop());
    EXPECT_TRUE(runWhen(runs.first().scid, [](const MirrorServer::Run& run) { return !run.running; }));
    // Stopping the mirror session also removes its virtual display from the phone.
    EXPECT_TRUE(phone->shell().virtualDisplays().isEmpty());
}

TEST_F(FusionLauncherTest, TheReStartsEndWithTheLastHolderOfTheLauncher) {
    auto launcher = makeLauncher();
    std::shared_ptr<FusionSession> session =
        drive(launcher->launch(package, serial, QSize(1600, 900), 320, false, false, countingSink()));
    runTask(session->mirrorSession().stop());
    // Dropping both the session and the launcher should end the re-start schedule.
    session.reset();
    launcher.reset();
    // Six seconds covers both re-starts (1.5 s and then 4 s more), yet none are expected, and
    // resolve-activity ran only for the first launch.
    drive([](ManualClock& clock) -> QCoro::Task<void> { co_await clock.sleep(std::chrono::milliseconds(6000)); }(clock));
    EXPECT_TRUE(commandsMatching(QStringLiteral("^am start --display")).isEmpty());
    EXPECT_TRUE(commandsMatching(QStringLiteral("resolve-activity")).size() == 1);
}

TEST_F(FusionLauncherTest, ADisplayThatShowsLateIsStillFound) {
    MirrorServer::Switches switches;
    // The server reports its display late, so the launcher must keep polling dumpsys window.
    switches.newDisplay = MirrorServer::Switches::DisplayArrival::late;
    mirror->setSwitches(switches);
    auto launcher = makeLauncher();
    auto session = drive(launcher->launch(package, serial, QSize(2560, 1440), 400, false, false, countingSink()));
    EXPECT_EQ(session->virtualDisplayId(), 2);
    EXPECT_GE(commandsMatching(QStringLiteral("^dumpsys window$")).size(), 4);
    runTask(session->mirrorSession().stop());
}

TEST_F(FusionLauncherTest, ADisplayNeverSeenLeavesNoServerRunning) {
    MirrorServer::Switches switches;
    // The display never appears; the launcher gives up after 11 polls of dumpsys window.
    switches.newDisplay = MirrorServer::Switches::DisplayArrival::never;
    mirror->setSwitches(switches);
    auto launcher = makeLauncher();
    try {
        drive(launcher->launch(package, serial, QSize(1600, 900), 320, false, false, countingSink()));
        ADD_FAILURE() << "launched without a display";
    } catch (const SarnoltError& error) {
        EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
        EXPECT_EQ(error.description(), QStringLiteral("Mirror connection error: FusionLauncher: could not detect new "
                                                      "virtual display id from dumpsys"));
    }
    EXPECT_EQ(commandsMatching(QStringLiteral("^dumpsys window$")).size(), 11);
    const QList<MirrorServer::Run> runs = mirror->runs();
    ASSERT_EQ(runs.size(), 1);
    // The failed launch still stops the server it started, and nothing was started on the phone.
    EXPECT_TRUE(runWhen(runs.first().scid, [](const MirrorServer::Run& run) { return !run.running; }));
    EXPECT_TRUE(commandsMatching(QStringLiteral("^am start|^monkey")).isEmpty());
    EXPECT_TRUE(phone->shell().virtualDisplays().isEmpty());
}

TEST_F(FusionLauncherTest, TheDesktopGetsDecorationsAndNoAppStart) {
    auto launcher = makeLauncher();
    auto session = drive(launcher->openDesktop(serial, QSize(1920, 1080), 400, false, countingSink()));
    EXPECT_EQ(session->packageName(), QStringLiteral("desktop"));
    EXPECT_EQ(session->virtualDisplayId(), 2);
    // The server's own default: decorations on.
    EXPECT_EQ(mirror->runs().first().options.value(QStringLiteral("vd_system_decorations"), QStringLiteral("true")),
              QStringLiteral("true"));
    EXPECT_TRUE(commandsMatching(QStringLiteral("^am start|^monkey|resolve-activity")).isEmpty());
    runTask(session->mirrorSession().stop());
}

TEST_F(FusionLauncherTest, FailedStartsFallBackToTheMonkeyOnTheDisplay) {
    // Every waited start prints an error, so the launcher tries again without flags and then falls
    // back to monkey on the same display.
    phone->onShellMatching(QRegularExpression(QStringLiteral("^am start -W .*")),
                           ShellResponse::output("Error: Activity class {com.example.chat/.MainActivity} does not exist.\n"));
    auto launcher = makeLauncher();
    auto session = drive(launcher->launch(package, serial, QSize(1600, 900), 320, false, false, countingSink()));
    EXPECT_EQ(commandsMatching(QStringLiteral("^am start -W|^monkey")),
              (QStringList{QStringLiteral("am start -W --display 2 -f 0x10008000 -n 'com.example.chat/.MainActivity'"),
                           QStringLiteral("am start -W --display 2 -n 'com.example.chat/.MainActivity'"),
                           QStringLiteral("monkey --pct-syskeys 0 -p 'com.example.chat' --display 2 1")}));
    runTask(session->mirrorSession().stop());
}

TEST_F(FusionLauncherTest, TwoPopOutsOnOnePhoneEachGetTheirOwnDisplay) {
    // Stubs resolve-activity for the second package so it has a main activity to start.
    phone->onShell(QStringLiteral("cmd package resolve-activity --brief 'com.example.notes'"),
                   ShellResponse::output("com.example.notes/.Notes\n"));
    auto queue = std::make_shared<PhoneQueue>();
    auto first = makeLauncher(queue);
    auto second = makeLauncher(queue);
    // Both launches are created before either is driven, so they overlap on the shared queue.
    auto a = first->launch(package, serial, QSize(1600, 900), 320, false, false, countingSink());
    auto b = second->launch(QStringLiteral("com.example.notes"), serial, QSize(1600, 900), 320, false, false,
                            countingSink());
    auto sessionA = drive(std::move(a));
    auto sessionB = drive(std::move(b));
    // Each pop-out found its own display id and started its own app there.
    EXPECT_NE(sessionA->virtualDisplayId(), sessionB->virtualDisplayId());
    const QStringList starts = commandsMatching(QStringLiteral("^am start -W"));
    EXPECT_TRUE(starts.contains(QStringLiteral("am start -W --display %1 -f 0x10008000 -n 'com.example.chat/.MainActivity'")
                                    .arg(sessionA->virtualDisplayId())));
    EXPECT_TRUE(starts.contains(QStringLiteral("am start -W --display %1 -f 0x10008000 -n 'com.example.notes/.Notes'")
                                    .arg(sessionB->virtualDisplayId())));
    runTask(sessionA->mirrorSession().stop());
    runTask(sessionB->mirrorSession().stop());
}

TEST_F(FusionLauncherTest, APackageThatIsNoneIsRefusedBeforeAnyCommand) {
    auto launcher = makeLauncher();
    // A shell metacharacter, an empty name, a space and a command substitution are each refused as
    // invalidPackage.
    for (const char* bad : {"x;reboot", "", "com.example chat", "$(id)"}) {
        try {
            drive(launcher->launch(QString::fromLatin1(bad), serial, QSize(1600, 900), 320, false, false,
                                   countingSink()));
            ADD_FAILURE() << bad;
        } catch (const AppLaunchError& error) {
            EXPECT_EQ(error.kind(), AppLaunchError::Kind::invalidPackage);
        }
    }
    // Refusal comes before any shell command or mirror server run.
    EXPECT_TRUE(phone->shellCommands().isEmpty());
    EXPECT_TRUE(mirror->runs().isEmpty());
}

} // namespace
} // namespace veltrane::test
