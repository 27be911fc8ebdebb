// The mirror window's device buttons: the phone's back, home and recents
// keys, the picture's rotation, clipboard sync, the game keymapper, the audio
// output, the phone's own panel, its status-bar panels, the folding phone's
// inner display and the dialer.
#include "Veltrane/Gui/Mirror/MirrorWindowKeys.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"

#include "ADBKit/ADBClient.h"
#include "MirrorView/FrameRenderer.h"
#include "MirrorEngine/MirrorSession.h"
#include "ScrcpyClient/ControlMessage.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Shortcuts/GameKeymapOverlayView.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/PhoneChanges.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include <QEvent>

#include <exception>

namespace veltrane {

namespace {

// The same key and values ("mac", "phone", "none") that the More panel's snapshot reads; an absent
// value counts as "mac".
const QString audioKey = QStringLiteral("mirror.audioOutput");

// Each of these codes is sent as a down event followed by an up event by the matching send method.
constexpr qint32 keyBack = 4;
constexpr qint32 keyHome = 3;
constexpr qint32 keyAppSwitch = 187;

// Passes the text through the app's language manager, so the toast strings here are keys for it.
QString localized(const QString& text) { return AppLanguageManager::shared().localized(text); }

// One shell command whose answer and failure do not matter. The client is a
// copy, so the command may outlive the window.
QCoro::Task<void> shellDropping(ADBClient adb, QString command, QString serial) {
    // Only exceptions derived from std::exception are swallowed; others still leave the task.
    try {
        co_await adb.shell(std::move(command), std::move(serial));
    } catch (const std::exception&) {
    }
}

// An already-finished task, returned by the window steps once the controls are gone so the caller
// still has something to await.
QCoro::Task<void> nothing() { co_return; }

// Keeps the keymap editor over the input view as the view moves and resizes.
class OverlayFollower : public QObject {
public:
    // Parented to the overlay, so it is deleted along with it; the overlay is aligned at once,
    // before any event arrives.
    OverlayFollower(QWidget* view, QWidget* overlay) : QObject(overlay), view_(view), overlay_(overlay) {
        view->installEventFilter(this);
        overlay->setGeometry(view->geometry());
    }

protected:
    // Returns false, so the view still handles its own resize and move. Both widgets share a
    // parent, so the view's geometry can be copied straight across.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
            overlay_->setGeometry(view_->geometry());
        return false;
    }

private:
    // Guarded, so a view deleted before the overlay is never touched; the raw overlay pointer is
    // the parent and outlives this object.
    QPointer<QWidget> view_;
    QWidget* overlay_;
};

} // namespace

// MARK: keys

void MirrorWindowControls::sendKey(int action, qint32 code) {
    // The window's sink sends each message in its own task, in order; with
    // no session bound there is none and nothing is sent.
    const auto sink = window_.controlSink();
    // Without a sink the key is dropped silently.
    if (sink) sink(ControlMessage::keycode(code, KeyEventAction(action), 0, 0));
}

void MirrorWindowControls::sendBack() {
    // A down then an up make one full press on the phone.
    sendKey(int(KeyEventAction::down), keyBack);
    sendKey(int(KeyEventAction::up), keyBack);
}

void MirrorWindowControls::sendHome() {
    sendKey(int(KeyEventAction::down), keyHome);
    sendKey(int(KeyEventAction::up), keyHome);
}

void MirrorWindowControls::sendRecents() {
    sendKey(int(KeyEventAction::down), keyAppSwitch);
    sendKey(int(KeyEventAction::up), keyAppSwitch);
}

// MARK: rotation

void MirrorWindowControls::rotateDevice() {
    FrameRenderer& renderer = window_.renderer();
    // Only 0 and 1 are used: any value other than 0 becomes 0.
    const int rotation = renderer.clientRotation() == 0 ? 1 : 0;
    renderer.setClientRotation(rotation);
    // The event view's rotation is kept equal to the renderer's.
    window_.eventView().clientRotation = rotation;
    window_.showToast(localized(rotation == 1 ? QStringLiteral("🖥️ Desktop: Landscape")
                                              : QStringLiteral("📱 Desktop: Portrait")));
    // With a frame at hand it is redrawn at once, and the window is sized from it, transposed for
    // rotation 1: a 1080×2400 frame gives 2400×1080.
    const PixelBuffer frame = renderer.lastPixelBuffer();
    if (!frame.isNull()) {
        renderer.render(frame);
        const QSizeF size(frame.width(), frame.height());
        window_.applyDimensions(rotation == 1 ? size.transposed() : size);
        return;
    }
    // Without a frame, the known size is forced to the new orientation: 1080×2400 becomes
    // 2400×1080 for rotation 1 and stays 1080×2400 for 0.
    const QSizeF known = window_.currentDeviceSize();
    // An unknown size leaves the window as it is, though the rotation and toast above have already
    // taken effect.
    if (!(known.width() > 0 && known.height() > 0)) return;
    const double shortSide = std::min(known.width(), known.height());
    const double longSide = std::max(known.width(), known.height());
    window_.applyDimensions(rotation == 1 ? QSizeF(longSide, shortSide) : QSizeF(shortSide, longSide));
}

// MARK: clipboard

void MirrorWindowControls::toggleClipboardSync() { window_.setClipboardSyncing(!window_.isClipboardSyncing()); }

// MARK: game keymapper

GameKeymapStore& MirrorWindowControls::keymapStore() {
    // An injected store wins; otherwise the shared one is used.
    return keymapStore_ ? *keymapStore_ : GameKeymapStore::shared();
}

GameKeymapOverlayView* MirrorWindowControls::keymapOverlay() const {
    // Assumes whatever was stored in `keymapOverlay_` is a GameKeymapOverlayView, as
    // `toggleGameKeymapper` stores.
    return static_cast<GameKeymapOverlayView*>(keymapOverlay_.data());
}

void MirrorWindowControls::setKeymapActive(bool active, const QString& notice) {
    // The session flag and the profile's enabled flag are set together and saved, then the Quick
    // Bar is rebuilt to show the new state.
    GameKeymapStore& store = keymapStore();
    store.setIsSessionActive(active);
    GameProfile profile = store.activeProfile();
    profile.isEnabled = active;
    store.setActiveProfile(profile);
    store.save();
    if (MirrorOverlayBar* bar = quickBar()) bar->rebuildButtons();
    // An empty notice shows no toast, as when the setup editor opens and shows its own.
    if (!notice.isEmpty()) window_.showToast(localized(notice));
}

void MirrorWindowControls::removeKeymapOverlay() {
    // The member is cleared before anything else, so a nested call finds no overlay to remove
    // twice.
    QWidget* overlay = keymapOverlay_.data();
    keymapOverlay_ = nullptr;
    if (!overlay) return;
    // Its own button may be what asked: it goes once that click is over.
    overlay->hide();
    // Detached from the content widget so it stops covering the view straight away.
    overlay->setParent(nullptr);
    overlay->deleteLater();
}

void MirrorWindowControls::toggleGameKeymapper() {
    const QString off = QStringLiteral("🎮 Gaming Mode Off · Normal keyboard typing active");
    // Three cases: an open editor closes and turns the mode off; an active, enabled profile turns
    // off; otherwise the setup editor opens.
    if (keymapOverlay_) {
        removeKeymapOverlay();
        setKeymapActive(false, off);
        return;
    }
    GameKeymapStore& store = keymapStore();
    if (store.isSessionActive() && store.activeProfile().isEnabled) {
        setKeymapActive(false, off);
        return;
    }
    QWidget* view = &window_.eventView();
    QWidget* content = view->parentWidget();
    // A view with no parent widget gives the overlay no place, so nothing changes.
    if (!content) return;
    // The mode is active while the editor is open, before Play or Turn Off is chosen.
    setKeymapActive(true, {});
    auto* overlay = new GameKeymapOverlayView(content);
    overlay->store = &store;
    new OverlayFollower(view, overlay);
    // The overlay's callbacks may fire after these controls are gone, so they hold a guarded
    // pointer.
    QPointer<MirrorWindowControls> self(this);
    // Play removes the editor but leaves the mode active.
    overlay->onPlayKeepActive = [self] {
        if (!self) return;
        self->removeKeymapOverlay();
        self->setKeymapActive(true, QStringLiteral("🎮 Gaming Mode Playing · Press ⌘G to exit & return to typing"));
    };
    overlay->onDismiss = [self, off] {
        if (!self) return;
        self->removeKeymapOverlay();
        self->setKeymapActive(false, off);
    };
    overlay->show();
    overlay->raise();
    keymapOverlay_ = overlay;
    window_.showToast(localized(QStringLiteral("🎮 Gaming Mode Setup · Drag keys or click Play / Turn Off")));
}

// MARK: audio output

QString MirrorWindowControls::nextAudioOutput(const QString& mode) {
    // Cycles mac → phone → none → mac; any unknown value goes to mac.
    if (mode == QLatin1String("mac")) return QStringLiteral("phone");
    if (mode == QLatin1String("phone")) return QStringLiteral("none");
    return QStringLiteral("mac");
}

QString MirrorWindowControls::audioOutputNotice(const QString& mode) {
    if (mode == QLatin1String("mac")) return QStringLiteral("🔊 Sound: MacBook Speakers");
    if (mode == QLatin1String("phone")) return QStringLiteral("🎧 Sound: Phone / Earphones");
    return QStringLiteral("🔇 Sound: Muted");
}

void MirrorWindowControls::cycleAudioOutput() {
    UserDefaults& defaults = UserDefaults::standard();
    // An absent setting reads as mac, so the first press selects phone.
    const QString next = nextAudioOutput(defaults.string(audioKey).value_or(QStringLiteral("mac")));
    defaults.set(audioKey, next);
    if (MirrorOverlayBar* bar = quickBar()) bar->updateAudioOutput(next);
    // The volume work runs detached; the setting, the bar and the toast change without waiting for
    // it.
    detach(applyAudioOutput(next));
    window_.showToast(localized(audioOutputNotice(next)));
    // Without a serial the setting is stored but no session is restarted.
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    // The new session captures the phone's sound or not by the new mode.
    window_.setIsRestarting(true);
    // An injected restart action wins over the shared coordinator.
    if (sessionActions_.restartMirror)
        detach(sessionActions_.restartMirror(*serial));
    else
        detach(SessionCoordinator::shared().restartMirror(*serial));
}

QCoro::Task<void> MirrorWindowControls::applyAudioOutput(QString mode) {
    // Local playback runs only in mac mode; a closed window's session is left alone.
    if (!window_.isClosed()) {
        if (mode == QLatin1String("mac"))
            window_.session().resumeAudio();
        else
            window_.session().pauseAudio();
    }
    const auto serialValue = window_.deviceSerial();
    if (!serialValue) co_return;
    const QString serial = *serialValue;
    QPointer<MirrorWindowControls> self(this);
    if (mode == QLatin1String("none")) {
        // A volume saved earlier is kept and the phone is muted again, so the original level is
        // not overwritten by 0.
        if (savedDeviceVolume_) {
            co_await PhoneChanges::setMediaVolume(serial, 0, std::nullopt);
            co_return;
        }
        const std::optional<qint64> volume = co_await PhoneChanges::mediaVolume(serial);
        // The controls may have gone during the read, and the saved volume lives in them.
        if (!self) co_return;
        // A volume that cannot be read could never be given back: the phone
        // is left as it is rather than muted for good.
        if (!volume) co_return;
        savedDeviceVolume_ = volume;
        co_await PhoneChanges::setMediaVolume(serial, 0, volume);
        co_return;
    }
    // Mac and phone modes restore the phone's volume only if one was saved when muting.
    if (!savedDeviceVolume_) co_return;
    // Cleared first, so that a second change meanwhile restores nothing twice.
    savedDeviceVolume_.reset();
    co_await PhoneChanges::restoreMediaVolume(serial);
}

// MARK: the phone's panel

void MirrorWindowControls::toggleScreenOff() {
    const bool off = !window_.isScreenOff();
    // Stamps the time and tells the Quick Bar.
    window_.setScreenOff(off);
    window_.showToast(localized(off ? QStringLiteral("📵 Phone screen hidden") : QStringLiteral("📱 Phone screen visible")));
    const auto sink = window_.controlSink();
    // Sent only when a session sink exists; the window's state and toast change either way.
    if (sink) sink(ControlMessage::setScreenPowerMode(off ? 0 : 2));
}

// MARK: status-bar panels

void MirrorWindowControls::expandNotifications() {
    const auto serial = window_.deviceSerial();
    // The ADB client is copied into the task, and failures are ignored.
    if (serial) detach(shellDropping(*adb_, QStringLiteral("cmd statusbar expand-notifications"), *serial));
}

void MirrorWindowControls::expandSettings() {
    const auto serial = window_.deviceSerial();
    if (serial) detach(shellDropping(*adb_, QStringLiteral("cmd statusbar expand-settings"), *serial));
}

// MARK: fold switching

void MirrorWindowControls::toggleFoldDisplay() {
    const auto serial = window_.deviceSerial();
    if (!serial) return;
    // Flipped before the command runs, so the bar and toast show the requested state even if the
    // phone refuses it.
    isForcedOpen_ = !isForcedOpen_;
    if (MirrorOverlayBar* bar = quickBar()) bar->updateOpenMode(isForcedOpen_);
    window_.showToast(localized(isForcedOpen_ ? QStringLiteral("📖 Unfolded — Inner display")
                                              : QStringLiteral("📱 Folded — Cover display")));
    detach(switchFold(*serial, isForcedOpen_));
}

QCoro::Task<void> MirrorWindowControls::switchFold(QString serial, bool open) {
    QPointer<MirrorWindowControls> self(this);
    // Everything the task needs is copied before the first await; the clock is only a reference,
    // hence the checks after each await.
    const ADBClient adb = *adb_;
    Clock& clock = clock_;
    const auto refresh = sessionActions_.refreshActiveDisplay;
    // Unfolding sends state 3; folding sends reset.
    co_await shellDropping(adb, QStringLiteral("cmd device_state state ") + (open ? QStringLiteral("3") : QStringLiteral("reset")),
                           serial);
    // The clock may have gone with the controls while the phone answered.
    if (!self) co_return;
    co_await clock.sleep(foldRefreshDelay);
    if (!self) co_return;
    // A Device is built from the serial alone, as an online device over an unknown transport, for
    // the display refresh.
    Device device;
    device.id = serial;
    device.transport = Device::Transport::unknown;
    device.state = Device::State::online;
    // A failed refresh is ignored and the steps go on.
    try {
        if (refresh)
            co_await refresh(device);
        else
            co_await SessionCoordinator::shared().refreshActiveDisplay(device);
    } catch (const std::exception&) {
    }
    // Folding ends here; only unfolding sends the launcher presses.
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

QCoro::Task<void> MirrorWindowControls::resetForcedOpen() {
    const auto serialValue = window_.deviceSerial();
    // Runs only when the fold was forced open and a serial is known, and clears the flag before
    // the command.
    if (!isForcedOpen_ || !serialValue) co_return;
    isForcedOpen_ = false;
    // Only values from here on: the window and its controls may go while
    // the phone answers.
    const QString serial = *serialValue;
    const QString binary = adbBinary_();
    Clock& clock = clock_;
    QStringList args;
    args << QStringLiteral("-s") << serial << QStringLiteral("shell") << QStringLiteral("cmd")
         << QStringLiteral("device_state") << QStringLiteral("state") << QStringLiteral("reset");
    // Runs the adb binary directly with a timeout rather than through the ADB client; this is the
    // task handed to the window as its resetForcedOpen step.
    co_await AdbProcess::run(binary, args, forcedOpenResetTimeout, clock);
}

// MARK: dialer

void MirrorWindowControls::showQuickDialer(QWidget* anchor) { CallManager::shared().showDialer(anchor); }

// MARK: wiring

void installKeyHandlers(MirrorWindowControls& controls, MirrorOverlayBar::Handlers& handlers) {
    // The dialer handler takes an anchor, so it is written by hand with its own guard rather than
    // made with `guarded`.
    QPointer<MirrorWindowControls> self(&controls);
    handlers.onBack = controls.guarded(&MirrorWindowControls::sendBack);
    handlers.onHome = controls.guarded(&MirrorWindowControls::sendHome);
    handlers.onRecents = controls.guarded(&MirrorWindowControls::sendRecents);
    handlers.onCycleAudio = controls.guarded(&MirrorWindowControls::cycleAudioOutput);
    handlers.onScreenOff = controls.guarded(&MirrorWindowControls::toggleScreenOff);
    handlers.onFoldToggle = controls.guarded(&MirrorWindowControls::toggleFoldDisplay);
    handlers.onNotifications = controls.guarded(&MirrorWindowControls::expandNotifications);
    handlers.onQuickSettings = controls.guarded(&MirrorWindowControls::expandSettings);
    handlers.onRotate = controls.guarded(&MirrorWindowControls::rotateDevice);
    handlers.onClipboard = controls.guarded(&MirrorWindowControls::toggleClipboardSync);
    handlers.onGamingMode = controls.guarded(&MirrorWindowControls::toggleGameKeymapper);
    handlers.onPhoneCall = [self](QWidget* anchor) {
        if (self) self->showQuickDialer(anchor);
    };
}

void installKeySteps(MirrorWindowControls& controls, MirrorWindowController& window) {
    QPointer<MirrorWindowControls> self(&controls);
    // Each step returns a task; once the controls are gone it returns the finished task from
    // `nothing`.
    window.controlSteps.applyAudioOutput = [self](const QString& mode) {
        return self ? self->applyAudioOutput(mode) : nothing();
    };
    window.controlSteps.resetForcedOpen = [self] { return self ? self->resetForcedOpen() : nothing(); };
}

} // namespace veltrane
