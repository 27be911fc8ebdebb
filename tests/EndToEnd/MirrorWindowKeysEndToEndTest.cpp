// The window's device buttons against the emulated phone behind the real adb
// server: the keys in the mirror server's control log, the status-bar panels
// and the fold switch in the phone's shell, and the media volume muted and
// given back through the phone-state ledger.
#include "MirrorWindowPhoneFixture.h"

#include "ADBKit/PhoneLedger.h"
#include "MirrorEngine/MirrorSession.h"
#include "ScrcpyClient/MirrorOptions.h"
#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorPhoneKeys.h"
#include "phone/MirrorServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Hands out a bare ActivityToken for every activity the window begins, so the window can start its
// activities without anything else being involved.
class QuietActivities final : public ActivityInhibitor {
public:
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return std::make_unique<ActivityToken>(); }
};

// Preference key for where the sound plays; it is removed again in TearDown so a stored output
// never carries into the next test.
const QString audioKey = QStringLiteral("mirror.audioOutput");
// The exact shell command the mute reads the media volume with; tests count its occurrences to
// prove how often the volume was read.
const QString volumeGet = QStringLiteral("cmd media_session volume --stream 3 --get");

class MirrorWindowKeysEndToEnd : public MirrorWindowPhoneFixture {
protected:
    // Each test starts from default mirror preferences, with one exception: keep-awake is forced
    // off after the removal, so the binding does not use the default.
    void SetUp() override {
        MirrorWindowPhoneFixture::SetUp();
        for (const char* key : {"mirror.autoScreenOff", "mirror.keepAwake", "mirror.clipboardSync", "mirror.audioOutput"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        // Keeping the phone awake is not what these tests look at.
        UserDefaults::standard().set(QStringLiteral("mirror.keepAwake"), false);
        // The window is made before the controls because the controls are given a reference to it,
        // and it runs on the manual clock so every delay it asks for only passes on clock.advance.
        window = std::make_unique<MirrorWindowController>(QStringLiteral("Galaxy Z Fold5"), clock, activities);
        // The path is copied out of the server first, so the lambda below holds a plain string
        // rather than a reference back into the fixture.
        const QString adb = server->adbPath();
        controls = new MirrorWindowControls(*window, privacy, keymaps, clock, [adb] { return adb; });
        controls->setAdbClient(std::make_unique<ADBClient>(ADBClient::Config::local()));
        // Both session actions are replaced by recorders. A restart only notes the serial. A
        // refresh notes the device id together with the device_state commands the phone had logged
        // by then, e.g. "<serial> after cmd device_state state 3".
        controls->keys().setSessionActions({
            [this](QString serial) -> QCoro::Task<void> {
                restarts << serial;
                co_return;
            },
            [this](Device device) -> QCoro::Task<void> {
                // What the phone had been told by the time of the refresh.
                refreshes << QStringLiteral("%1 after %2").arg(device.id, shell().filter(QStringLiteral("device_state")).join('|'));
                co_return;
            },
        });
        // The serial is set last, once the controls and their session actions are in place.
        window->setDeviceSerial(serial);
    }
    void TearDown() override {
        // The window is closed before the preferences are removed, so whatever the close does
        // still runs under this test's settings; the base fixture's own closeWindow then finds no
        // window and returns at once.
        closeWindow();
        UserDefaults::standard().remove(audioKey);
        UserDefaults::standard().remove(QStringLiteral("mirror.keepAwake"));
        MirrorWindowPhoneFixture::TearDown();
    }

    // The coordinator's part: a started session and the binding.
    void bind() {
        // The session has to be started before bindControl, as the coordinator would do.
        startSession();
        runTask(window->bindControl());
    }
    // Every shell command the emulated phone has received, in order.
    QStringList shell() const { return phone->shellCommands(); }
    // Counts exact, whole-line matches only; a command that merely contains `command` is not
    // counted.
    qsizetype count(const QString& command) const { return shell().count(command); }
    // Read straight from the emulated phone's system settings; nullopt means the setting is not
    // there.
    std::optional<QString> musicVolume() const {
        return phone->shell().setting(QStringLiteral("system"), QStringLiteral("volume_music"));
    }
    // Filters the pending ledger entries of every phone down to this phone and key; an empty list
    // means nothing is waiting to be restored.
    QList<PhoneStateLedger::Entry> ledgerEntries(const QString& key) const {
        QList<PhoneStateLedger::Entry> found;
        for (const auto& entry : PhoneLedger::shared().allPending())
            if (entry.serial == serial && entry.key == key) found << entry;
        return found;
    }
    // Renders the displays as "id:state" joined by spaces in the phone's order, e.g. "0:OFF 1:ON"
    // once the inner display is forced on.
    QString displayStates() {
        QStringList states;
        for (const auto& display : phone->shell().displays())
            states << QStringLiteral("%1:%2").arg(display.id).arg(display.state);
        return states.join(' ');
    }

    QuietActivities activities;
    MirrorWindowControls* controls = nullptr;
    QStringList restarts;
    QStringList refreshes;
};

// Key presses travel over the mirror server's control channel, so this test needs a bound session.
TEST_F(MirrorWindowKeysEndToEnd, BackHomeAndRecentsReachTheMirrorServerAsDownThenUp) {
    bind();
    const auto keyLines = [&] { return control().filter(QStringLiteral("key action=")); };
    controls->keys().sendBack();
    // Waits for two lines because each key arrives as a down followed by an up; the control log is
    // printed if the wait times out.
    ASSERT_TRUE(processEventsUntil([&] { return keyLines().size() == 2; })) << control().join('\n').toStdString();
    EXPECT_EQ(keyLines(), (QStringList{"key action=down keycode=4 repeat=0 meta=0", "key action=up keycode=4 repeat=0 meta=0"}));
    controls->keys().sendHome();
    controls->keys().sendRecents();
    // Six lines in all: the two from Back plus a down and an up each for Home and Recents, sent
    // back to back.
    ASSERT_TRUE(processEventsUntil([&] { return keyLines().size() == 6; }));
    EXPECT_EQ(keyLines().mid(2), (QStringList{"key action=down keycode=3 repeat=0 meta=0", "key action=up keycode=3 repeat=0 meta=0",
                                             "key action=down keycode=187 repeat=0 meta=0",
                                             "key action=up keycode=187 repeat=0 meta=0"}));
    // The phone's shell never heard of them.
    EXPECT_TRUE(shell().filter(QStringLiteral("keyevent")).isEmpty());

    // The panel off and on again through the same channel.
    controls->keys().toggleScreenOff();
    // The second toggle turns the panel back on; both are sent before either has arrived.
    controls->keys().toggleScreenOff();
    // At least three lines are needed: the binding's own power-mode line plus the two from the
    // toggles.
    ASSERT_TRUE(processEventsUntil([&] { return control().filter(QStringLiteral("set-screen-power-mode")).size() >= 3; }));
    const QStringList power = control().filter(QStringLiteral("set-screen-power-mode"));
    // After the binding's own "panel on".
    EXPECT_EQ(power.mid(power.size() - 2), (QStringList{"set-screen-power-mode mode=0", "set-screen-power-mode mode=2"}));
}

// Nothing is bound here: the status-bar panels go through the phone's shell, so no mirror session
// is needed.
TEST_F(MirrorWindowKeysEndToEnd, TheStatusBarPanelsOpenOnThePhone) {
    controls->keys().expandNotifications();
    ASSERT_TRUE(processEventsUntil([&] { return phone->shell().statusBarPanel() == QLatin1String("notifications"); }));
    controls->keys().expandSettings();
    ASSERT_TRUE(processEventsUntil([&] { return phone->shell().statusBarPanel() == QLatin1String("settings"); }));
    // Exactly two statusbar commands: neither request was repeated or dropped.
    EXPECT_EQ(shell().filter(QStringLiteral("statusbar")),
              (QStringList{"cmd statusbar expand-notifications", "cmd statusbar expand-settings"}));
}

TEST_F(MirrorWindowKeysEndToEnd, ForcingOpenSwitchesTheDisplayThenPressesHomeTwiceOnTheClock) {
    // The phone folded: the cover display on.
    phone->shell().setDisplays({{0, QStringLiteral("ON"), 904, 2316, 0}, {1, QStringLiteral("OFF"), 1812, 2176, 0}});
    phone->shell().setFoldState(QStringLiteral("CLOSED"));
    const QString home = QStringLiteral("input keyevent 3");
    // The manual clock records every delay it is asked for. Waiting until the latest one equals
    // `delay` is how the test knows the code has reached that wait before it advances the clock.
    const auto lastDelayIs = [&](Clock::Duration delay) {
        return processEventsUntil([&] { return !clock.requestedDelays().empty() && clock.requestedDelays().back() == delay; });
    };

    controls->keys().toggleFoldDisplay();
    // The switch waits 800 ms between forcing the state and asking for a refresh.
    ASSERT_TRUE(lastDelayIs(800ms));
    EXPECT_EQ(shell().filter(QStringLiteral("device_state")), QStringList{"cmd device_state state 3"});
    EXPECT_EQ(phone->shell().forcedDeviceState(), 3);
    EXPECT_EQ(displayStates(), QStringLiteral("0:OFF 1:ON"));
    // The phone's own report of its windows shows the inner display on.
    const QString dump = runTask(client().shell(QStringLiteral("dumpsys window"), serial));
    EXPECT_TRUE(dump.contains(QStringLiteral("mDisplay=Display{#1 state=ON"))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("mDisplay=Display{#0 state=OFF"))) << dump.toStdString();

    // The refresh fires exactly at 800 ms: one millisecond short does nothing, and the final
    // millisecond triggers it synchronously within advance.
    clock.advance(799ms);
    EXPECT_TRUE(refreshes.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(refreshes, QStringList{serial + QStringLiteral(" after cmd device_state state 3")});

    // Home 0.9 s after the refresh, and again 1.6 s after that.
    ASSERT_TRUE(lastDelayIs(900ms));
    // Same check for the first home press: nothing at 899 ms, one press at 900 ms.
    clock.advance(899ms);
    EXPECT_EQ(count(home), 0);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return count(home) == 1; }));
    // The second home press waits 1600 ms after the first: still one press at 1599 ms, two at 1600
    // ms.
    ASSERT_TRUE(lastDelayIs(1600ms));
    clock.advance(1599ms);
    EXPECT_EQ(count(home), 1);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return count(home) == 2; }));

    // Released: the physical state back, a refresh, and no home key.
    const std::size_t delays = clock.requestedDelays().size();
    controls->keys().toggleFoldDisplay();
    ASSERT_TRUE(lastDelayIs(800ms));
    EXPECT_EQ(shell().filter(QStringLiteral("device_state")),
              (QStringList{"cmd device_state state 3", "cmd device_state state reset"}));
    EXPECT_EQ(phone->shell().forcedDeviceState(), std::nullopt);
    EXPECT_EQ(displayStates(), QStringLiteral("0:ON 1:OFF"));
    // Releasing also waits 800 ms before refreshing; the refresh log now shows both device_state
    // commands.
    clock.advance(800ms);
    ASSERT_EQ(refreshes.size(), 2);
    EXPECT_EQ(refreshes.last(),
              serial + QStringLiteral(" after cmd device_state state 3|cmd device_state state reset"));
    // Ten seconds is far past 900 ms and 1600 ms, yet no such wait was requested after the release
    // and no third home press arrived.
    clock.advance(10s);
    QCoreApplication::processEvents();
    const std::vector<Clock::Duration> later(clock.requestedDelays().begin() + delays, clock.requestedDelays().end());
    EXPECT_EQ(std::count(later.begin(), later.end(), 900ms), 0);
    EXPECT_EQ(std::count(later.begin(), later.end(), 1600ms), 0);
    EXPECT_EQ(count(home), 2);
}

TEST_F(MirrorWindowKeysEndToEnd, AForcedOpenPhoneIsResetWhenTheWindowCloses) {
    // No fold state is set here; the toggle forces the open state all the same.
    phone->shell().setDisplays({{0, QStringLiteral("ON"), 904, 2316, 0}, {1, QStringLiteral("OFF"), 1812, 2176, 0}});
    controls->keys().toggleFoldDisplay();
    ASSERT_TRUE(processEventsUntil([&] { return phone->shell().forcedDeviceState() == 3; }));
    // The switch waits for the refresh now.
    ASSERT_TRUE(processEventsUntil([&] { return !clock.requestedDelays().empty() && clock.requestedDelays().back() == 800ms; }));
    // Closing while a forced state is active sends the reset and puts both displays back before
    // closed() completes.
    window->close();
    runTask(window->closed());
    EXPECT_EQ(phone->shell().forcedDeviceState(), std::nullopt);
    EXPECT_EQ(displayStates(), QStringLiteral("0:ON 1:OFF"));
    EXPECT_EQ(shell().filter(QStringLiteral("device_state")).last(), QStringLiteral("cmd device_state state reset"));
    // The switch's own waits end without a refresh once the window is gone.
    window.reset();
    clock.advance(10s);
    EXPECT_TRUE(refreshes.isEmpty());
}

TEST_F(MirrorWindowKeysEndToEnd, MutingKeepsTheVolumeInTheLedgerAndGivesItBackOnce) {
    // The phone starts at volume 11. Muting reads it once, sets it to 0, keeps 11 on the keys
    // object and records a ledger entry whose restore command sets 11 again.
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("volume_music"), QStringLiteral("11"));
    runTask(controls->keys().applyAudioOutput(QStringLiteral("none")));
    EXPECT_EQ(musicVolume(), QStringLiteral("0"));
    EXPECT_EQ(controls->keys().savedDeviceVolume(), 11);
    EXPECT_EQ(count(volumeGet), 1);
    ASSERT_EQ(ledgerEntries(QStringLiteral("media_volume")).size(), 1);
    EXPECT_EQ(ledgerEntries(QStringLiteral("media_volume")).first().restoreCommand,
              QStringLiteral("cmd media_session volume --stream 3 --set 11"));

    // Muted again while a volume is saved: 0 again, nothing read or recorded anew.
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("volume_music"), QStringLiteral("5"));
    runTask(controls->keys().applyAudioOutput(QStringLiteral("none")));
    EXPECT_EQ(musicVolume(), QStringLiteral("0"));
    EXPECT_EQ(count(volumeGet), 1);
    EXPECT_EQ(controls->keys().savedDeviceVolume(), 11);
    EXPECT_EQ(ledgerEntries(QStringLiteral("media_volume")).size(), 1);

    // Sound on the Mac: the saved volume comes back once, and is forgotten.
    const QString restore = QStringLiteral("cmd media_session volume --stream 3 --set 11");
    // Switching to mac restores the saved 11, forgets it and clears the ledger entry.
    runTask(controls->keys().applyAudioOutput(QStringLiteral("mac")));
    EXPECT_EQ(musicVolume(), QStringLiteral("11"));
    EXPECT_EQ(controls->keys().savedDeviceVolume(), std::nullopt);
    EXPECT_TRUE(ledgerEntries(QStringLiteral("media_volume")).isEmpty());
    // Going to phone and back to mac finds no saved volume, so the restore command still appears
    // only once and the volume is still read only once.
    runTask(controls->keys().applyAudioOutput(QStringLiteral("phone")));
    runTask(controls->keys().applyAudioOutput(QStringLiteral("mac")));
    EXPECT_EQ(count(restore), 1);
    EXPECT_EQ(count(volumeGet), 1);
}

TEST_F(MirrorWindowKeysEndToEnd, AnUnreadableVolumeIsNotMuted) {
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("volume_music"), QStringLiteral("9"));
    // Three answers with no readable volume: empty output, a line with no number, and text with no
    // number.
    for (const char* answer : {"", "[V] will get volume for stream 3\n", "volume is loud\n"}) {
        // Every later volume read gets this answer as its output.
        phone->onShell(volumeGet, ShellResponse{QByteArray(answer), {}, 0, {}});
        runTask(controls->keys().applyAudioOutput(QStringLiteral("none")));
        // Each failed read leaves the volume at 9, saves nothing and records nothing.
        EXPECT_EQ(musicVolume(), QStringLiteral("9")) << answer;
        EXPECT_EQ(controls->keys().savedDeviceVolume(), std::nullopt) << answer;
        EXPECT_TRUE(ledgerEntries(QStringLiteral("media_volume")).isEmpty()) << answer;
    }
    // No --set command at all was sent, neither to mute nor to restore.
    EXPECT_TRUE(shell().filter(QStringLiteral("--set")).isEmpty());
    // And nothing to give back afterwards.
    runTask(controls->keys().applyAudioOutput(QStringLiteral("mac")));
    EXPECT_TRUE(shell().filter(QStringLiteral("--set")).isEmpty());
}

TEST_F(MirrorWindowKeysEndToEnd, TheStoredOutputIsAppliedAtBindingAndUndoneAtClose) {
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("volume_music"), QStringLiteral("7"));
    // The stored output "none" is applied by bind() itself, with no call from the test.
    UserDefaults::standard().set(audioKey, QStringLiteral("none"));
    bind();
    EXPECT_EQ(musicVolume(), QStringLiteral("0"));
    EXPECT_EQ(controls->keys().savedDeviceVolume(), 7);
    // A restart asked for by the window does not apply it again.
    const qsizetype reads = count(volumeGet);
    // With the window marked as restarting, a second binding leaves the output alone: no new read
    // and still only one "--set 0".
    window->setIsRestarting(true);
    runTask(window->bindControl());
    EXPECT_EQ(count(volumeGet), reads);
    EXPECT_EQ(shell().filter(QStringLiteral("--set 0")).size(), 1);

    // Closing gives back the 7 saved at binding and clears its ledger entry.
    window->close();
    runTask(window->closed());
    EXPECT_EQ(musicVolume(), QStringLiteral("7"));
    EXPECT_TRUE(ledgerEntries(QStringLiteral("media_volume")).isEmpty());
}

TEST_F(MirrorWindowKeysEndToEnd, CyclingTheOutputMutesTheThirdStepAndAsksForARestart) {
    phone->shell().setSetting(QStringLiteral("system"), QStringLiteral("volume_music"), QStringLiteral("12"));
    // Starting from "phone", the next cycle step mutes and the one after it is "mac".
    UserDefaults::standard().set(audioKey, QStringLiteral("phone"));
    controls->keys().cycleAudioOutput();
    // The restart request and the restarting flag are already set when cycleAudioOutput returns,
    // while the mute itself lands later through the event loop.
    EXPECT_EQ(restarts, QStringList{serial});
    EXPECT_TRUE(window->isRestarting());
    ASSERT_TRUE(processEventsUntil([&] { return musicVolume() == QLatin1String("0"); }));
    // The next step stores "mac", gives back the saved 12 and asks for a second restart.
    controls->keys().cycleAudioOutput();
    EXPECT_EQ(UserDefaults::standard().string(audioKey), QStringLiteral("mac"));
    ASSERT_TRUE(processEventsUntil([&] { return musicVolume() == QLatin1String("12"); }));
    EXPECT_EQ(restarts, (QStringList{serial, serial}));
}

} // namespace
} // namespace veltrane::test
