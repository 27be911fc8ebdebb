/*
 * Carries out a mirror window's phone-wide actions: opening the coordinator's other windows,
 * keep-awake, frame-rate restarts, keyboard-language switching, ringing, disconnecting and popping
 * the front app out. Most actions read the serial from the context first and do nothing without
 * one. Calls to the coordinator go through sessions_, which may be null, and their exceptions are
 * swallowed. Async actions hold a QPointer to the object and stop after any await once it is gone,
 * because context_ is reached through it. Control messages go out in order through sendQuietly.
 */
#include "Veltrane/Core/Mirror/MirrorPhoneState.h"

#include <QPointer>
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "ADBKit/ADBClient.h"
#include "FusionEngine/InstalledApp.h"
#include "ScrcpyClient/ControlMessage.h"
#include "ScrcpyClient/ControlSocketWriter.h"
#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/PhoneChanges.h"
#include "Veltrane/Core/Coordinator/AppWindowLauncher.h"
#include "Veltrane/Core/Coordinator/PhoneSessions.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <vector>

namespace veltrane {

namespace {


// The two keys of the Ctrl+Space chord that switchPhoneKeyboardLanguage sends.
constexpr qint32 keyCodeCtrlLeft = 113;
constexpr qint32 keyCodeSpace = 62;
constexpr quint32 metaCtrlOn = 0x3000; // META_CTRL_ON | META_CTRL_LEFT_ON

// The phone as the coordinator is told of it: the serial, the session's
// name for it, and an SDK level that says whether freeform windows are
// wanted (34) or not (0).
Device deviceRecord(const MirrorPhoneState::Context& window, const QString& serial, std::int64_t sdk) {
    // Only these fields are set; transport is always unknown and state always online, whatever the
    // phone's actual link.
    Device device;
    device.id = serial;
    device.model = window.deviceName();
    device.androidSDK = sdk;
    device.transport = Device::Transport::unknown;
    device.state = Device::State::online;
    return device;
}

// The coordinator's windows may not exist in this build (their makers throw):
// the window shows nothing of such a failure.
QCoro::Task<void> quietly(QCoro::Task<void> work) {
    // Exceptions of every type are swallowed, so the task always ends normally for whoever started
    // it.
    try {
        co_await std::move(work);
    } catch (...) {
    }
}

// Sends the messages in order, each awaited, going on after a failure.
QCoro::Task<void> sendQuietly(std::shared_ptr<ControlSocketWriter> writer, std::vector<ControlMessage> messages) {
    // With no writer, nothing is sent.
    if (!writer) co_return;
    for (ControlMessage& message : messages) {
        // Each send is awaited before the next, so the phone gets the messages in vector order; a
        // throw drops only that one message.
        try {
            co_await writer->send(std::move(message));
        } catch (...) {
        }
    }
}

} // namespace

MirrorPhoneState::MirrorPhoneState(Context& context, Clock& clock, QObject* parent)
    : QObject(parent), context_(context), clock_(clock) {}

void MirrorPhoneState::setFindMyPhone(FindMyPhone service) {
    findMyPhone_ = std::move(service);
    // Announced so the window can re-read hasFindMyPhone and enable or disable its ring control.
    emit findMyPhoneChanged();
}

// ---- Other windows of the phone ----

void MirrorPhoneState::openFiles() {
    const auto serial = context_.deviceSerial();
    if (!serial) return;
    if (!sessions_) return;
    try {
        // This call is synchronous rather than a task, so its throw is caught here instead of by
        // quietly.
        sessions_->openFiles(deviceRecord(context_, *serial, 0));
    } catch (...) {
        // No files window in this build: nothing to show.
    }
}

void MirrorPhoneState::openDesktop() {
    const auto serial = context_.deviceSerial();
    if (!serial) return;
    // The desktop window is asked for at a fixed 1920×1080.
    if (sessions_) quietly(sessions_->openDesktop(deviceRecord(context_, *serial, 34), QSize(1920, 1080), std::nullopt));
}

void MirrorPhoneState::openCamera() {
    const auto serial = context_.deviceSerial();
    if (!serial) return;
    if (sessions_) quietly(sessions_->openCamera(deviceRecord(context_, *serial, 0)));
}

void MirrorPhoneState::popUpCurrentApp() {
    const auto serial = context_.deviceSerial();
    if (!serial) return;
    // The toast is shown even when no coordinator is set and nothing follows.
    context_.showToast(L10n(QStringLiteral("\U0001FA9F Popping out app into a computer window…")));
    if (sessions_) quietly(sessions_->enterSeamlessMode(deviceRecord(context_, *serial, 34)));
}

// ---- Keep awake ----

void MirrorPhoneState::toggleStayOn() { toggleStayOnAsync(); }

QCoro::Task<void> MirrorPhoneState::toggleStayOnAsync() {
    // The flag and the stored preference change first, so the choice is kept even when no phone is
    // attached.
    const bool on = !context_.isStayOn();
    context_.setStayOn(on);
    UserDefaults::standard().setValue(MirrorPreferences::keepAwake, on);
    const auto serialValue = context_.deviceSerial();
    if (!serialValue) {
        context_.showToast(on ? L10n(QStringLiteral("☀️ Keep Awake: ON")) : L10n(QStringLiteral("\U0001F319 Keep Awake: OFF")));
        co_return;
    }
    const QString serial = *serialValue;
    QPointer<MirrorPhoneState> self(this);
    if (on) {
        co_await PhoneChanges::holdAwake(serial);
        // The object may have been destroyed during the await.
        if (!self) co_return;
        // A screen power-mode message is sent only when the context reports the screen is not off.
        if (!context_.isScreenOff()) {
            const std::shared_ptr<ControlSocketWriter> writer = context_.controlWriter();
            std::vector<ControlMessage> normal{ControlMessage::setScreenPowerMode(2)};
            co_await sendQuietly(writer, std::move(normal));
            if (!self) co_return;
        }
        context_.showToast(L10n(QStringLiteral("☀️ Keep Awake: ON — phone will stay awake")));
    } else {
        co_await PhoneChanges::releaseAwake(serial);
        if (!self) co_return;
        context_.showToast(L10n(QStringLiteral("\U0001F319 Keep Awake: OFF — normal sleep timeout")));
    }
}

// ---- Frame rate ----

void MirrorPhoneState::changeFps(int fps) {
    // Stored before the serial check, so the rate is saved even without a phone.
    UserDefaults::standard().setValue(MirrorPreferences::maxFps, fps);
    const auto serial = context_.deviceSerial();
    if (!serial) return;
    context_.setIsRestarting(true);
    if (sessions_) quietly(sessions_->restartMirror(*serial));
}

// ---- Keyboard language ----

void MirrorPhoneState::switchPhoneKeyboardLanguage(bool force) {
    if (!force && !UserDefaults::standard().value(MirrorPreferences::capsSwitchesKeyboard)) return;
    const Clock::TimePoint now = clock_.now();
    // Inclusive bound: after a switch at 0 ms, one at 350 ms is dropped and one at 351 ms goes
    // through. The timestamp is taken before the writer check, so a switch with no writer still
    // starts the window.
    if (lastLanguageSwitch_ && now - *lastLanguageSwitch_ <= languageSwitchDebounce) return;
    lastLanguageSwitch_ = now;
    context_.showToast(L10n(QStringLiteral("\U0001F310 Phone keyboard language switched")));
    const std::shared_ptr<ControlSocketWriter> writer = context_.controlWriter();
    if (!writer) return;
    // Ctrl down, Space down, Space up, Ctrl up; only the final Ctrl release carries meta 0, since
    // Ctrl is no longer held. The task is not awaited.
    sendQuietly(writer, {ControlMessage::keycode(keyCodeCtrlLeft, KeyEventAction::down, 0, metaCtrlOn),
                         ControlMessage::keycode(keyCodeSpace, KeyEventAction::down, 0, metaCtrlOn),
                         ControlMessage::keycode(keyCodeSpace, KeyEventAction::up, 0, metaCtrlOn),
                         ControlMessage::keycode(keyCodeCtrlLeft, KeyEventAction::up, 0, 0)});
}

// ---- Ringing and disconnecting ----

void MirrorPhoneState::ringConnectedPhone() {
    const auto serial = context_.deviceSerial();
    if (!serial || !findMyPhone_.toggleRing) return;
    // A service with no isRinging is taken as not ringing, so the press starts a ring.
    const bool wasRinging = findMyPhone_.isRinging && findMyPhone_.isRinging(*serial);
    const QString name = deviceRecord(context_, *serial, 0).model;
    if (wasRinging) {
        // Stopping passes an empty callback; no started notice is wanted.
        findMyPhone_.toggleRing(*serial, name, {});
        context_.showToast(L10n(QStringLiteral("\U0001F515 Stopped ringing phone")));
        return;
    }
    // Said once the phone rings: only then is it known whether its volume
    // could be read and raised.
    QPointer<MirrorPhoneState> self(this);
    // The callback may run after the window has gone, so it holds a QPointer and a copy of the
    // name.
    findMyPhone_.toggleRing(*serial, name, [self, name](bool fullVolume) {
        if (!self) return;
        self->context_.showToast(fullVolume ? L10n(QStringLiteral("\U0001F514 Ringing %1 at full volume…")).arg(name)
                                            : L10n(QStringLiteral("\U0001F514 Ringing %1 at its present volume…")).arg(name));
    });
}

void MirrorPhoneState::disconnectPhone() {
    const auto serial = context_.deviceSerial();
    if (!serial) return;
    if (sessions_) quietly(sessions_->disconnectPhone(*serial));
}

// ---- Pop-out ----

QString MirrorPhoneState::popOutLabel(const QString& package) {
    // SkipEmptyParts keeps the last part non-empty, so label[0] exists. For example, "org.app."
    // gives "App", and "..." has no parts and comes back unchanged.
    const QStringList parts = package.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return package;
    QString label = parts.last();
    label[0] = label[0].toUpper();
    return label;
}

void MirrorPhoneState::popOutCurrentApp() { popOutCurrentAppAsync(); }

// Asks the phone for its top resumed activity, refuses home screens, then asks the coordinator for
// a window and sends the phone home only if that window opened.
QCoro::Task<void> MirrorPhoneState::popOutCurrentAppAsync() {
    const auto serialValue = context_.deviceSerial();
    if (!serialValue) co_return;
    const QString serial = *serialValue;
    const Device device = deviceRecord(context_, serial, 34);
    QPointer<MirrorPhoneState> self(this);
    QString output;
    try {
        // A failed shell call leaves the output empty instead of ending the action.
        output = co_await context_.adb().shell(QStringLiteral("dumpsys activity activities | grep -m1 topResumedActivity"), serial);
    } catch (...) {
        output.clear();
    }
    if (!self) co_return;
    const std::optional<QString> package = AppWindowLauncher::foregroundPackage(output);
    if (!package) {
        context_.showToast(L10n(QStringLiteral("Couldn't tell which app is open")));
        co_return;
    }
    // Popping out one of these packages is refused with a toast.
    static const QStringList homeScreens{QStringLiteral("com.sec.android.app.launcher"),
                                         QStringLiteral("com.android.systemui"),
                                         QStringLiteral("com.android.launcher3")};
    if (homeScreens.contains(*package)) {
        context_.showToast(L10n(QStringLiteral("Open an app first, then pop it out")));
        co_return;
    }
    const QString label = popOutLabel(*package);
    context_.showToast(L10n(QStringLiteral("\U0001FA9F Popping out %1…")).arg(label));
    // Made before the await: a braced temporary inside a co_await
    // expression is not safe with every compiler.
    const InstalledApp app{*package, label, std::nullopt, std::nullopt};
    const QSize size(2560, 1440);
    bool opened = false;
    try {
        // Without a coordinator, opened stays false, so the phone is not sent home.
        if (sessions_) opened = co_await sessions_->launchFusionAppOpened(device, app, size, std::nullopt, false);
    } catch (...) {
        opened = false;
    }
    if (!self || !opened) co_return;
    // The app runs in its own window now; the mirrored screen goes home.
    context_.pressHome();
}

} // namespace veltrane
