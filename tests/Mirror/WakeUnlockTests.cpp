// Waking and unlocking from the window against a scripted adb server: the
// exact shell lines in their order, the notices and the keypad.
#include "ClockDriver.h"
#include "NoActivities.h"

#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ControlMessage.h"
#include "SharedModels/Clock.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Mirror/PhoneCommands.h"
#include "Veltrane/Gui/Mirror/MirrorWakeUnlock.h"
#include "Veltrane/Gui/Mirror/UnlockKeypadView.h"


#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using Script = FakeAdbServer::Script;

// Every script below is addressed to this serial.
const QString serial = QStringLiteral("R5CT");
// Locked sample: the line marked (current) says deviceLocked=1 while another user's line says 0,
// and it ends in \r\n. The parser has to pick the current user's line and cope with the carriage
// return.
const QByteArray trustLocked =
    "Trust manager state:\n User \"Work\" (id=10): trusted=0, trustManaged=0, deviceLocked=0\n"
    " User \"Owner\" (id=0, flags=0x13) (current): trusted=0, trustManaged=0, deviceLocked=1\r\n";
// Unlocked sample in a second layout. Here the non-current user is the locked one and the current
// user's value sits before trusted=, so reading the first deviceLocked would give the wrong
// answer.
const QByteArray trustUnlocked =
    "Trust agents for user 10: deviceLocked=1\nTrust agents for user 0 (current): deviceLocked=0 trusted=0\n";
// The first command of every sequence started with the force flag set.
const QString wake = QStringLiteral("input keyevent 224 && wm dismiss-keyguard");

// Ties a mirror window to controls whose ADB client talks to the scripted server. The stored PIN
// is read from storedPin and every write is recorded; control messages are kept serialised in
// sent, and toast texts in toasts.
struct WakeUnlock : ::testing::Test {
    ManualClock clock;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    NoActivities activities;
    FakeAdbServer server;
    MirrorWindowController window{QStringLiteral("Pixel"), clock, activities};
    MirrorWindowControls* controls = nullptr;
    std::optional<QString> storedPin;
    QStringList storedWrites;
    QStringList toasts;
    QList<QByteArray> sent;
    ClockDriver driver{clock};

    void SetUp() override {
        window.setDeviceSerial(serial);
        // The adb path points nowhere; the client is then set directly to the fake server's host
        // and port.
        controls = new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
        controls->setAdbClient(std::make_unique<ADBClient>(ADBClient::Config{server.host(), server.port()}));
        // The reader hands back whatever storedPin holds at call time; the writer records the PIN
        // and always reports success.
        controls->wakeUnlock().setPinAccess({[this]() -> QCoro::Task<std::optional<QString>> { co_return storedPin; },
                                [this](QString pin) -> QCoro::Task<bool> {
                                    storedWrites << pin;
                                    co_return true;
                                }});
        window.eventView().controlSink = [this](const ControlMessage& message) { sent << message.serialize(); };
        QObject::connect(&window, &MirrorWindowController::toastRequested, [this](const QString& t) { toasts << t; });
        window.resize(360, 720);
    }
    // Queues one shell exchange with its canned output; scripts are expected in the order queued.
    void shell(const QString& command, const QByteArray& output = {}) {
        server.addScript(Script::shell(serial, command, output));
    }
    void failing(const QString& command) {
        // The link goes as the phone opens the command; once sent, the
        // client does not send it again.
        server.addScript(Script::transport(serial).expectRequest(QStringLiteral("shell:") + command).fail("closed"));
    }
    // Every queued script must have been used and no request may have differed from its script.
    // Any differences are printed when one did.
    void finish() {
        EXPECT_EQ(server.pendingScripts(), 0);
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    }
};

// The quote is closed, escaped and reopened, so 12'34 becomes '12'\''34'. The sequence is wake, a
// locked trust query, typing with Enter, then an unlocked query; the window sends only screen
// power mode 2 and shows no keypad.
TEST_F(WakeUnlock, StoredPinWithAQuoteIsTypedAtTheLockScreen) {
    storedPin = QStringLiteral("12'34");
    shell(wake);
    shell(QStringLiteral("dumpsys trust"), trustLocked);
    shell(QStringLiteral("input text '12'\\''34' && input keyevent 66"));
    shell(QStringLiteral("dumpsys trust"), trustUnlocked);
    runTask(controls->wakeUnlock().wakeAndUnlockAsync(true));
    finish();
    EXPECT_EQ(sent, QList<QByteArray>{ControlMessage::setScreenPowerMode(2).serialize()});
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🔓 Phone unlocked")});
    EXPECT_EQ(controls->wakeUnlock().unlockKeypad(), nullptr);
    EXPECT_FALSE(window.isScreenOff());
}

// Trust output without a current-user line leaves the lock state unknown, so the keyguard is asked
// instead. False means nothing is typed, and the closing trust query reports unlocked.
TEST_F(WakeUnlock, NoKeyguardMeansNothingIsTyped) {
    storedPin = QStringLiteral("1234");
    shell(wake);
    shell(QStringLiteral("dumpsys trust"), "no current user line\n");
    shell(QStringLiteral("dumpsys window | grep isKeyguardShowing"), "    isKeyguardShowing=false\n");
    shell(QStringLiteral("dumpsys trust"), trustUnlocked);
    runTask(controls->wakeUnlock().wakeAndUnlockAsync(true));
    finish();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🔓 Phone unlocked")});
}

// The stored PIN fails without a notice, and the keypad comes up as a visible child of the window.
// The sequence's waits add up to 550 ms on the manual clock.
TEST_F(WakeUnlock, AWrongStoredPinBringsTheKeypadWithoutANotice) {
    storedPin = QStringLiteral("0000");
    shell(wake);
    shell(QStringLiteral("dumpsys trust"), trustLocked);
    shell(QStringLiteral("input text '0000' && input keyevent 66"));
    shell(QStringLiteral("dumpsys trust"), trustLocked);
    const auto start = clock.now();
    runTask(controls->wakeUnlock().wakeAndUnlockAsync(true));
    finish();
    EXPECT_TRUE(toasts.isEmpty());
    ASSERT_NE(controls->wakeUnlock().unlockKeypad(), nullptr);
    EXPECT_TRUE(controls->wakeUnlock().unlockKeypad()->isVisibleTo(&window));
    EXPECT_EQ(controls->wakeUnlock().unlockKeypad()->parentWidget(), &window);
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(550));
}

// Without the force flag, power is queried first. Awake and unlocked means no wake line, no
// control message and no notice.
TEST_F(WakeUnlock, AnAwakeUnlockedPhoneIsLeftAloneByADoubleClick) {
    shell(QStringLiteral("dumpsys power"), "Power Manager State:\n  mWakefulness=Awake\n");
    shell(QStringLiteral("dumpsys trust"), trustUnlocked);
    runTask(controls->wakeUnlock().wakeAndUnlockAsync(false));
    finish();
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_TRUE(sent.isEmpty());
}

// The link closes on the lock query, so neither a success notice nor a keypad follows; an unknown
// state is reported as neither.
TEST_F(WakeUnlock, AFailedLockQueryClaimsNothing) {
    shell(wake);
    failing(QStringLiteral("dumpsys trust"));
    runTask(controls->wakeUnlock().wakeAndUnlockAsync(true));
    finish();
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(controls->wakeUnlock().unlockKeypad(), nullptr);
}

// Creating the first task already marks it waking, so the second call runs to its end at once
// without using any script. Only the first consumes the two queued exchanges, and it shows one
// notice.
TEST_F(WakeUnlock, OneSequenceAtATime) {
    shell(wake);
    shell(QStringLiteral("dumpsys trust"), trustUnlocked);
    auto first = controls->wakeUnlock().wakeAndUnlockAsync(true);
    EXPECT_TRUE(controls->wakeUnlock().isWaking());
    runTask(controls->wakeUnlock().wakeAndUnlockAsync(true));
    runTask(std::move(first));
    finish();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("🔓 Phone unlocked")});
    EXPECT_FALSE(controls->wakeUnlock().isWaking());
}

TEST_F(WakeUnlock, KeypadEntriesWrongThenRight) {
    // Showing the keypad twice keeps the one instance.
    controls->wakeUnlock().showUnlockKeypad();
    UnlockKeypadView* first = controls->wakeUnlock().unlockKeypad();
    ASSERT_NE(first, nullptr);
    controls->wakeUnlock().showUnlockKeypad();
    EXPECT_EQ(controls->wakeUnlock().unlockKeypad(), first);

    shell(QStringLiteral("input text '9999' && input keyevent 66"));
    shell(QStringLiteral("dumpsys trust"), trustLocked);
    // A wrong PIN with remember set stores nothing, warns, and keeps the keypad with its entry
    // cleared.
    runTask(controls->wakeUnlock().handleKeypadUnlock(QStringLiteral("9999"), true));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("⚠️ Incorrect PIN — please try again")});
    EXPECT_TRUE(storedWrites.isEmpty());
    ASSERT_NE(controls->wakeUnlock().unlockKeypad(), nullptr);
    EXPECT_TRUE(controls->wakeUnlock().unlockKeypad()->pin().isEmpty());

    shell(QStringLiteral("input text '1234' && input keyevent 66"));
    shell(QStringLiteral("dumpsys trust"), trustUnlocked);
    // The right PIN is stored once because remember was set, and the keypad goes away.
    runTask(controls->wakeUnlock().handleKeypadUnlock(QStringLiteral("1234"), true));
    finish();
    EXPECT_EQ(storedWrites, QStringList{QStringLiteral("1234")});
    EXPECT_EQ(toasts.last(), QStringLiteral("🔓 Phone unlocked"));
    EXPECT_EQ(controls->wakeUnlock().unlockKeypad(), nullptr);
}

// Trust parsing gives nullopt when no line names the current user, even if a deviceLocked value is
// present, and for empty text.
TEST(LockAndPowerParsing, Samples) {
    EXPECT_EQ(MirrorWakeUnlock::lockedFromTrust(QString::fromLatin1(trustLocked)), true);
    EXPECT_EQ(MirrorWakeUnlock::lockedFromTrust(QString::fromLatin1(trustUnlocked)), false);
    EXPECT_EQ(MirrorWakeUnlock::lockedFromTrust(QStringLiteral("deviceLocked=1\n")), std::nullopt);
    EXPECT_EQ(MirrorWakeUnlock::lockedFromTrust(QString()), std::nullopt);
    // Only Awake counts as on; any other value, empty or numeric included, counts as off. Text
    // without mWakefulness gives nullopt.
    const std::pair<const char*, std::optional<bool>> power[] = {
        {"  mWakefulness=Awake\n", false},   {"mWakefulness=Asleep\n", true}, {"mWakefulness=Dozing\r\n", true},
        {"mWakefulness=\n", true},           {"mWakefulness=1\n", true},      {"garbage\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, off] : power)
        EXPECT_EQ(MirrorWakeUnlock::screenOffFromPower(QString::fromLatin1(text)), off) << text;
    // Same quoting as the stored PIN: the quote ends the single-quoted word, is escaped, and a new
    // word opens.
    EXPECT_EQ(typePinCommand(QStringLiteral("a'b")),
              QStringLiteral("input text 'a'\\''b' && input keyevent 66"));
}

} // namespace
} // namespace veltrane::test
