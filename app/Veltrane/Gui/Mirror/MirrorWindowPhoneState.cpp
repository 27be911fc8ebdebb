// The window's actions on the phone as a whole: its other windows (files,
// desktop, camera, an app popped out), keep-awake, the frame rate, the
// keyboard language, ringing and disconnecting.
#include "ADBKit/ADBClient.h"
#include "FusionEngine/InstalledApp.h"
#include "MirrorEngine/MirrorSession.h"
#include "ScrcpyClient/ControlMessage.h"
#include "ScrcpyClient/ControlSocketWriter.h"
#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/PhoneChanges.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include <QToolButton>

#include <vector>

namespace veltrane {

namespace {

// Keys in UserDefaults: toggleStayOnAsync writes the first, changeFps writes the second, and
// switchPhoneKeyboardLanguage only reads the third.
const QString keepAwakeKey = QStringLiteral("mirror.keepAwake");
const QString maxFpsKey = QStringLiteral("mirror.maxFps");
const QString capsSwitchesKeyboardKey = QStringLiteral("mirror.capsSwitchesKeyboard");

// Android key codes that switchPhoneKeyboardLanguage sends as a Ctrl+Space chord.
constexpr qint32 keyCodeCtrlLeft = 113;
constexpr qint32 keyCodeSpace = 62;
constexpr quint32 metaCtrlOn = 0x3000; // META_CTRL_ON | META_CTRL_LEFT_ON

// The phone as the coordinator is told of it: the serial, the session's
// name for it, and an SDK level that says whether freeform windows are
// wanted (34) or not (0).
Device deviceRecord(MirrorWindowController& window, const QString& serial, std::int64_t sdk) {
    // Transport is always unknown and state always online; only the id, the model name and the SDK
    // level carry anything from the window.
    Device device;
    device.id = serial;
    const QString name = window.session().deviceName();
    // The session's name wins; the window's display name is used only when the session reports an
    // empty one.
    device.model = name.isEmpty() ? window.deviceDisplayName() : name;
    device.androidSDK = sdk;
    device.transport = Device::Transport::unknown;
    device.state = Device::State::online;
    return device;
}

// The coordinator's windows may not exist in this build (their makers throw):
// the window shows nothing of such a failure.
QCoro::Task<void> quietly(QCoro::Task<void> work) {
    // Exceptions of any type end here and the task completes normally. The callers in this file
    // discard the returned task, so the work runs on by itself and a failure has nowhere else to
    // go.
    try {
        co_await std::move(work);
    } catch (...) {
    }
}

// Sends the messages in order, each awaited, going on after a failure.
QCoro::Task<void> sendQuietly(std::shared_ptr<ControlSocketWriter> writer, std::vector<ControlMessage> messages) {
    // With no control connection nothing is sent and the task ends at once.
    if (!writer) co_return;
    // Each send is awaited before the next one starts, so a key-down always reaches the socket
    // before its key-up. A failed message is skipped and the rest are still sent.
    for (ControlMessage& message : messages) {
        try {
            co_await writer->send(std::move(message));
        } catch (...) {
        }
    }
}

} // namespace

// Null is allowed here: coordinator() then falls back to the shared instance.
void MirrorWindowControls::setCoordinator(SessionCoordinator* coordinator) { coordinator_ = coordinator; }

SessionCoordinator& MirrorWindowControls::coordinator() const {
    return coordinator_ ? *coordinator_ : SessionCoordinator::shared();
}

void MirrorWindowControls::setFindMyPhone(FindMyPhone service) {
    findMyPhone_ = std::move(service);
    // The stored lambda can outlive this object; the QPointer turns it into a no-op once the
    // controls are destroyed.
    QPointer<MirrorWindowControls> self(this);
    // The ring target is set only while hasFindMyPhone holds. Otherwise it is cleared, so the
    // target reads as absent rather than doing nothing when pressed.
    if (hasFindMyPhone())
        moreTargets_.ringPhone = [self] {
            if (self) self->ringConnectedPhone();
        };
    else
        moreTargets_.ringPhone = nullptr;
    // The ring button's tooltip is brought in line with the new service.
    describeRingControl();
}

void MirrorWindowControls::wirePhoneStateTargets() {
    // Most targets are wrapped by guarded. The two written out below take an argument or pass
    // force=true, so each does its own QPointer check.
    QPointer<MirrorWindowControls> self(this);
    MoreTargets& t = moreTargets_;
    t.openFiles = guarded(&MirrorWindowControls::openFiles);
    t.openDesktop = guarded(&MirrorWindowControls::openDesktop);
    t.openCamera = guarded(&MirrorWindowControls::openCamera);
    t.toggleStayOn = guarded(&MirrorWindowControls::toggleStayOn);
    t.popOutCurrentApp = guarded(&MirrorWindowControls::popOutCurrentApp);
    t.switchKeyboardLanguage = [self] {
        // Forced, so the menu action works even when the caps-lock switching setting is off.
        if (self) self->switchPhoneKeyboardLanguage(true);
    };
    t.changeFps = [self](int fps) {
        if (self) self->changeFps(fps);
    };
    // Ringing waits for a find-my-phone service (setFindMyPhone).
}

// ---- Other windows of the phone ----

void MirrorWindowControls::openFiles() {
    // Each of these openers does nothing when the window has no device serial.
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    try {
        // This call is made directly rather than through quietly, so its exceptions are caught
        // here, synchronously.
        coordinator().openFiles(deviceRecord(window_, *serial, 0));
    } catch (...) {
        // No files window in this build: nothing to show.
    }
}

void MirrorWindowControls::openDesktop() {
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    // The desktop is asked for at a fixed 1920×1080, with the third argument left empty.
    quietly(coordinator().openDesktop(deviceRecord(window_, *serial, 34), QSize(1920, 1080), std::nullopt));
}

void MirrorWindowControls::openCamera() {
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    quietly(coordinator().openCamera(deviceRecord(window_, *serial, 0)));
}

void MirrorWindowControls::popUpCurrentApp() {
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    // This goes straight to seamless mode for the whole phone. Unlike popOutCurrentAppAsync, it
    // does not check which app is in front.
    window_.showToast(QStringLiteral("\U0001FA9F Popping out app into Mac window…"));
    quietly(coordinator().enterSeamlessMode(deviceRecord(window_, *serial, 34)));
}

// ---- Keep awake ----

void MirrorWindowControls::toggleStayOn() { toggleStayOnAsync(); }

QCoro::Task<void> MirrorWindowControls::toggleStayOnAsync() {
    // The new state is applied to the window and saved before the phone is contacted. It therefore
    // sticks even without a serial, and even when the phone call fails.
    const bool on = !window_.isStayOn();
    window_.setStayOn(on);
    UserDefaults::standard().set(keepAwakeKey, on);
    const auto serialValue = window_.deviceSerial();
    // Without a serial only the local setting changes, and the toast names the new state.
    if (!serialValue) {
        window_.showToast(on ? QStringLiteral("☀️ Keep Awake: ON") : QStringLiteral("\U0001F319 Keep Awake: OFF"));
        co_return;
    }
    const QString serial = *serialValue;
    // Any await may outlive this object, so every resume checks self before touching window_.
    QPointer<MirrorWindowControls> self(this);
    if (on) {
        co_await PhoneChanges::holdAwake(serial);
        if (!self) co_return;
        // The power-mode message (mode 2, held in a vector the code names normal) is sent only
        // while the window shows the screen as on. A screen marked off is left untouched.
        if (!window_.isScreenOff()) {
            const std::shared_ptr<ControlSocketWriter> writer = window_.session().control();
            std::vector<ControlMessage> normal{ControlMessage::setScreenPowerMode(2)};
            co_await sendQuietly(writer, std::move(normal));
            if (!self) co_return;
        }
        window_.showToast(QStringLiteral("☀️ Keep Awake: ON — phone will stay awake"));
    } else {
        co_await PhoneChanges::releaseAwake(serial);
        if (!self) co_return;
        window_.showToast(QStringLiteral("\U0001F319 Keep Awake: OFF — normal sleep timeout"));
    }
}

// ---- Frame rate ----

void MirrorWindowControls::changeFps(int fps) {
    // Saved even when there is no serial. The new rate reaches the phone only through the mirror
    // restart requested below.
    UserDefaults::standard().set(maxFpsKey, qint64(fps));
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    // The window is flagged as restarting before the restart is requested.
    window_.setIsRestarting(true);
    quietly(coordinator().restartMirror(*serial));
}

// ---- Keyboard language ----

void MirrorWindowControls::switchPhoneKeyboardLanguage(bool force) {
    // Unless forced, only a stored false turns this path off. A key that was never written yields
    // nullopt, which is not equal to false, so the switch still goes ahead.
    if (!force && UserDefaults::standard().boolValue(capsSwitchesKeyboardKey) == std::optional<bool>(false)) return;
    const Clock::TimePoint now = clock_.now();
    // Debounce: a call within languageSwitchDebounce of the last accepted one is dropped, even a
    // forced one. The time is recorded before the writer check, so an attempt made without a
    // connection still starts the quiet period.
    if (lastLanguageSwitch_ && now - *lastLanguageSwitch_ <= languageSwitchDebounce) return;
    lastLanguageSwitch_ = now;
    // The toast shows even when there is no writer and nothing gets sent.
    window_.showToast(QStringLiteral("\U0001F310 Phone keyboard language switched"));
    const std::shared_ptr<ControlSocketWriter> writer = window_.session().control();
    if (!writer) return;
    // Ctrl down, Space down, Space up, Ctrl up. The Ctrl meta state rides on the first three; the
    // final Ctrl release carries 0, which clears it.
    sendQuietly(writer, {ControlMessage::keycode(keyCodeCtrlLeft, KeyEventAction::down, 0, metaCtrlOn),
                         ControlMessage::keycode(keyCodeSpace, KeyEventAction::down, 0, metaCtrlOn),
                         ControlMessage::keycode(keyCodeSpace, KeyEventAction::up, 0, metaCtrlOn),
                         ControlMessage::keycode(keyCodeCtrlLeft, KeyEventAction::up, 0, 0)});
}

// ---- Ringing and disconnecting ----

void MirrorWindowControls::ringConnectedPhone() {
    const auto serial = window_.deviceSerial();
    // Nothing happens without a serial or a toggle function.
    if (!serial || !findMyPhone_.toggleRing) return;
    // isRinging is optional. When it is absent the phone counts as not ringing, so the toast
    // always says it is ringing.
    const bool wasRinging = findMyPhone_.isRinging && findMyPhone_.isRinging(*serial);
    // deviceRecord is used here only for its model-name fallback.
    const QString name = deviceRecord(window_, *serial, 0).model;
    findMyPhone_.toggleRing(*serial, name);
    // The state read before the toggle picks the toast: a phone that was ringing gets the
    // "stopped" message.
    window_.showToast(wasRinging ? QStringLiteral("\U0001F515 Stopped ringing phone")
                                 : QStringLiteral("\U0001F514 Ringing ") + name + QStringLiteral(" at full volume…"));
}

void MirrorWindowControls::describeRingControl() {
    // Nothing to describe while the window has no quick bar.
    const MirrorOverlayBar* bar = quickBar();
    if (!bar) return;
    for (QToolButton* button : bar->buttons()) {
        // The ring button is found by comparing each button's object name with the action's raw
        // value.
        if (button->objectName() != HUDShortcutActions::rawValue(HUDShortcutAction::ringPhone)) continue;
        const QString title = HUDShortcutActions::title(HUDShortcutAction::ringPhone);
        // Only the unavailable case sets a tooltip; when the service exists, the button keeps
        // whatever tooltip it already had.
        if (!hasFindMyPhone())
            button->setToolTip(title + QStringLiteral(" · ")
                               + AppLanguageManager::shared().localized(
                                   QStringLiteral("Find My Phone is not available in this build")));
    }
}

void MirrorWindowControls::disconnectPhone() {
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    quietly(coordinator().disconnectPhone(*serial));
}

// ---- Pop-out ----

QString MirrorWindowControls::popOutLabel(const QString& package) {
    // The label is the last dot-separated part of the package with its first letter capitalised.
    // For example, "com.example.notes" gives "Notes", and "a..b." splits to ["a","b"] and gives
    // "B".
    const QStringList parts = package.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // An empty or all-dot name is returned as it is. Otherwise SkipEmptyParts guarantees the last
    // part is non-empty, so label[0] exists.
    if (parts.isEmpty()) return package;
    QString label = parts.last();
    label[0] = label[0].toUpper();
    return label;
}

void MirrorWindowControls::popOutCurrentApp() { popOutCurrentAppAsync(); }

QCoro::Task<void> MirrorWindowControls::popOutCurrentAppAsync() {
    const auto serialValue = window_.deviceSerial();
    if (!serialValue) co_return;
    const QString serial = *serialValue;
    // The device record is built with SDK 34 before any await, while window_ is known to be alive.
    const Device device = deviceRecord(window_, serial, 34);
    QPointer<MirrorWindowControls> self(this);
    QString output;
    try {
        // This asks the phone for the first line naming the top resumed activity. A failed shell
        // leaves the output empty, which ends below in "Couldn't tell".
        output = co_await adb_->shell(QStringLiteral("dumpsys activity activities | grep -m1 topResumedActivity"), serial);
    } catch (...) {
        output.clear();
    }
    if (!self) co_return;
    const std::optional<QString> package = SessionCoordinator::foregroundPackage(output);
    if (!package) {
        window_.showToast(QStringLiteral("Couldn't tell which app is open"));
        co_return;
    }
    // Launcher and system UI packages are refused: with these in front, no app is open.
    static const QStringList homeScreens{QStringLiteral("com.sec.android.app.launcher"),
                                         QStringLiteral("com.android.systemui"),
                                         QStringLiteral("com.android.launcher3")};
    if (homeScreens.contains(*package)) {
        window_.showToast(QStringLiteral("Open an app first, then pop it out"));
        co_return;
    }
    const QString label = popOutLabel(*package);
    window_.showToast(QStringLiteral("\U0001FA9F Popping out ") + label + QStringLiteral("…"));
    // Made before the await: a braced temporary inside a co_await
    // expression is not safe with every compiler.
    const InstalledApp app{*package, label, std::nullopt, std::nullopt};
    // The popped-out app's window is requested at 2560×1440.
    const QSize size(2560, 1440);
    bool opened = false;
    try {
        opened = co_await coordinator().launchFusionAppOpened(device, app, size, std::nullopt, false);
    } catch (...) {
        // An exception counts as not opened.
        opened = false;
    }
    // On failure the method stops silently, without a toast, and the mirrored screen stays where
    // it is.
    if (!self || !opened) co_return;
    // The app runs in its own window now; the mirrored screen goes home.
    sendHome();
}

} // namespace veltrane
