// Waking the phone and getting it past its lock screen from the window.
#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ControlMessage.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/UnlockKeypadView.h"
#include "Veltrane/Core/Mirror/AutoUnlockPINStore.h"

#include <QRegularExpression>

namespace veltrane {

namespace {

using namespace std::chrono_literals;

// A key event followed by the keyguard dismiss; the second command runs only if the first succeeds
// (&&).
const QString wakeCommand = QStringLiteral("input keyevent 224 && wm dismiss-keyguard");

// A phone command whose failure the sequence ignores; none when it failed.
QCoro::Task<std::optional<QString>> tryShell(ADBClient& adb, QString command, QString serial) {
    // Any exception becomes nullopt. A command that ran but printed nothing still returns an empty
    // string, not nullopt.
    try {
        co_return co_await adb.shell(command, serial);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

void MirrorWindowControls::setAdbClient(std::unique_ptr<ADBClient> adb) { adb_ = std::move(adb); }

UnlockKeypadView* MirrorWindowControls::unlockKeypad() const {
    // keypad_ is set only by showUnlockKeypad, always to an UnlockKeypadView, so the cast matches.
    return static_cast<UnlockKeypadView*>(keypad_.data());
}

QString MirrorWindowControls::typePinCommand(const QString& pin) {
    // Each quote becomes '\'' (close, escaped quote, reopen) so the PIN stays one shell word. For
    // example, ab'c becomes input text 'ab'\''c' && input keyevent 66.
    QString quoted = pin;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("input text '") + quoted + QStringLiteral("' && input keyevent 66");
}

std::optional<bool> MirrorWindowControls::lockedFromTrust(const QString& dumpsysTrust) {
    // The first line containing "(current)" alone decides: locked only if it has deviceLocked=1.
    // With no such line the result is nullopt, which sends the caller to the keyguard check.
    for (const QString& line : dumpsysTrust.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("(current)"))) return line.contains(QLatin1String("deviceLocked=1"));
    return std::nullopt;
}

std::optional<bool> MirrorWindowControls::screenOffFromPower(const QString& dumpsysPower) {
    // 13 is the length of "mWakefulness=". Any value not starting with Awake counts as off;
    // "Dozing", for example, gives true. Output without the key gives nullopt.
    const qsizetype at = dumpsysPower.indexOf(QLatin1String("mWakefulness="));
    if (at < 0) return std::nullopt;
    return !dumpsysPower.mid(at + 13).startsWith(QLatin1String("Awake"));
}

QCoro::Task<std::optional<bool>> MirrorWindowControls::queryDeviceLocked(QString serial) {
    QPointer<MirrorWindowControls> self(this);
    // adb_ must have been set through setAdbClient before any query runs.
    ADBClient& adb = *adb_;
    const auto trust = co_await tryShell(adb, QStringLiteral("dumpsys trust"), serial);
    // A failed trust query gives unknown without trying the keyguard; only output that cannot be
    // parsed falls through to it.
    if (!self || !trust) co_return std::nullopt;
    if (const auto locked = lockedFromTrust(*trust)) co_return locked;
    const auto keyguard =
        co_await tryShell(adb, QStringLiteral("dumpsys window | grep isKeyguardShowing"), serial);
    if (!self || !keyguard) co_return std::nullopt;
    // Locked only when that exact text appears; any other output, including empty, reads as
    // unlocked.
    co_return keyguard->contains(QLatin1String("isKeyguardShowing=true"));
}

QCoro::Task<bool> MirrorWindowControls::queryDeviceScreenOff(QString serial) {
    QPointer<MirrorWindowControls> self(this);
    const auto power = co_await tryShell(*adb_, QStringLiteral("dumpsys power"), serial);
    if (!self) co_return false;
    // The window's own flag answers when dumpsys fails or lacks the key. A destroyed controller
    // yields false.
    if (power)
        if (const auto off = screenOffFromPower(*power)) co_return *off;
    co_return window_.isScreenOff();
}

void MirrorWindowControls::wakeAndUnlock(bool force) { wakeAndUnlockAsync(force); }

QCoro::Task<void> MirrorWindowControls::wakeAndUnlockAsync(bool force) {
    const auto serialValue = window_.deviceSerial();
    // Nothing wakes or unlocks the phone under the privacy curtain.
    if (!serialValue || isWaking_ || privacyLockHosting_) co_return;
    const QString serial = *serialValue;
    QPointer<MirrorWindowControls> self(this);
    // Overlapping sequences would each type the PIN: one at a time.
    isWaking_ = true;
    // Done resets isWaking_ on every way out of the coroutine, including each early co_return and
    // destruction of the frame. If the controls are gone, it leaves the flag alone.
    struct Done {
        QPointer<MirrorWindowControls> self;
        ~Done() {
            if (self) self->isWaking_ = false;
        }
    } done{self};
    ADBClient& adb = *adb_;

    // Without force, and while the window thinks the screen is on, the phone is asked first. The
    // sequence stops when the screen is on and the phone is not known to be locked: screen on with
    // locked=nullopt returns, while locked=true continues.
    if (!force && !window_.isScreenOff()) {
        const bool screenOff = co_await queryDeviceScreenOff(serial);
        if (!self) co_return;
        const auto locked = co_await queryDeviceLocked(serial);
        if (!self) co_return;
        if (!screenOff && locked != true) co_return;
    }
    // From here the screen is treated as on: the window flag is set, the power mode is sent
    // through the control sink if there is one, and then the wake command runs.
    window_.setScreenOff(false);
    if (const auto sink = window_.controlSink()) sink(ControlMessage::setScreenPowerMode(2));
    co_await tryShell(adb, wakeCommand, serial);
    if (!self) co_return;

    std::optional<QString> pin;
    // read is optional; without it pin stays empty and the 250 ms branch is taken.
    if (pinAccess_.read) pin = co_await pinAccess_.read();
    if (!self) co_return;
    if (pin && !pin->isEmpty()) {
        // Waits 200 ms after waking before asking whether the lock screen is up.
        co_await clock_.sleep(200ms);
        if (!self) co_return;
        // Typed only at the lock screen: with no keyguard up the PIN and its
        // Enter would land in whatever app is in front.
        const auto lockedNow = co_await queryDeviceLocked(serial);
        if (!self) co_return;
        if (lockedNow == true) {
            co_await tryShell(adb, typePinCommand(*pin), serial);
            if (!self) co_return;
            // Waits 350 ms after typing before the final lock check below.
            co_await clock_.sleep(350ms);
            if (!self) co_return;
        }
    } else {
        co_await clock_.sleep(250ms);
        if (!self) co_return;
    }

    const auto locked = co_await queryDeviceLocked(serial);
    if (!self) co_return;
    // A phone that could not be asked gets no claim either way.
    if (!locked) co_return;
    // Still locked means the keypad is shown for a manual PIN. Unlocked means any open keypad is
    // removed.
    if (*locked) {
        showUnlockKeypad();
    } else {
        hideUnlockKeypad();
        window_.showToast(QStringLiteral("🔓 Phone unlocked"));
    }
}

void MirrorWindowControls::showUnlockKeypad() {
    // Only one keypad exists at a time; a second call is a no-op.
    if (keypad_) return;
    QPointer<MirrorWindowControls> self(this);
    auto* keypad = new UnlockKeypadView(
        [self](const QString& pin, bool remember) {
            // Input is ignored once the window has no serial. The returned task is not kept.
            if (self && self->window_.deviceSerial()) self->handleKeypadUnlock(pin, remember);
        },
        [self] {
            if (self) self->hideUnlockKeypad();
        },
        &window_);
    keypad->adjustSize();
    // Centred in the window, 10 px below the middle.
    keypad->move((window_.width() - keypad->width()) / 2, (window_.height() - keypad->height()) / 2 + 10);
    keypad->show();
    keypad->raise();
    keypad->setFocus();
    keypad_ = keypad;
}

void MirrorWindowControls::hideUnlockKeypad() {
    if (!keypad_) return;
    QWidget* keypad = keypad_;
    // keypad_ is cleared before hiding, so a re-entrant call sees no keypad. deleteLater defers
    // destruction, because this can run from the keypad's own cancel callback.
    keypad_.clear();
    keypad->hide();
    keypad->deleteLater();
}

QCoro::Task<void> MirrorWindowControls::handleKeypadUnlock(QString pin, bool remember) {
    const auto serialValue = window_.deviceSerial();
    if (!serialValue) co_return;
    const QString serial = *serialValue;
    QPointer<MirrorWindowControls> self(this);
    co_await tryShell(*adb_, typePinCommand(pin), serial);
    if (!self) co_return;
    co_await clock_.sleep(350ms);
    if (!self) co_return;
    const auto locked = co_await queryDeviceLocked(serial);
    if (!self) co_return;
    if (locked == false) {
        // The PIN is saved only after a confirmed unlock, only if the user asked to remember it,
        // and only if a store exists.
        if (remember && pinAccess_.store) co_await pinAccess_.store(pin);
        if (!self) co_return;
        hideUnlockKeypad();
        window_.showToast(QStringLiteral("🔓 Phone unlocked"));
        co_return;
    }
    // An unknown state (nullopt) gives no toast but still resets the keypad.
    if (locked == true) window_.showToast(QStringLiteral("⚠️ Incorrect PIN — please try again"));
    // A fresh, empty keypad (unless it was cancelled meanwhile).
    if (keypad_) {
        // The old keypad is deleted at once, which nulls the QPointer. Otherwise showUnlockKeypad
        // would return early and no fresh keypad would appear.
        delete keypad_.data();
        showUnlockKeypad();
    }
}

} // namespace veltrane
