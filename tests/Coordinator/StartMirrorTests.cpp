// The mirror start: guards, the launch, the retries and the failure alert.
#include "CoordinatorFakes.h"

#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "SharedModels/SarnoltError.h"
#include "Veltrane/Core/Common/LanguageBundle.h"
#include "Veltrane/Core/Coordinator/MirrorLauncher.h"
#include "TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

// Most cases start this serial. The launching, auto-mirrored and window checks are all keyed by
// it.
const QString R1 = QStringLiteral("R5CT1");
// The log category whose lines LogCapture collects; only lines logged under it are compared.
const QString category = QStringLiteral("com.sarnolt.app.coordinator");

// Builds the English alert for a failed start: device name, SDK 34, state and transport, the
// advice, then the error. The defaults are the state and transport every row below expects of
// phone().
QString alertFor(const QString& name, const QString& error, const QString& state = QStringLiteral("online"),
                 const QString& transport = QStringLiteral("usb")) {
    return QStringLiteral("Failed to start Mirror | Device: %1\nSDK: 34\nState: %2\nTransport: %3\n\n"
                          "If you see a protocol error, try:\n1. Go to Settings \u2192 Advanced\n"
                          "2. Click \"Clean up old helper files\"\n3. Reconnect the device\n\nError: %4")
        .arg(name, state, transport, error);
}

// One row of the table: the scripted outcomes and everything the start should leave behind.
struct StartCase {
    const char* name;
    std::deque<Outcome> creation; // window creation, in order (empty: succeeds)
    // The outcome of each launch attempt, taken in order. Any outcome left over after the start
    // fails the test.
    std::deque<Outcome> launches;
    // The window calls expected, in order, as the harness journals them.
    QStringList journal;
    QStringList alerts;
    bool registered; // a window stays registered for the phone
    // Expected warning lines. Serials and errors appear as <private>, so one text fits every row.
    QStringList warnings;
    QStringList infos;
    bool waited = false; // the 1.5 s pause
};

} // namespace

TEST(StartMirror, EachKindOfLaunchFailure) {
    // Logged when the start retries in the same window with audio off.
    const QString retryAudio = QStringLiteral("<private> for <private> \u2014 retrying without audio");
    // Logged before the 1.5 s pause and the retry in the same window.
    const QString offline = QStringLiteral("device <private> temporarily unavailable (<private>) \u2014 retrying in 1.5s");
    // Logged when the window is closed and a new one is tried on display 0.
    const QString display0 = QStringLiteral("launch failed for <private>: <private>. Retrying with displayId=0...");
    // The retries the rows trace are these. An audio failure or a stream protocol error retries
    // once without sound. A short read or display not found moves to a new window on display 0.
    // Device offline, in lower case only, or device not found stops the session, pauses and
    // retries. A window that cannot be made for want of a display is made again on display 0.
    // Anything else alerts at once.
    const QList<StartCase> cases{
        {"starts", {}, {starts()}, {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 bind"}, {}, true,
         {}, {}},
        {"audio unavailable: once more without sound in the same window, which says so",
         {},
         {throws(SarnoltError::audioUnavailable("no socket")), starts()},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 stop", "w1 start display=0 audio=off",
          "w1 bind",
          "w1 toast No sound in this mirror: the phone's sound could not be started, so it shows the picture only"},
         {},
         true,
         {retryAudio},
         {"mirror started without audio for <private>"}},
        {"stream protocol error, the retry fails too: the alert names the first error",
         {},
         {throws(SarnoltError::scrcpyProtocol("bad header")), throws(SarnoltError::adbProtocol("FAIL: other"))},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 stop", "w1 start display=0 audio=off",
          "w1 close"},
         {alertFor("Fold", "Mirror connection error: bad header")},
         false,
         {retryAudio, "audio-disabled retry also failed for <private>: <private>"},
         {}},
        {"short read: display 0 in a new window",
         {},
         {throws(SarnoltError::adbProtocol("short read: got 2 of 4")), starts()},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 close", "make w2 Fold", "w2 showWindow",
          "w2 start display=0 audio=on", "w2 bind"},
         {},
         true,
         {display0},
         {}},
        {"device offline: a pause, the half-started session stopped, then the same window",
         {},
         {throws(SarnoltError::adbProtocol("FAIL: device offline")), starts()},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 stop", "w1 start display=0 audio=on",
          "w1 bind"},
         {},
         true,
         {offline},
         {"retry succeeded for <private>"},
         true},
        {"Device Offline in other capitals: the alert at once",
         {},
         {throws(SarnoltError::adbProtocol("FAIL: Device Offline"))},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 close"},
         {alertFor("Fold", "ADB protocol error: FAIL: Device Offline")},
         false,
         {},
         {}},
        {"device not found twice: the alert names the first",
         {},
         {throws(SarnoltError::deviceNotFound("R5CT1")), throws(SarnoltError::adbProtocol("FAIL: gone"))},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 stop", "w1 start display=0 audio=on",
          "w1 close"},
         {alertFor("Fold", "Device not found: R5CT1")},
         false,
         {offline, "retry also failed for <private>: <private>"},
         {},
         true},
        {"the display retry fails and the error says not found: the pause retries into the new window",
         {},
         {throws(SarnoltError::adbProtocol("display 1 not found")), throws(SarnoltError::adbProtocol("x")), starts()},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 close", "make w2 Fold", "w2 showWindow",
          "w2 start display=0 audio=on", "w2 stop", "w2 start display=0 audio=on", "w2 bind"},
         {},
         true,
         {display0, offline},
         {"retry succeeded for <private>"},
         true},
        {"audio failure whose text says device offline: no sound retry fails, then the pause",
         {},
         {throws(SarnoltError::audioUnavailable("device offline")), throws(SarnoltError::adbProtocol("x")), starts()},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 stop", "w1 start display=0 audio=off",
          "w1 stop", "w1 start display=0 audio=on", "w1 bind"},
         {},
         true,
         {retryAudio, "audio-disabled retry also failed for <private>: <private>", offline},
         {"retry succeeded for <private>"},
         true},
        {"window cannot be made: the alert at once, no entry",
         {throws(SarnoltError::decoder("no GL context"))},
         {},
         {},
         {alertFor("Fold", "Decoder error: no GL context")},
         false,
         {},
         {}},
        {"window cannot be made for want of a display: a second window on display 0",
         {throws(SarnoltError::decoder("no display"))},
         {starts()},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 bind"},
         {},
         true,
         {display0},
         {}},
        {"a plain failure: the alert",
         {},
         {throws(std::runtime_error("boom"))},
         {"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 close"},
         {alertFor("Fold", "boom")},
         false,
         {},
         {}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        // Both queues are taken in order by the attempts. An empty creation queue lets every
        // window be made.
        h.factory.creationFailures = c.creation;
        *h.factory.launches = c.launches;
        // With the mark set beforehand, the check below can see whether a final failure clears it.
        SessionCoordinatorTestAccess::markAutoMirrored(*h.coordinator, R1);
        LogCapture log(category.toUtf8());
        // true means a person asked for the start. The guards test shows an automatic start being
        // skipped while a window is open.
        runTask(h.coordinator->startMirror(phone(R1, QStringLiteral("Fold")), true));
        EXPECT_EQ(h.journal(), c.journal);
        EXPECT_EQ(h.alerts, c.alerts);
        if (!c.alerts.isEmpty()) {
            EXPECT_EQ(h.alertButtons, QStringList{"OK"});
        }
        // Only rows that end in a bound window keep R1 registered; closed or never-made windows
        // leave nothing behind.
        EXPECT_EQ(h.coordinator->mirrorWindows().contains(R1), c.registered);
        // The in-flight mark is cleared on every path: success, retry or alert.
        EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
        // Only the final failure lets automatic mirroring choose the phone again.
        EXPECT_EQ(h.coordinator->autoMirroredSerials().contains(R1), c.alerts.isEmpty());
        // R1 ends up in the harness's trusted list in every row, including the rows that alert.
        EXPECT_EQ(h.trusted(), QStringList{R1});
        // Each scripted launch must have been used; a leftover outcome means an expected retry
        // never happened.
        EXPECT_TRUE(h.factory.launches->empty()) << "launches left over";
        EXPECT_EQ(log.lines(QStringLiteral("warning")), c.warnings);
        EXPECT_EQ(log.lines(QStringLiteral("info")), c.infos);
        const auto& delays = h.clock.requestedDelays();
        // Exactly one 1500 ms delay marks the pause. Rows without the pause must ask for no delay
        // of that length.
        EXPECT_EQ(std::count(delays.begin(), delays.end(), Clock::Duration(1500)) == 1, c.waited);
    }
}

// A link cut by an unplug fails as a broken stream, often before the device
// list says the phone left: before it alerts, the start asks the adb server
// whether it still has the phone online, and a phone it no longer has is
// tried once more after the pause, as a phone briefly away.
TEST(StartMirror, ABrokenLinkIsTakenForABriefAbsenceWhenTheServerNoLongerHasThePhoneOnline) {
    // An end-of-stream error. The retry depends only on what the device list says about R5CT1.
    const QString eof = QStringLiteral("eof while reading 4 bytes (got 0)");
    const QString away = QStringLiteral("device <private> temporarily unavailable (<private>) \u2014 retrying in 1.5s");
    // Logged when the list no longer shows R5CT1 online, before the retry's success.
    const QString gone = QStringLiteral("the adb server no longer has <private> online");
    struct Case {
        const char* name;
        QString error;
        std::optional<QByteArray> listing; // the server's device list; none: no server answers
        bool waited;                       // the pause, then the retry into the same window
    };
    const Case cases[] = {
        {"the phone is not listed", eof, QByteArray(), true},
        {"only another phone is listed", eof, QByteArray("R9OTHER device usb:1-2 model:Other transport_id:4\n"), true},
        {"the phone is listed offline", QStringLiteral("FAIL: closed"),
         QByteArray("R5CT1 offline usb:1-1 transport_id:3\n"), true},
        {"the phone is listed online: the alert at once", eof,
         QByteArray("R5CT1 device usb:1-1 product:q2q model:Fold device:q2q transport_id:3\n"), false},
        {"the server does not answer: the alert at once", eof, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        // The fold reset and the display pick find no script and fail.
        server.setMatchByFirstRequest(true);
        // No script is added in the no-answer case, so the host:devices-l request finds nothing to
        // match.
        if (c.listing)
            server.addScript(FakeAdbServer::Script()
                                 .expectRequest(QStringLiteral("host:devices-l"))
                                 .okay()
                                 .sendLengthPrefixed(*c.listing)
                                 .close());
        // The coordinator's adb requests go to this server's port.
        CoordinatorHarness h(server.port());
        *h.factory.launches = {throws(SarnoltError::adbProtocol(c.error)), starts()};
        LogCapture log(category.toUtf8());
        runTask(h.coordinator->startMirror(phone(R1, QStringLiteral("Fold")), true));

        // The device list is asked for in every case, including those that end in the alert.
        EXPECT_GE(server.connectionFor(QStringLiteral("host:devices-l")), 0);
        const auto& delays = h.clock.requestedDelays();
        // Only a phone missing from the list, or listed offline, gets the pause. A phone listed
        // online, or a server that gives no answer, gets none.
        EXPECT_EQ(std::count(delays.begin(), delays.end(), MirrorLauncher::brieflyAwayPause), c.waited ? 1 : 0);
        EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
        if (c.waited) {
            EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join('\n').toStdString();
            EXPECT_EQ(h.journal(), (QStringList{"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on",
                                                "w1 stop", "w1 start display=0 audio=on", "w1 bind"}));
            EXPECT_EQ(h.coordinator->mirrorWindows().keys(), QStringList{R1});
            EXPECT_EQ(log.lines(QStringLiteral("warning")), QStringList{away});
            EXPECT_EQ(log.lines(QStringLiteral("info")), (QStringList{gone, "retry succeeded for <private>"}));
        } else {
            ASSERT_EQ(h.alerts.size(), 1);
            // The alert names the original end-of-stream error, unchanged by the list query.
            EXPECT_EQ(h.alerts[0], alertFor("Fold", QStringLiteral("ADB protocol error: ") + c.error));
            EXPECT_EQ(h.journal(),
                      (QStringList{"make w1 Fold", "w1 showWindow", "w1 start display=0 audio=on", "w1 close"}));
            EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty());
            EXPECT_FALSE(log.lines(QStringLiteral("info")).contains(gone));
            // The retry's launch was never used.
            h.factory.launches->clear();
        }
    }
}

// The record is offline over Wi-Fi with no model. The window and the alert are therefore named by
// the serial, with SDK 31, state offline and transport wifi, and the launch is still tried.
TEST(StartMirror, APhoneWithoutAModelIsNamedBySerialAndAnOfflineRecordIsStartedAnyway) {
    CoordinatorHarness h;
    *h.factory.launches = {throws(SarnoltError::adbProtocol("FAIL: nope"))};
    const Device offline{QStringLiteral("10.0.0.9:5555"), QString(), QString(), 31, Device::Transport::wifi,
                         Device::State::offline};
    runTask(h.coordinator->startMirror(offline, true));
    EXPECT_EQ(h.factory.names, QStringList{"10.0.0.9:5555"});
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_EQ(h.alerts[0], QStringLiteral("Failed to start Mirror | Device: 10.0.0.9:5555\nSDK: 31\nState: offline\n"
                                          "Transport: wifi\n\nIf you see a protocol error, try:\n"
                                          "1. Go to Settings \u2192 Advanced\n2. Click \"Clean up old helper files\"\n"
                                          "3. Reconnect the device\n\nError: ADB protocol error: FAIL: nope"));
    // The display record of the start stays as the pick left it.
    EXPECT_EQ(h.coordinator->activePanel().value(offline.id), SessionCoordinator::Panel{});
}

// One harness runs every guard in sequence, so the made count and the journal carry over from step
// to step.
TEST(StartMirror, TheGuards) {
    CoordinatorHarness h;
    LogCapture log(category.toUtf8());
    // In flight: the same host under another port is turned away, but trusted.
    SessionCoordinatorTestAccess::markLaunching(*h.coordinator, QStringLiteral("192.168.1.20:41234"));
    runTask(h.coordinator->startMirror(phone(QStringLiteral("192.168.1.20:5555")), true));
    EXPECT_EQ(h.factory.made, 0);
    EXPECT_TRUE(h.trusted().contains(QStringLiteral("192.168.1.20:5555")));
    EXPECT_EQ(log.lines(QStringLiteral("info")), QStringList{"startMirror already in-flight for <private>"});
    // A host that only begins with the same digits is another phone.
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(QStringLiteral("192.168.1.2:5555")), true));
    EXPECT_EQ(h.factory.made, 1);
    SessionCoordinatorTestAccess::unmarkLaunching(*h.coordinator, QStringLiteral("192.168.1.20:41234"));

    // A window under another port of the host comes forward; only a person's
    // start gives it the focus.
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(QStringLiteral("192.168.1.20:41234")), true));
    ASSERT_EQ(h.factory.made, 2);
    // The journal length before the two bring-forward starts; only entries added after it are
    // compared.
    const qsizetype before = h.journal().size();
    runTask(h.coordinator->startMirror(phone(QStringLiteral("192.168.1.20:5555")), false));
    runTask(h.coordinator->startMirror(phone(QStringLiteral("192.168.1.20:5555")), true));
    // The automatic start only orders w2 to the front. The person's start also makes w2 the key
    // window.
    EXPECT_EQ(h.journal().mid(before), (QStringList{"w2 orderFront", "w2 makeKeyAndOrderFront"}));
    // A window without its widget is left alone.
    h.window(1).hasWidget = false;
    runTask(h.coordinator->startMirror(phone(QStringLiteral("192.168.1.20:41234")), true));
    EXPECT_EQ(h.journal().size(), before + 2);
    EXPECT_EQ(h.factory.made, 2);

    // An automatic start stays out while any window is open; a person's opens another.
    runTask(h.coordinator->startMirror(phone(QStringLiteral("R5CT9")), false));
    // No window was made, because w1 and w2 are both open.
    EXPECT_EQ(h.factory.made, 2);
    EXPECT_TRUE(log.lines(QStringLiteral("info")).contains(
        QStringLiteral("Skipping auto-mirror: a mirror window is already active")));
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(QStringLiteral("R5CT9")), true));
    EXPECT_EQ(h.factory.made, 3);
    EXPECT_EQ(h.coordinator->mirrorWindows().size(), 3);
}

// The returned task has already marked R1 as launching before it is awaited. The second start
// therefore runs to its end and is turned away without making a window.
TEST(StartMirror, ASecondStartOfAPhoneWhileTheFirstRunsIsTurnedAway) {
    CoordinatorHarness h;
    h.factory.launches->push_back(starts());
    auto first = h.coordinator->startMirror(phone(R1), true);
    EXPECT_TRUE(h.coordinator->launchingSerials().contains(R1));
    runTask(h.coordinator->startMirror(phone(R1), true));
    runTask(std::move(first));
    EXPECT_EQ(h.factory.made, 1);
    EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
    // After the alert a new start is accepted.
}

// The first start's plain failure alerts and clears the launching mark. The second start is
// automatic but goes ahead because no window is open, and it registers R1.
TEST(StartMirror, AfterTheAlertANewStartIsAccepted) {
    CoordinatorHarness h;
    *h.factory.launches = {throws(std::runtime_error("boom")), starts()};
    runTask(h.coordinator->startMirror(phone(R1), false));
    ASSERT_EQ(h.alerts.size(), 1);
    runTask(h.coordinator->startMirror(phone(R1), false));
    EXPECT_EQ(h.coordinator->mirrorWindows().keys(), QStringList{R1});
}

TEST(StartMirror, WithoutAnInstalledMirrorWindowTheUserIsToldWhatIsMissing) {
    // The program's own registry before the mirror window registers its maker.
    WindowRegistry factory;
    const WindowRequest fold{.kind = WindowKind::mirror, .phone = R1, .title = QStringLiteral("Fold")};
    try {
        factory.make(fold);
        FAIL() << "no maker, no window";
    } catch (const SarnoltError& e) {
        EXPECT_EQ(e.kind(), SarnoltError::Kind::unimplemented);
        EXPECT_TRUE(e.description().contains(QStringLiteral("MirrorWindowController")));
    }
    CoordinatorHarness h;
    // The creation step runs the bare registry's make, so its error travels into the alert text,
    // preceded by the kind's name.
    h.factory.creationFailures.push_back([&factory, &fold] { factory.make(fold); });
    runTask(h.coordinator->startMirror(phone(R1, QStringLiteral("Fold")), true));
    ASSERT_EQ(h.alerts.size(), 1);
    EXPECT_TRUE(h.alerts[0].endsWith(
        QStringLiteral("Error: Unimplemented: MirrorWindowController is not available in this build")));
}

// Each scripted launch throws, and the one at closeAtLaunch first closes w1 from the title bar.
// After the close, the start neither alerts, pauses into a new launch, nor makes another window.
TEST(StartMirror, AStartWhoseWindowTheUserClosedEndsWithoutAlert) {
    struct Case {
        const char* name;
        int closeAtLaunch; // the launch during which the user closes the window (0-based)
        std::vector<SarnoltError> errors;
    };
    const QList<Case> cases{
        {"during the first launch", 0, {SarnoltError::adbProtocol("FAIL: device offline")}},
        {"during the retry without sound", 1,
         {SarnoltError::audioUnavailable("none"), SarnoltError::adbProtocol("FAIL: device offline")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        SessionCoordinatorTestAccess::markAutoMirrored(*h.coordinator, R1);
        for (int i = 0; i < int(c.errors.size()); ++i) {
            const SarnoltError error = c.errors[i];
            const bool closes = i == c.closeAtLaunch;
            // error and closes are captured by value because the lambda runs after this loop pass
            // ends. h is captured by reference and outlives the start.
            h.factory.launches->push_back([&h, error, closes] {
                if (closes) h.window(0).closeFromTitleBar();
                throw error;
            });
        }
        LogCapture log(category.toUtf8());
        runTask(h.coordinator->startMirror(phone(R1), true));
        EXPECT_TRUE(h.alerts.isEmpty());
        EXPECT_TRUE(h.window(0).closed);
        EXPECT_EQ(h.factory.made, 1);
        EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty());
        EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
        // As after any title-bar close, the automatic-start mark stays.
        EXPECT_TRUE(h.coordinator->autoMirroredSerials().contains(R1));
        // Launches on w1 are counted, one per attempt up to and including the one that closed it,
        // and none after it.
        EXPECT_EQ(int(h.window(0).started.size()), c.closeAtLaunch + 1);
        EXPECT_TRUE(log.lines(QStringLiteral("info")).contains(
            QStringLiteral("start of <private> ended: its window went away")));
    }
}

TEST(StartMirror, APhoneThatLeavesDuringTheWaitEndsItsStartWithoutAlert) {
    CoordinatorHarness h;
    // Time stands still from the failed launch on.
    *h.factory.launches = {[&h] {
        h.clock.setAutoAdvance(false);
        throw SarnoltError::adbProtocol("FAIL: device offline");
    }};
    auto start = h.coordinator->startMirror(phone(R1), false);
    // Waits until the start has asked for its 1.5 s pause. With auto-advance off, the clock holds
    // the start there.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& delays = h.clock.requestedDelays();
        return std::count(delays.begin(), delays.end(), Clock::Duration(1500)) == 1;
    }));
    // The pass finds the phone gone and closes its window.
    h.coordinator->autoMirrorIfNeeded({});
    // Ends the pause. The start then finds its window gone, skips the second launch and does not
    // alert.
    h.clock.advance(std::chrono::milliseconds(1500));
    runTask(std::move(start));
    EXPECT_TRUE(h.alerts.isEmpty());
    EXPECT_EQ(h.window(0).started.size(), 1u);
    EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
}

// The phone leaves while a step of the start or a relaunch stops the
// window's half-started session: the device pass closes the window, which
// lets its session go. Nothing is started on the closed window, nobody is
// told, and the phone is mirrored again once it is back.
TEST(StartMirror, APhoneThatLeavesWhileItsSessionStopsEndsTheStepQuietlyAndIsMirroredWhenBack) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(CoordinatorHarness&)> run;
        QString ended;
    };
    // Arms w1 so that, during its next stop, a device pass with an empty list runs and closes the
    // window while its session is stopping.
    const auto leaveDuringTheStop = [](CoordinatorHarness& h) {
        h.window(0).duringNextStop = [&h] { h.coordinator->autoMirrorIfNeeded({}); };
    };
    // Builds a case whose only launch arms that hook and then throws, so the phone leaves during
    // the retry's stop of the half-started session. A scrcpy protocol error leads to the no-sound
    // retry, and device offline leads to the pause.
    const auto startFailingWith = [leaveDuringTheStop](SarnoltError error) {
        return [leaveDuringTheStop, error](CoordinatorHarness& h) {
            h.factory.launches->push_back([&h, leaveDuringTheStop, error] {
                leaveDuringTheStop(h);
                throw error;
            });
            return h.coordinator->startMirror(phone(R1), false);
        };
    };
    const QString startEnded = QStringLiteral("start of <private> ended: its window went away");
    const QList<Case> cases{
        {"the retry without sound", startFailingWith(SarnoltError::scrcpyProtocol("short read")), startEnded},
        {"the retry after a pause", startFailingWith(SarnoltError::adbProtocol("FAIL: device offline")), startEnded},
        {"a restart",
         [leaveDuringTheStop](CoordinatorHarness& h) -> QCoro::Task<void> {
             h.factory.launches->push_back(starts());
             co_await h.coordinator->startMirror(phone(R1), false);
             leaveDuringTheStop(h);
             co_await h.coordinator->restartMirror(R1);
         },
         QStringLiteral("restart of <private> ended: its window went away")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        LogCapture log(category.toUtf8());
        runTask(c.run(h));
        h.drain();
        EXPECT_TRUE(h.window(0).closed);
        // The journal must show no launch on w1 after it was closed.
        EXPECT_FALSE(h.journal().contains(QStringLiteral("w1 start after close"))) << h.journal().join('\n').toStdString();
        EXPECT_TRUE(h.alerts.isEmpty()) << h.alerts.join('\n').toStdString();
        EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty());
        EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
        EXPECT_TRUE(log.lines(QStringLiteral("info")).contains(c.ended)) << log.lines(QStringLiteral("info")).join('\n').toStdString();

        // Back: a new window streams.
        h.factory.launches->push_back(starts());
        // The pass's start runs on its own, so the test waits for w2 to bind before checking the
        // registration.
        h.coordinator->autoMirrorIfNeeded({phone(R1)});
        ASSERT_TRUE(processEventsUntil([&] { return h.journal().contains(QStringLiteral("w2 bind")); }))
            << h.journal().join('\n').toStdString();
        EXPECT_EQ(h.coordinator->mirrorWindows().keys(), QStringList{R1});
        EXPECT_TRUE(h.alerts.isEmpty());
    }
}

// The first launch stops the clock and fails with device offline, leaving the start in its pause.
// A pass then drops the phone, and in one case a second pass lists it again. That pass's start is
// turned away because R1 is still launching. When the pause ends and the window is found gone, a
// phone that came back is started again in a second window; otherwise the start ends with one
// window made and none registered.
TEST(StartMirror, APhoneThatComesBackWhileItsStartWaitsIsStartedAgainOnceItEnds) {
    struct Case {
        const char* name;
        bool comesBack;
    };
    for (const Case c : {Case{"back during the wait", true}, Case{"still gone when the wait ends", false}}) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        *h.factory.launches = {[&h] {
                                   h.clock.setAutoAdvance(false);
                                   throw SarnoltError::adbProtocol("FAIL: device offline");
                               },
                               starts()};
        auto start = h.coordinator->startMirror(phone(R1), false);
        ASSERT_TRUE(processEventsUntil([&] {
            const auto& delays = h.clock.requestedDelays();
            return std::count(delays.begin(), delays.end(), Clock::Duration(1500)) == 1;
        }));
        LogCapture log(category.toUtf8());
        // The phone leaves (its window goes) and, maybe, comes back at once:
        // the pass's start is turned away while the first one waits.
        h.coordinator->autoMirrorIfNeeded({});
        if (c.comesBack) h.coordinator->autoMirrorIfNeeded({phone(R1)});
        h.clock.advance(std::chrono::milliseconds(1500));
        h.clock.setAutoAdvance(true);
        runTask(std::move(start));
        // The renewed start runs after the first one ends, so the test waits for the launching set
        // to empty.
        ASSERT_TRUE(processEventsUntil([&] { return h.coordinator->launchingSerials().isEmpty(); }));
        EXPECT_TRUE(h.alerts.isEmpty());
        EXPECT_EQ(h.factory.made, c.comesBack ? 2 : 1);
        EXPECT_EQ(h.coordinator->mirrorWindows().keys(), c.comesBack ? QStringList{R1} : QStringList{});
        EXPECT_EQ(log.lines(QStringLiteral("info")).contains(
                      QStringLiteral("starting <private> again: it came back while its start ran")),
                  c.comesBack);
    }
}

TEST(StartMirror, AStartThatFailedBecauseItsPhoneLeftRaisesNoAlert) {
    struct Case {
        const char* name;
        bool leaves;
    };
    for (const Case c : {Case{"the phone leaves as its window is made", true}, Case{"the phone stays", false}}) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        // Alerts are left open rather than answered at once, so the phone's later alert is not
        // held back by an answer given in the meantime.
        h.keepAlertAnswers = true;
        // Listed online, without a start of its own.
        h.defaults.set(QStringLiteral("mirror.standbyMode"), true);
        h.coordinator->autoMirrorIfNeeded({phone(R1)});
        // The list that comes while the window is made no longer holds the
        // phone; the window is not yet the phone's, so it stays.
        if (c.leaves) h.factory.creationFailures.push_back([&h] { h.coordinator->autoMirrorIfNeeded({}); });
        // The same device-offline error fails both the launch and the retry after the pause.
        const auto offline = SarnoltError::adbProtocol("adb push failed: error: device offline");
        *h.factory.launches = {throws(offline), throws(offline)};
        LogCapture log(category.toUtf8());
        runTask(h.coordinator->startMirror(phone(R1), true));
        // When the phone left during window creation, the start gives up quietly; when the phone
        // stays, the final failure alerts.
        EXPECT_EQ(h.alerts.isEmpty(), c.leaves);
        EXPECT_EQ(log.lines(QStringLiteral("info")).contains(
                      QStringLiteral("start of <private> gave up: the phone left (<private>)")),
                  c.leaves);
        EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
        EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty());
        // The next start of the phone, once back, tells again.
        for (const auto& answer : h.alertAnswers)
            if (answer) answer(0);
        // All earlier alerts have been answered, so none of them still holds back R1.
        h.alerts.clear();
        h.alertAnswers.clear();
        // A later failure alerts in both cases: giving up quietly once does not silence the phone.
        h.factory.launches->push_back(throws(SarnoltError::adbProtocol("FAIL: boom")));
        runTask(h.coordinator->startMirror(phone(R1), true));
        EXPECT_EQ(h.alerts.size(), 1);
    }
}

// keepAlertAnswers stores each alert's answer callback instead of answering, so alerts stay shown.
// Five failures give three alerts: R1's repeat and the Wi-Fi phone under port 41234 are held back
// by their phone's open alert, and each of them logs that it failed again.
TEST(StartMirror, OneFailureAlertPerPhoneIsShownAtATime) {
    CoordinatorHarness h;
    h.keepAlertAnswers = true;
    const auto fail = [&h](const Device& device) {
        h.factory.launches->push_back(throws(SarnoltError::adbProtocol("FAIL: boom")));
        runTask(h.coordinator->startMirror(device, true));
    };
    const Device wifi = wifiPhone(QStringLiteral("10.0.0.9:5555"));
    const Device wifiAgain = wifiPhone(QStringLiteral("10.0.0.9:41234"));
    LogCapture log(category.toUtf8());
    fail(phone(R1));
    fail(phone(R1));
    // The same phone under another port is the same phone; another phone is not.
    fail(wifi);
    fail(wifiAgain);
    fail(phone(QStringLiteral("R9")));
    ASSERT_EQ(h.alerts.size(), 3);
    EXPECT_TRUE(h.alerts[0].contains(QStringLiteral("Device: SM-F946B")));
    EXPECT_TRUE(h.alerts[1].contains(QStringLiteral("Transport: wifi")));
    EXPECT_EQ(log.lines(QStringLiteral("info")).count(QStringLiteral("start of <private> failed again; its alert is still shown")), 2);
    EXPECT_TRUE(h.coordinator->launchingSerials().isEmpty());
    // Once the user has answered it, the next failure shows again.
    ASSERT_EQ(h.alertAnswers.size(), 3u);
    // Answering R1's alert lets R1's next failure alert. The Wi-Fi phone stays held back until its
    // own alert is answered.
    h.alertAnswers[0](0);
    fail(phone(R1));
    EXPECT_EQ(h.alerts.size(), 4);
    fail(wifiAgain);
    EXPECT_EQ(h.alerts.size(), 4);
    h.alertAnswers[1](-1); // closed without a choice counts too
    fail(wifiAgain);
    EXPECT_EQ(h.alerts.size(), 5);
}

// A phone's failure alert goes once that phone's mirror shows its picture
// (under any port of the same host); another phone's picture leaves it.
TEST(StartMirror, AFailureAlertGoesWhenItsPhoneShowsItsPicture) {
    CoordinatorHarness h;
    h.keepAlertAnswers = true;
    const Device wifi = wifiPhone(QStringLiteral("10.0.0.9:5555"));
    const Device wifiAgain = wifiPhone(QStringLiteral("10.0.0.9:41234"));
    for (const Device& device : {phone(R1), wifi}) {
        h.factory.launches->push_back(throws(SarnoltError::adbProtocol("FAIL: boom")));
        runTask(h.coordinator->startMirror(device, true));
    }
    ASSERT_EQ(h.alerts.size(), 2);
    // One flag per alert, in the order the alerts were shown; true once the coordinator has taken
    // that alert away.
    ASSERT_EQ(h.alertsTakenAway, (std::vector<bool>{false, false}));

    // Another phone mirrored: R1's and the Wi-Fi phone's alerts stay.
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(QStringLiteral("R9")), true));
    // R9 has no alert of its own, so its first picture takes nothing away.
    emit h.factory.windows.back()->session()->firstPicture();
    EXPECT_EQ(h.alertsTakenAway, (std::vector<bool>{false, false}));

    // The Wi-Fi phone back under another port: its picture takes its alert away.
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(wifiAgain, true));
    EXPECT_EQ(h.alertsTakenAway, (std::vector<bool>{false, false})) << "not before the picture";
    emit h.factory.windows.back()->session()->firstPicture();
    EXPECT_EQ(h.alertsTakenAway, (std::vector<bool>{false, true}));

    // R1 mirrored again: the same.
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(R1), true));
    emit h.factory.windows.back()->session()->firstPicture();
    EXPECT_EQ(h.alertsTakenAway, (std::vector<bool>{true, true}));

    // Gone, the alerts no longer hold back the next ones.
    runTask(h.coordinator->stopMirror(phone(R1)));
    h.factory.launches->push_back(throws(SarnoltError::adbProtocol("FAIL: again")));
    runTask(h.coordinator->startMirror(phone(R1), true));
    EXPECT_EQ(h.alerts.size(), 3);
}

TEST(StartMirror, TheFailureAlertSpeaksTheChosenLanguage) {
    // The German table is installed only around each call to failureAlertText, so the translation
    // applies to that call alone.
    auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    ASSERT_TRUE(table);
    LanguageBundle german(table);
    QCoreApplication::installTranslator(&german);
    const Device fold = phone(R1, QStringLiteral("Fold"));
    const QString text = MirrorLauncher::failureAlertText(fold, QStringLiteral("Fold"), QStringLiteral("boom"));
    QCoreApplication::removeTranslator(&german);
    EXPECT_EQ(text, QStringLiteral("Ger\u00e4t: Fold\nSDK: 34\nStatus: verbunden\nVerbindung: USB\n\n"
                                   "Bei einem Protokollfehler versuchen Sie Folgendes:\n"
                                   "1. \u00d6ffnen Sie Einstellungen \u2192 Extras\n"
                                   "2. Klicken Sie auf \u201eAlte Hilfsdateien bereinigen\u201c\n"
                                   "3. Verbinden Sie das Ger\u00e4t erneut\n\nFehler: boom"));
    // The error text is the phone's own and is put in as it stands.
    EXPECT_TRUE(MirrorLauncher::failureAlertText(fold, QStringLiteral("Fold"), QStringLiteral("50%1 %2"))
                    .endsWith(QStringLiteral("Error: 50%1 %2")));
    // Only the error's kind, which the program names, is put in the language.
    QCoreApplication::installTranslator(&german);
    // The description is built while German is installed, so its kind prefix is translated, while
    // the detail after it, including %1, is kept exactly as written.
    const QString protocol = MirrorLauncher::failureAlertText(
        fold, QStringLiteral("Fold"), SarnoltError::scrcpyProtocol(QStringLiteral("short read 50%1")).description());
    QCoreApplication::removeTranslator(&german);
    EXPECT_TRUE(protocol.endsWith(QStringLiteral("Fehler: Verbindungsfehler beim Spiegeln: short read 50%1")))
        << protocol.toStdString();
}

// Every state and transport is worded in the language, not shown by its raw
// value; the launcher's words before the server's own line too, which stays
// as the server wrote it. English shows the raw values.
TEST(StartMirror, TheFailureAlertWordsTheStateTransportAndStoppedServerInTheChosenLanguage) {
    // The %1 in the server's line checks that the line is copied as written and not filled in as a
    // placeholder.
    const QString serverSaid = QStringLiteral("java.lang.IllegalArgumentException: bad 50%1");
    // The message is serverStoppedMessage followed by the server's line, so the launcher's words
    // come first and are translated separately from the server's line.
    const QString stopped =
        SarnoltError::scrcpyProtocol(ScrcpyServerLauncher::serverStoppedMessage + serverSaid).description();
    struct Case {
        Device::State state;
        Device::Transport transport;
        QString english;
        QString german;
    };
    const Case cases[] = {
        {Device::State::online, Device::Transport::wifi, "State: online\nTransport: wifi",
         "Status: verbunden\nVerbindung: WLAN"},
        {Device::State::offline, Device::Transport::usb, "State: offline\nTransport: usb",
         "Status: getrennt\nVerbindung: USB"},
        {Device::State::unauthorized, Device::Transport::unknown, "State: unauthorized\nTransport: unknown",
         "Status: nicht autorisiert\nVerbindung: unbekannt"},
        {Device::State::recovery, Device::Transport::usb, "State: recovery\nTransport: usb",
         "Status: Wiederherstellungsmodus\nVerbindung: USB"},
    };
    auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    ASSERT_TRUE(table);
    LanguageBundle german(table);
    // English runs with no translator installed, and German is installed only around the second
    // call.
    for (const Case& c : cases) {
        const Device device = phone(R1, QStringLiteral("Fold"), c.transport, c.state);
        const QString english = MirrorLauncher::failureAlertText(device, QStringLiteral("Fold"), stopped);
        EXPECT_TRUE(english.contains(c.english)) << english.toStdString();
        // In English, the stopped-server words appear as the mirror server stopped: just before
        // the server's line.
        EXPECT_TRUE(english.endsWith("Error: Mirror connection error: the mirror server stopped: " + serverSaid));
        QCoreApplication::installTranslator(&german);
        const QString text = MirrorLauncher::failureAlertText(device, QStringLiteral("Fold"), stopped);
        QCoreApplication::removeTranslator(&german);
        EXPECT_TRUE(text.contains(c.german)) << text.toStdString();
        EXPECT_TRUE(
            text.endsWith("Fehler: Verbindungsfehler beim Spiegeln: der Spiegelungsserver wurde beendet: " + serverSaid))
            << text.toStdString();
    }
}
