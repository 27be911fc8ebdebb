// The hotspot switch: reading the state as phones print it, and switching
// against the emulated phone behind the real adb server.
#include "EndToEnd/PhoneFixture.h"
#include "TestSupport/RunTask.h"

#include "phone/PhoneHotspot.h"

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Tools/HotspotManager.h"

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Only the status and stdout are set; stderr and timedOut keep their defaults, so tests that need
// them set them afterwards.
AdbProcess::Result ran(int status, const char* out) {
    AdbProcess::Result result;
    result.status = status;
    result.stdout = QString::fromUtf8(out);
    return result;
}

// The table shows that only a plain whole number counts. A sign or leading zeros still parse, so
// "+13" and "0013" read like "13". Of the numbers listed, 12 and 13 read on and 10, 11, 14 and -13
// read off. Extra words, inner spaces, a lone sign, an overflowing number or a nonzero exit status
// all give nullopt.
TEST(HotspotState, SoftApStateReadsOnlyNumbers) {
    const struct {
        int status;
        const char* out;
        std::optional<bool> on;
    } cases[] = {
        {0, "13", true},  {0, "12", true},   {0, "10", false},          {0, "11", false},
        {0, "14", false}, {0, "+13", true},  {0, "-13", false},         {0, "0013", true},
        {0, "null", std::nullopt},           {0, "", std::nullopt},     {0, "13 on", std::nullopt},
        {0, "1 3", std::nullopt},            {0, "+", std::nullopt},    {0, "99999999999999999999", std::nullopt},
        {1, "13", std::nullopt},             {255, "", std::nullopt},   {-1, "", std::nullopt},
    };
    // Streaming c.out names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(HotspotManager::softApState(ran(c.status, c.out)), c.on) << c.out;
}

// Tethering reads on only when the Tethered list names at least one interface. Empty brackets, a
// dumpsys error or empty text read off.
TEST(HotspotState, TetheringNeedsAListedInterface) {
    EXPECT_TRUE(HotspotManager::tetheringActive(QStringLiteral("Tethering:\n  Tethered: [wlan1]\n")));
    EXPECT_FALSE(HotspotManager::tetheringActive(QStringLiteral("Tethering:\n  Tethered: []\n")));
    EXPECT_FALSE(HotspotManager::tetheringActive(QStringLiteral("Can't find service: connectivity")));
    EXPECT_FALSE(HotspotManager::tetheringActive(QString()));
}

// The fixture drives a PhoneHotspot on the emulated phone through a HotspotManager that runs the
// real adb binary from the test server, and it records each toast as "serial text" so tests can
// compare whole lists in order.
class HotspotSwitch : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        // The hotspot wraps the fixture's phone, so TearDown drops it before the fixture goes.
        hotspot = std::make_unique<PhoneHotspot>(*phone);
        // The switch's waits pass at once; adb's own time-outs stay on the wall clock.
        clock.setAutoAdvance(true);
        // The runner captures this and the fixture's server, so the manager must go before
        // PhoneFixture::TearDown. TearDown keeps that order.
        manager = std::make_unique<HotspotManager>(
            [this](QStringList args, double timeout) {
                return AdbProcess::run(server->adbPath(), std::move(args), timeout);
            },
            [this](const QString& text, const QString& toastSerial) { toasts << toastSerial + " " + text; }, clock);
    }
    void TearDown() override {
        manager.reset();
        hotspot.reset();
        PhoneFixture::TearDown();
    }

    // This matches the "serial text" format the toast callback records.
    QString toast(const char* text) const { return serial + " " + QString::fromUtf8(text); }
    // Tethering fallbacks are counted from the phone's shell log. Tests compare the count before
    // and after a check, because the log accumulates.
    int dumpsysRuns() const {
        return int(phone->shellCommands().filter(QStringLiteral("dumpsys connectivity tethering")).size());
    }

    std::unique_ptr<PhoneHotspot> hotspot;
    ManualClock clock;
    std::unique_ptr<HotspotManager> manager;
    QStringList toasts;
};

TEST_F(HotspotSwitch, TogglesFlipThePhoneWithToasts) {
    EXPECT_FALSE(manager->isActive(serial));
    runTask(manager->toggleHotspot(serial));
    EXPECT_TRUE(hotspot->isOn());
    EXPECT_TRUE(manager->isActive(serial));
    EXPECT_FALSE(manager->isToggling());
    runTask(manager->toggleHotspot(serial));
    EXPECT_FALSE(hotspot->isOn());
    EXPECT_FALSE(manager->isActive(serial));
    EXPECT_EQ(toasts, (QStringList{toast("📶 Instant Hotspot Enabled"), toast("Instant Hotspot Disabled")}));
    EXPECT_EQ(hotspot->switchesOn(), 1);
    EXPECT_EQ(hotspot->switchesOff(), 1);
    // The re-checks wait 1.5 s after switching on and 1 s after switching off.
    const auto& delays = clock.requestedDelays();
    // The clock auto-advances, so these waits are only recorded and take no wall time.
    EXPECT_NE(std::find(delays.begin(), delays.end(), 1500ms), delays.end());
    EXPECT_NE(std::find(delays.begin(), delays.end(), 1000ms), delays.end());
    EXPECT_EQ(dumpsysRuns(), 0) << "numbers need no fallback";
}

// The manager has never checked this phone and isActive would read false, yet the first toggle
// switches it off. The direction comes from reading the phone, not from cached state.
TEST_F(HotspotSwitch, AnAlreadyOnHotspotGoesOffOnTheFirstToggle) {
    hotspot->setOn(true);
    runTask(manager->toggleHotspot(serial));
    EXPECT_FALSE(hotspot->isOn());
    EXPECT_EQ(hotspot->switchesOn(), 0);
    EXPECT_EQ(toasts, QStringList{toast("Instant Hotspot Disabled")});
}

TEST_F(HotspotSwitch, ASwitchThatDoesNotTakeSaysSo) {
    // With the switch not taking, the phone keeps reading off, so the manager toasts a warning and
    // the next toggle tries to start again.
    hotspot->setSwitchWorks(false);
    runTask(manager->toggleHotspot(serial));
    EXPECT_EQ(toasts.last(), toast("⚠️ Failed to start Hotspot"));
    runTask(manager->toggleHotspot(serial));
    EXPECT_EQ(hotspot->switchesOn(), 2) << "after a failed start the next toggle starts again";

    hotspot->setOn(true);
    // A fresh manager has no memory of earlier toggles. It reads the phone as on, tries to stop
    // it, and still finds it on. isActive then stays true.
    HotspotManager fresh(
        [this](QStringList args, double timeout) {
            return AdbProcess::run(server->adbPath(), std::move(args), timeout);
        },
        [this](const QString& text, const QString& s) { toasts << s + " " + text; }, clock);
    runTask(fresh.toggleHotspot(serial));
    EXPECT_TRUE(hotspot->isOn());
    EXPECT_EQ(toasts.last(), toast("⚠️ Failed to stop Hotspot")) << "never \"Disabled\" while it still reads on";
    EXPECT_TRUE(fresh.isActive(serial));
}

TEST_F(HotspotSwitch, AFailedSwitchTellsTheDesktopWhyAndWhatToDo) {
    // The tray's panel has no mirror window in sight: a failure is told on the desktop.
    QStringList notices;
    // Each notice is recorded as serial, title and body joined by " | ", so tests can match on any
    // part.
    manager->setFailureNotice([&notices](const QString& title, const QString& body, const QString& noticeSerial) {
        notices << noticeSerial + " | " + title + " | " + body;
    });
    // Switching on and then off both take, so these calls raise no notice.
    runTask(manager->toggleHotspot(serial));
    runTask(manager->toggleHotspot(serial));
    EXPECT_TRUE(notices.isEmpty()) << "switches that took tell nothing more";

    hotspot->setSwitchWorks(false);
    runTask(manager->toggleHotspot(serial));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.last().startsWith(serial + " | Couldn't start the hotspot | ")) << notices.last().toStdString();
    EXPECT_TRUE(notices.last().contains(QStringLiteral("still reports its hotspot off"))) << "why";
    EXPECT_TRUE(notices.last().contains(QStringLiteral("quick settings"))) << "what to do";

    // checkStatus first records the phone as on, so the toggle that follows tries to stop it. With
    // the switch still broken, that stop fails.
    hotspot->setOn(true);
    runTask(manager->checkStatus(serial));
    runTask(manager->toggleHotspot(serial));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices.last().contains(QStringLiteral("Couldn't stop the hotspot | The phone still reports its hotspot on.")))
        << notices.last().toStdString();

    // A phone adb cannot reach: adb's own words are the reason.
    runTask(manager->toggleHotspot(QStringLiteral("127.0.0.99:5555")));
    ASSERT_EQ(notices.size(), 3);
    EXPECT_TRUE(notices.last().contains(QStringLiteral("The phone said: "))) << notices.last().toStdString();
    EXPECT_TRUE(notices.last().contains(QStringLiteral("127.0.0.99:5555"))) << notices.last().toStdString();
    // The phone's words end a sentence before the advice begins one.
    EXPECT_TRUE(notices.last().contains(QStringLiteral(". Switch the hotspot on"))) << notices.last().toStdString();
}

// Per the table, a run that printed nothing and did not time out blames the phone's state,
// opposite to what was wanted. Otherwise the reason quotes the phone's own text: the last line of
// stdout, or stderr. A final period is added only if the text has none. A time-out uses fixed
// words, whatever the status.
TEST(HotspotState, FailureReasonsNameWhatThePhoneSaid) {
    const struct {
        int status;
        const char* out;
        const char* err;
        bool timedOut;
        bool wantedOn;
        const char* reason;
    } cases[] = {
        {0, "", "", false, true, "The phone still reports its hotspot off."},
        {0, "", "", false, false, "The phone still reports its hotspot on."},
        {1, "", "error: device offline", false, true, "The phone said: error: device offline."},
        {255, "Unknown command: start-tethering", "", false, true, "The phone said: Unknown command: start-tethering."},
        {1, "", "Error: not allowed.", false, true, "The phone said: Error: not allowed."},
        {0, "line one\nSecurityException: no permission", "", false, true,
         "The phone said: SecurityException: no permission."},
        {9, "", "", true, true, "The phone said: the phone did not answer in time."},
    };
    for (const auto& c : cases) {
        // ran fills only status and stdout, so stderr and timedOut are set here per case.
        AdbProcess::Result result = ran(c.status, c.out);
        result.stderr = QString::fromUtf8(c.err);
        result.timedOut = c.timedOut;
        EXPECT_EQ(HotspotManager::failureReason(result, c.wantedOn), QString::fromUtf8(c.reason)) << c.out << c.err;
    }
}

// Each case sets the phone's real state, its state query output and whether that query fails. An
// unreadable answer or a failed query must cost exactly one dumpsys run, while a number, even with
// a trailing "\r\n", costs none. In every case the result comes out as the real state.
TEST_F(HotspotSwitch, OddStateOutputFallsBackToTethering) {
    const struct {
        std::optional<QByteArray> output;
        bool fails;
        bool on;
        int fallbacks;
    } cases[] = {
        {QByteArray("null\n"), false, true, 1},
        {QByteArray(""), false, true, 1},
        {QByteArray("13\r\n"), false, true, 0},
        {QByteArray("12"), false, true, 0},
        {std::nullopt, true, true, 1},
        {QByteArray("null\n"), false, false, 1},
    };
    for (const auto& c : cases) {
        hotspot->setOn(c.on);
        hotspot->setStateOutput(c.output);
        hotspot->setStateQueryFails(c.fails);
        const int before = dumpsysRuns();
        EXPECT_EQ(runTask(manager->checkStatus(serial)), c.on) << c.output.value_or("fails").constData();
        EXPECT_EQ(manager->isActive(serial), c.on);
        EXPECT_EQ(dumpsysRuns() - before, c.fallbacks) << c.output.value_or("fails").constData();
    }
    // A dumpsys without "Tethered:" at all reads off.
    hotspot->setStateOutput(QByteArray("null"));
    // With no Tethered line at all, the fallback gives off even though the state query was
    // unreadable.
    hotspot->setDumpsysOutput(QByteArray("Can't find service: connectivity\n"));
    EXPECT_FALSE(runTask(manager->checkStatus(serial)));
}

// An unreachable phone reads as off, so its toggle tries to start the hotspot. It then warns with
// the unreachable serial and never marks that phone active.
TEST_F(HotspotSwitch, AnUnreachablePhoneReadsOff) {
    runTask(manager->toggleHotspot(QStringLiteral("127.0.0.99:5555")));
    EXPECT_FALSE(manager->isActive(QStringLiteral("127.0.0.99:5555")));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("127.0.0.99:5555 ⚠️ Failed to start Hotspot")});
}

} // namespace
} // namespace veltrane::test
