/*
 * Turns the mirror window's device buttons into work on the phone or in the window. Key presses go
 * as down/up control messages through the context's sink, while rotation, clipboard sync and
 * screen-off change window state through the Context. The status-bar, fold and volume actions run
 * as detached coroutines over adb; each coroutine holds a QPointer to this object and returns once
 * it is gone. The keymapper moves between off, setup (an editor kept over the input view by a
 * follower) and playing, saving each change in the keymap store and rebuilding the Quick Bar. The
 * audio cycle stores the next mode, updates the bar, mutes or restores the phone's media volume
 * and restarts the session.
 */
#include "Veltrane/Gui/Mirror/MirrorPhoneKeys.h"

#include "ADBKit/ADBClient.h"
#include "MirrorView/FrameRenderer.h"
#include "ScrcpyClient/ControlMessage.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Shortcuts/GameKeymapOverlayView.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/PhoneChanges.h"
#include "Veltrane/Core/Coordinator/PhoneSessions.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <QEvent>

#include <exception>

namespace veltrane {

namespace {


// Android key codes for back, home and app switch; each press sends a down event, then an up
// event.
constexpr qint32 keyBack = 4;
constexpr qint32 keyHome = 3;
constexpr qint32 keyAppSwitch = 187;

QString localized(const QString& text) { return L10n(text); }

// One shell command whose answer and failure do not matter. The client is a
// copy, so the command may outlive the window.
QCoro::Task<void> shellDropping(ADBClient adb, QString command, QString serial) {
    // Any exception from the shell is swallowed, so an awaiting coroutine goes on to its next step
    // whether or not the command worked.
    try {
        co_await adb.shell(std::move(command), std::move(serial));
    } catch (const std::exception&) {
    }
}

// Keeps the keymap editor over the input view as the view moves and resizes.
class OverlayFollower : public QObject {
public:
    // Parented to the overlay, so the follower is deleted with it. The geometry is copied once
    // here, so the editor starts over the view before the view first moves or resizes.
    OverlayFollower(QWidget* view, QWidget* overlay) : QObject(overlay), view_(view), overlay_(overlay) {
        view->installEventFilter(this);
        overlay->setGeometry(view->geometry());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
            overlay_->setGeometry(view_->geometry());
        // Returning false lets the view still handle its own resize and move.
        return false;
    }

private:
    // Held as a QPointer because the view can be destroyed before the overlay.
    QPointer<QWidget> view_;
    QWidget* overlay_;
};

} // namespace

MirrorPhoneKeys::MirrorPhoneKeys(Context& context, GameKeymapStore& keymaps, Clock& clock, QObject* parent)
    : QObject(parent), context_(context), clock_(clock), keymapStore_(&keymaps) {}

// MARK: keys

void MirrorPhoneKeys::sendKey(int action, qint32 code) {
    // The window's sink sends each message in its own task, in order; with
    // no session bound there is none and nothing is sent.
    const auto sink = context_.controlSink();
    // With no session bound the sink is empty, so both events of a press are dropped and nothing
    // reaches the phone.
    if (sink) sink(ControlMessage::keycode(code, KeyEventAction(action), 0, 0));
}

void MirrorPhoneKeys::sendBack() {
    sendKey(int(KeyEventAction::down), keyBack);
    sendKey(int(KeyEventAction::up), keyBack);
}

void MirrorPhoneKeys::sendHome() {
    sendKey(int(KeyEventAction::down), keyHome);
    sendKey(int(KeyEventAction::up), keyHome);
}

void MirrorPhoneKeys::sendRecents() {
    sendKey(int(KeyEventAction::down), keyAppSwitch);
    sendKey(int(KeyEventAction::up), keyAppSwitch);
}

// MARK: rotation

void MirrorPhoneKeys::rotateDevice() {
    FrameRenderer& renderer = context_.renderer();
    // Flips between 0 and 1: rotation 0 becomes 1, and any other value becomes 0. The renderer and
    // the input view get the same value, so pointer mapping follows the picture.
    const int rotation = renderer.clientRotation() == 0 ? 1 : 0;
    renderer.setClientRotation(rotation);
    context_.setInputRotation(rotation);
    context_.showToast(localized(rotation == 1 ? QStringLiteral("🖥️ Desktop: Landscape")
                                              : QStringLiteral("📱 Desktop: Portrait")));
    // With a last frame, it is redrawn at once in the new rotation and the window is sized by that
    // frame, transposed in landscape: a 1080×2400 frame gives 2400×1080.
    const PixelBuffer frame = renderer.lastPixelBuffer();
    if (!frame.isNull()) {
        renderer.render(frame);
        const QSizeF size(frame.width(), frame.height());
        context_.applyDimensions(rotation == 1 ? size.transposed() : size);
        return;
    }
    // Without a frame, the known device size is used, and a missing or non-positive side leaves
    // the window as it is. The sides are sorted first, so the stored orientation does not matter:
    // 2400×1080 turned to portrait gives 1080×2400.
    const QSizeF known = context_.currentDeviceSize();
    if (!(known.width() > 0 && known.height() > 0)) return;
    const double shortSide = std::min(known.width(), known.height());
    const double longSide = std::max(known.width(), known.height());
    context_.applyDimensions(rotation == 1 ? QSizeF(longSide, shortSide) : QSizeF(shortSide, longSide));
}

// MARK: clipboard

void MirrorPhoneKeys::toggleClipboardSync() { context_.setClipboardSyncing(!context_.isClipboardSyncing()); }

// MARK: game keymapper

GameKeymapStore& MirrorPhoneKeys::keymapStore() { return *keymapStore_; }

GameKeymapOverlayView* MirrorPhoneKeys::keymapOverlay() const {
    // In this file the pointer is only ever set to a GameKeymapOverlayView or cleared, which is
    // what the static cast relies on.
    return static_cast<GameKeymapOverlayView*>(keymapOverlay_.data());
}

// The session flag and the profile's isEnabled are set together and saved, then the bar is rebuilt
// so the gaming button shows the new state. An empty notice shows no toast.
void MirrorPhoneKeys::setKeymapActive(bool active, const QString& notice) {
    GameKeymapStore& store = keymapStore();
    store.setIsSessionActive(active);
    GameProfile profile = store.activeProfile();
    profile.isEnabled = active;
    store.setActiveProfile(profile);
    store.save();
    if (MirrorOverlayBar* bar = context_.quickBar()) bar->rebuildButtons();
    if (!notice.isEmpty()) context_.showToast(notice);
}

void MirrorPhoneKeys::removeKeymapOverlay() {
    QWidget* overlay = keymapOverlay_.data();
    // Cleared before the widget is touched, so keymapOverlay() returns null at once and a second
    // call returns early.
    keymapOverlay_ = nullptr;
    if (!overlay) return;
    // Its own button may be what asked: it goes once that click is over.
    overlay->hide();
    overlay->setParent(nullptr);
    overlay->deleteLater();
}

void MirrorPhoneKeys::toggleGameKeymapper() {
    // The same notice is shown on each of the three ways to Off.
    const QString off = localized(QStringLiteral("🎮 Gaming Mode Off · Normal keyboard typing active"));
    // An open editor means setup, and the button then turns gaming off.
    if (keymapOverlay_) {
        removeKeymapOverlay();
        setKeymapActive(false, off);
        return;
    }
    GameKeymapStore& store = keymapStore();
    // Playing with no editor: the button turns gaming off without showing the editor again.
    if (store.isSessionActive() && store.activeProfile().isEnabled) {
        setKeymapActive(false, off);
        return;
    }
    QWidget* view = &context_.inputView();
    QWidget* content = view->parentWidget();
    // The editor is parented to the input view's parent so it can lie over the view; with no
    // parent, nothing changes.
    if (!content) return;
    // Activated with no toast; the setup toast is shown once the editor is up.
    setKeymapActive(true, {});
    auto* overlay = new GameKeymapOverlayView(store, content);
    new OverlayFollower(view, overlay);
    // The overlay belongs to the content widget, not to this object, so its callbacks check that
    // this object still exists.
    QPointer<MirrorPhoneKeys> self(this);
    // Play removes the editor but keeps gaming active, and the toast names the shortcut that
    // exits.
    overlay->onPlayKeepActive = [self] {
        if (!self) return;
        self->removeKeymapOverlay();
        self->setKeymapActive(true, localized(QStringLiteral("🎮 Gaming Mode Playing · Press %1 to exit & return to typing"))
                                              .arg(HUDShortcutActions::gameKeymapCombo().display()));
    };
    overlay->onDismiss = [self, off] {
        if (!self) return;
        self->removeKeymapOverlay();
        self->setKeymapActive(false, off);
    };
    overlay->show();
    overlay->raise();
    keymapOverlay_ = overlay;
    context_.showToast(localized(QStringLiteral("🎮 Gaming Mode Setup · Drag keys or click Play / Turn Off")));
}

// MARK: audio output

AudioOutput MirrorPhoneKeys::nextAudioOutput(AudioOutput mode) {
    // computer → phone → mute → computer; a value outside these three falls back to computer.
    switch (mode) {
    case AudioOutput::computer: return AudioOutput::phone;
    case AudioOutput::phone: return AudioOutput::mute;
    case AudioOutput::mute: return AudioOutput::computer;
    }
    return AudioOutput::computer;
}

// Only "mac" and "phone" have their own notices; any other mode, "none" included, reads as muted.
QString MirrorPhoneKeys::audioOutputNotice(const QString& mode) {
    if (mode == QLatin1String("mac")) return L10n(QStringLiteral("🔊 Sound: Computer Speakers"));
    if (mode == QLatin1String("phone")) return L10n(QStringLiteral("🎧 Sound: Phone / Earphones"));
    return L10n(QStringLiteral("🔇 Sound: Muted"));
}

void MirrorPhoneKeys::cycleAudioOutput() {
    UserDefaults& defaults = UserDefaults::standard();
    const AudioOutput output = nextAudioOutput(defaults.value(MirrorPreferences::audioOutput));
    defaults.setValue(MirrorPreferences::audioOutput, output);
    const QString next = MirrorPreferences::audioOutput.text(output);
    if (MirrorOverlayBar* bar = context_.quickBar()) bar->updateAudioOutput(next);
    // Detached, so the window and volume work runs on while the toast and the restart follow
    // without waiting for it.
    detach(applyAudioOutput(next));
    context_.showToast(audioOutputNotice(next));
    const auto serial = context_.deviceSerial();
    // With no device, only the stored mode, the bar and the window's audio change, and no restart
    // is asked for.
    if (!serial) return;
    // The new session captures the phone's sound or not by the new mode.
    context_.setIsRestarting(true);
    // The given restart action is used in preference to the coordinator's.
    if (sessionActions_.restartMirror)
        detach(sessionActions_.restartMirror(*serial));
    else if (sessions_)
        detach(sessions_->restartMirror(*serial));
}

QCoro::Task<void> MirrorPhoneKeys::applyAudioOutput(QString mode) {
    // A closed window's session audio is left alone, but the phone's volume below is still
    // handled.
    if (!context_.isClosed()) {
        if (mode == QLatin1String("mac"))
            context_.resumeSessionAudio();
        else
            context_.pauseSessionAudio();
    }
    const auto serialValue = context_.deviceSerial();
    if (!serialValue) co_return;
    const QString serial = *serialValue;
    QPointer<MirrorPhoneKeys> self(this);
    if (mode == QLatin1String("none")) {
        // A level is already saved: the volume is set to zero again, and the saved level is
        // neither read again nor replaced.
        if (savedDeviceVolume_) {
            co_await PhoneChanges::setMediaVolume(serial, 0, std::nullopt);
            co_return;
        }
        // The volume read is the one journaled: nothing else for the phone's
        // settings runs between the read and the change.
        const PhoneChanges::Turn turn = co_await PhoneLedger::shared().turn(serial);
        // This object can be destroyed during any await, so it is checked after each one before
        // members are used.
        if (!self) co_return;
        const std::optional<qint64> volume = co_await PhoneChanges::mediaVolume(turn);
        if (!self) co_return;
        // A volume that cannot be read could never be given back: the phone
        // is left as it is rather than muted for good.
        if (!volume) co_return;
        savedDeviceVolume_ = volume;
        co_await PhoneChanges::setMediaVolume(turn, 0, volume);
        co_return;
    }
    // Other modes only restore a level that this object saved when it muted the phone.
    if (!savedDeviceVolume_) co_return;
    // Cleared first, so that a second change meanwhile restores nothing twice.
    savedDeviceVolume_.reset();
    co_await PhoneChanges::restoreMediaVolume(serial);
}

// MARK: the phone's panel

void MirrorPhoneKeys::toggleScreenOff() {
    const bool off = !context_.isScreenOff();
    // Stamps the time and tells the Quick Bar.
    context_.setScreenOff(off);
    context_.showToast(localized(off ? QStringLiteral("📵 Phone screen hidden") : QStringLiteral("📱 Phone screen visible")));
    const auto sink = context_.controlSink();
    // The phone is told separately through the control channel; with no session, only the window's
    // state changes.
    if (sink) sink(ControlMessage::setScreenPowerMode(off ? 0 : 2));
}

// MARK: status-bar panels

void MirrorPhoneKeys::expandNotifications() {
    const auto serial = context_.deviceSerial();
    // Fire and forget over the copied adb client; with no device nothing is sent.
    if (serial) detach(shellDropping(context_.adb(), QStringLiteral("cmd statusbar expand-notifications"), *serial));
}

void MirrorPhoneKeys::expandSettings() {
    const auto serial = context_.deviceSerial();
    if (serial) detach(shellDropping(context_.adb(), QStringLiteral("cmd statusbar expand-settings"), *serial));
}

// MARK: fold switching

void MirrorPhoneKeys::toggleFoldDisplay() {
    const auto serial = context_.deviceSerial();
    if (!serial) return;
    // The flag, bar and toast change before the phone answers; with no device nothing changes at
    // all.
    isForcedOpen_ = !isForcedOpen_;
    if (MirrorOverlayBar* bar = context_.quickBar()) bar->updateOpenMode(isForcedOpen_);
    context_.showToast(localized(isForcedOpen_ ? QStringLiteral("📖 Unfolded — Inner display")
                                              : QStringLiteral("📱 Folded — Cover display")));
    detach(switchFold(*serial, isForcedOpen_));
}

QCoro::Task<void> MirrorPhoneKeys::switchFold(QString serial, bool open) {
    QPointer<MirrorPhoneKeys> self(this);
    // Everything the coroutine needs is copied before its first await: the adb client, the refresh
    // action and the coordinator pointer.
    const ADBClient adb = context_.adb();
    Clock& clock = clock_;
    const auto refresh = sessionActions_.refreshActiveDisplay;
    PhoneSessions* sessions = sessions_;
    // Opening sets the device state with "3"; closing sends "reset".
    co_await shellDropping(adb, QStringLiteral("cmd device_state state ") + (open ? QStringLiteral("3") : QStringLiteral("reset")),
                           serial);
    // The clock may have gone with the controls while the phone answered.
    if (!self) co_return;
    co_await clock.sleep(foldRefreshDelay);
    if (!self) co_return;
    // The refresh is given a device built from the serial alone, marked online with an unknown
    // transport.
    Device device;
    device.id = serial;
    device.transport = Device::Transport::unknown;
    device.state = Device::State::online;
    // A failed refresh is swallowed, so when opening, the home presses still follow.
    try {
        if (refresh)
            co_await refresh(device);
        else if (sessions)
            co_await sessions->refreshActiveDisplay(device);
    } catch (const std::exception&) {
    }
    // Closing ends here; only opening goes on to press home on the inner display.
    if (!self || !open) co_return;
    // The launcher again on the inner display, twice: the first press may
    // land while the display is still switching.
    co_await clock.sleep(foldHomeDelay);
    if (!self) co_return;
    co_await shellDropping(adb, QStringLiteral("input keyevent 3"), serial);
    // The clock may have gone with the controls while the phone answered.
    if (!self) co_return;
    co_await clock.sleep(foldSecondHomeDelay);
    if (!self) co_return;
    co_await shellDropping(adb, QStringLiteral("input keyevent 3"), serial);
}

QCoro::Task<void> MirrorPhoneKeys::resetForcedOpen() {
    const auto serialValue = context_.deviceSerial();
    // Does nothing unless the display is forced open and there is a device. The flag is cleared
    // before the command runs, so a second call finds nothing to reset.
    if (!isForcedOpen_ || !serialValue) co_return;
    isForcedOpen_ = false;
    // Only values from here on: the window and its controls may go while
    // the phone answers.
    const QString serial = *serialValue;
    const QString binary = context_.adbBinary();
    Clock& clock = clock_;
    QStringList args;
    args << QStringLiteral("-s") << serial << QStringLiteral("shell") << QStringLiteral("cmd")
         << QStringLiteral("device_state") << QStringLiteral("state") << QStringLiteral("reset");
    // Runs the adb binary directly with the copied serial and arguments, bounded by the timeout,
    // instead of going through the window's adb client.
    co_await AdbProcess::run(binary, args, forcedOpenResetTimeout, clock);
}

// MARK: dialer

void MirrorPhoneKeys::setCallManager(CallManager* calls) { calls_ = calls; }

void MirrorPhoneKeys::showQuickDialer(QWidget* anchor) {
    // Held as a QPointer: with no call manager, or one that has been destroyed, no dialer opens.
    if (calls_) calls_->showDialer(anchor);
}

} // namespace veltrane
