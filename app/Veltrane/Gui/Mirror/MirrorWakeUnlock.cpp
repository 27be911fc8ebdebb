/*
 * Runs the wake-and-unlock sequence for a mirrored phone over adb shell commands. It first decides
 * whether the phone needs waking, then turns the panel on through the control sink and a shell
 * command. It types the stored PIN only when the lock screen is confirmed up, and finally either
 * shows the keypad over the window or reports the phone unlocked. Phone state comes from parsed
 * dumpsys output, falling back to the window's own screen flag or to no answer. Every await is
 * followed by a QPointer check, so a destroyed object stops the sequence there.
 */
#include "Veltrane/Gui/Mirror/MirrorWakeUnlock.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ControlMessage.h"
#include "Veltrane/Gui/Mirror/UnlockKeypadView.h"
#include "Veltrane/Core/Mirror/AutoUnlockPINStore.h"
#include "Veltrane/Core/Mirror/PhoneCommands.h"

#include <QRegularExpression>

namespace veltrane {

namespace {

using namespace std::chrono_literals;

// Sent after the screen power message. Its result is ignored: the later lock queries decide what
// follows.
const QString wakeCommand = QStringLiteral("input keyevent 224 && wm dismiss-keyguard");

// A phone command whose failure the sequence ignores; none when it failed.
QCoro::Task<std::optional<QString>> tryShell(ADBClient& adb, QString command, QString serial) {
    // Any exception from the shell call becomes nullopt, so callers test the optional instead of
    // catching.
    try {
        co_return co_await adb.shell(command, serial);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

MirrorWakeUnlock::MirrorWakeUnlock(Context& context, Clock& clock, QObject* parent)
    : QObject(parent), context_(context), clock_(clock) {
    // These defaults go to the PIN store, and setPinAccess replaces both. Either function may be
    // left empty, and both users check for that before calling.
    pinAccess_.read = [] { return AutoUnlockPINStore::getPin(); };
    pinAccess_.store = [](QString pin) { return AutoUnlockPINStore::setPin(std::move(pin)); };
}

UnlockKeypadView* MirrorWakeUnlock::unlockKeypad() const {
    // keypad_ only ever holds a widget made in showUnlockKeypad, so the cast back holds. It is
    // null once the keypad is hidden or deleted.
    return static_cast<UnlockKeypadView*>(keypad_.data());
}

std::optional<bool> MirrorWakeUnlock::lockedFromTrust(const QString& dumpsysTrust) {
    // Only the first line marked "(current)" decides: with deviceLocked=1 it gives true, otherwise
    // false. With no such line the caller falls back to the keyguard query.
    for (const QString& line : dumpsysTrust.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("(current)"))) return line.contains(QLatin1String("deviceLocked=1"));
    return std::nullopt;
}

std::optional<bool> MirrorWakeUnlock::screenOffFromPower(const QString& dumpsysPower) {
    const qsizetype at = dumpsysPower.indexOf(QLatin1String("mWakefulness="));
    if (at < 0) return std::nullopt;
    // 13 is the length of "mWakefulness=", so the text right after the first match is tested.
    // "mWakefulness=Asleep" gives true, and "mWakefulness=Awake" gives false.
    return !dumpsysPower.mid(at + 13).startsWith(QLatin1String("Awake"));
}

QCoro::Task<std::optional<bool>> MirrorWakeUnlock::queryDeviceLocked(QString serial) {
    QPointer<MirrorWakeUnlock> self(this);
    ADBClient& adb = context_.adb();
    const auto trust = co_await tryShell(adb, QStringLiteral("dumpsys trust"), serial);
    if (!self || !trust) co_return std::nullopt;
    // The keyguard query decides only when the trust dump has no current-user line. A failed trust
    // command gives no answer at all rather than this fallback.
    if (const auto locked = lockedFromTrust(*trust)) co_return locked;
    const auto keyguard =
        co_await tryShell(adb, QStringLiteral("dumpsys window | grep isKeyguardShowing"), serial);
    if (!self || !keyguard) co_return std::nullopt;
    co_return keyguard->contains(QLatin1String("isKeyguardShowing=true"));
}

QCoro::Task<bool> MirrorWakeUnlock::queryDeviceScreenOff(QString serial) {
    QPointer<MirrorWakeUnlock> self(this);
    const auto power = co_await tryShell(context_.adb(), QStringLiteral("dumpsys power"), serial);
    if (!self) co_return false;
    if (power)
        if (const auto off = screenOffFromPower(*power)) co_return *off;
    // Reached both when the command failed and when its output has no mWakefulness entry.
    co_return context_.isScreenOff();
}

// Fire-and-forget: the task is dropped, so callers cannot await the sequence through this entry
// point.
void MirrorWakeUnlock::wakeAndUnlock(bool force) { wakeAndUnlockAsync(force); }

QCoro::Task<void> MirrorWakeUnlock::wakeAndUnlockAsync(bool force) {
    const auto serialValue = context_.deviceSerial();
    // Nothing wakes or unlocks the phone under the privacy curtain.
    if (!serialValue || isWaking_ || context_.isCurtained()) co_return;
    const QString serial = *serialValue;
    QPointer<MirrorWakeUnlock> self(this);
    // Overlapping sequences would each type the PIN: one at a time.
    isWaking_ = true;
    // Clears the flag on every exit from the coroutine, early returns included, and only if the
    // object still exists.
    struct Done {
        QPointer<MirrorWakeUnlock> self;
        ~Done() {
            if (self) self->isWaking_ = false;
        }
    } done{self};
    ADBClient& adb = context_.adb();

    // Unless forced, or the window already thinks the panel is off, the phone is asked. It is
    // woken only when its panel is off or it reports locked; a lock query with no answer counts as
    // not locked here.
    if (!force && !context_.isScreenOff()) {
        const bool screenOff = co_await queryDeviceScreenOff(serial);
        if (!self) co_return;
        const auto locked = co_await queryDeviceLocked(serial);
        if (!self) co_return;
        if (!screenOff && locked != true) co_return;
    }
    // From here the phone is treated as woken: the window's flag is cleared before the power
    // message and the shell wake command go out.
    context_.setScreenOff(false);
    if (const auto sink = context_.controlSink()) sink(ControlMessage::setScreenPowerMode(2));
    co_await tryShell(adb, wakeCommand, serial);
    if (!self) co_return;

    std::optional<QString> pin;
    // An empty read function counts as no stored PIN and takes the 250 ms branch.
    if (pinAccess_.read) pin = co_await pinAccess_.read();
    if (!self) co_return;
    if (pin && !pin->isEmpty()) {
        co_await clock_.sleep(200ms);
        if (!self) co_return;
        // Typed only at the lock screen: with no keyguard up the PIN and its
        // Enter would land in whatever app is in front.
        const auto lockedNow = co_await queryDeviceLocked(serial);
        if (!self) co_return;
        if (lockedNow == true) {
            co_await tryShell(adb, typePinCommand(*pin), serial);
            if (!self) co_return;
            // Waits 350 ms after typing before the final lock query reads the outcome.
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
    // Still locked after any typed PIN: the keypad is offered. Unlocked: any keypad is removed and
    // the success toast is shown.
    if (*locked) {
        showUnlockKeypad();
    } else {
        hideUnlockKeypad();
        context_.showToast(L10n(QStringLiteral("🔓 Phone unlocked")));
    }
}

void MirrorWakeUnlock::showUnlockKeypad() {
    // At most one keypad: a call while one is shown does nothing.
    if (keypad_) return;
    QWidget& host = context_.keypadHost();
    QPointer<MirrorWakeUnlock> self(this);
    auto* keypad = new UnlockKeypadView(
        [self](const QString& pin, bool remember) {
            // The typed PIN is dropped when the device serial is gone. The returned task is not
            // awaited.
            if (self && self->context_.deviceSerial()) self->handleKeypadUnlock(pin, remember);
        },
        [self] {
            if (self) self->hideUnlockKeypad();
        },
        &host);
    keypad->adjustSize();
    // Centred on the host and 10 pixels below centre. For example, a 400x800 host and a 300x400
    // keypad land at (50, 210).
    keypad->move((host.width() - keypad->width()) / 2, (host.height() - keypad->height()) / 2 + 10);
    keypad->show();
    keypad->raise();
    keypad->setFocus();
    keypad_ = keypad;
}

void MirrorWakeUnlock::hideUnlockKeypad() {
    if (!keypad_) return;
    // keypad_ is cleared before deletion is queued, so it reads null at once and a new keypad may
    // be built straight away.
    QWidget* keypad = keypad_;
    keypad_.clear();
    keypad->hide();
    // Deletion is deferred, since this may run from the keypad's own cancel callback.
    keypad->deleteLater();
}

QCoro::Task<void> MirrorWakeUnlock::handleKeypadUnlock(QString pin, bool remember) {
    const auto serialValue = context_.deviceSerial();
    if (!serialValue) co_return;
    const QString serial = *serialValue;
    QPointer<MirrorWakeUnlock> self(this);
    co_await tryShell(context_.adb(), typePinCommand(pin), serial);
    if (!self) co_return;
    co_await clock_.sleep(350ms);
    if (!self) co_return;
    const auto locked = co_await queryDeviceLocked(serial);
    if (!self) co_return;
    if (locked == false) {
        // The PIN is stored only once the phone reports unlocked and only if remembering was asked
        // for. The store's bool result is not checked.
        if (remember && pinAccess_.store) co_await pinAccess_.store(pin);
        if (!self) co_return;
        hideUnlockKeypad();
        context_.showToast(L10n(QStringLiteral("🔓 Phone unlocked")));
        co_return;
    }
    // With no answer from the phone, no toast is shown, but the keypad is still rebuilt below.
    if (locked == true) context_.showToast(L10n(QStringLiteral("⚠️ Incorrect PIN — please try again")));
    // A fresh, empty keypad (unless it was cancelled meanwhile).
    if (keypad_) {
        // Deleting through the QPointer nulls keypad_, which lets showUnlockKeypad past its guard
        // to build the fresh keypad.
        delete keypad_.data();
        showUnlockKeypad();
    }
}

} // namespace veltrane
