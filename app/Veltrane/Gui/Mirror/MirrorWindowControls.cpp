/*
 * The controls of one mirror window: they build the toast, the feature controls (wake and unlock,
 * file drops, phone keys, phone state, privacy curtain, More menu), the Quick Bar and the
 * recording badge, and they wire the window's signals and its `controlSteps` hooks to them. A
 * `WindowContext` gives each control a narrow view of the window and of these controls. The
 * controls are a child of the window, so most callbacks handed to the window, the bar or the
 * registry hold weak pointers and do nothing once their target is gone. `installMaker` registers
 * the factory that builds a window and attaches its controls. The physical-input watcher, started
 * at each binding, turns hands-on use of the phone into screen-off state changes.
 */
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Settings/SettingsServices.h"

#include "ADBKit/ADBClient.h"
#include "MirrorEngine/MirrorSession.h"
#include "ScrcpyClient/ControlMessage.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Mirror/MirrorFileDrops.h"
#include "Veltrane/Core/Mirror/MirrorPhoneState.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorPhoneKeys.h"
#include "Veltrane/Gui/Mirror/MirrorPrivacyCurtain.h"
#include "Veltrane/Core/Tools/FindMyPhoneService.h"
#include "Veltrane/Gui/Mirror/MirrorWakeUnlock.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/RecordingBadgeView.h"
#include "Veltrane/Gui/Mirror/ToastView.h"

#include <QMetaObject>
#include <QToolButton>

namespace veltrane {

namespace {

// `action` on `object`, skipped once it is gone: what buttons, tiles and
// hotkeys that may outlive the controls are handed.
template <typename T>
std::function<void()> guarded(T* object, void (T::*action)()) {
    // The QPointer is captured by value and turns null when the object is destroyed, so a stale
    // button or hotkey calls nothing instead of reaching a deleted object.
    return [object = QPointer<T>(object), action] {
        if (object) (object.data()->*action)();
    };
}

// An already finished task, returned in place of a step whose control is gone, so that the window
// can still await the result.
QCoro::Task<void> nothing() { co_return; }

} // namespace

// The window as each control sees it, one narrow context per control.
class MirrorWindowControls::WindowContext final : public MirrorWakeUnlock::Context,
                                                  public MirrorFileDrops::Context,
                                                  public MirrorPhoneKeys::Context,
                                                  public MirrorPhoneState::Context,
                                                  public MirrorPrivacyCurtain::Context,
                                                  public MirrorMoreMenu::Context {
public:
    // Holds only references: the controls own this context, and the destructor deletes the feature
    // controls before the context member itself is destroyed.
    WindowContext(MirrorWindowControls& controls, MirrorWindowController& window)
        : controls_(controls), window_(window) {}

    // Every control.
    std::optional<QString> deviceSerial() const override { return window_.deviceSerial(); }
    void showToast(const QString& text) override { window_.showToast(text); }
    // Reads `adb_` on each call, so a client swapped in later by setAdbClient is what every
    // control uses from then on.
    ADBClient& adb() override { return *controls_.adb_; }
    // The constructor replaces an empty function with the bundled path, so this always has a
    // function to call.
    QString adbBinary() const override { return controls_.adbBinary_(); }

    // The window's parts and states.
    QWidget& window() override { return window_; }
    QWidget& inputView() override { return window_.eventView(); }
    MirrorOverlayBar* quickBar() const override { return controls_.quickBar(); }
    QString deviceDisplayName() const override { return window_.deviceDisplayName(); }
    // The session's name for the phone wins; an empty one (no session yet, say) falls back to the
    // name the window was made with.
    QString deviceName() const override {
        const QString name = window_.sessionDeviceName();
        return name.isEmpty() ? window_.deviceDisplayName() : name;
    }
    bool isScreenOff() const override { return window_.isScreenOff(); }
    void setScreenOff(bool isOff) override { window_.setScreenOff(isOff); }
    bool isStayOn() const override { return window_.isStayOn(); }
    void setStayOn(bool on) override { window_.setStayOn(on); }
    bool isClipboardSyncing() const override { return window_.isClipboardSyncing(); }
    void setClipboardSyncing(bool on) override { window_.setClipboardSyncing(on); }
    void setIsRestarting(bool restarting) override { window_.setIsRestarting(restarting); }
    bool isClosed() const override { return window_.isClosed(); }

    // The session.
    std::function<void(const ControlMessage&)> controlSink() const override { return window_.controlSink(); }
    // A closed window has let its session go.
    std::shared_ptr<ControlSocketWriter> controlWriter() const override {
        // A null session yields a null writer, and callers must expect that.
        MirrorSession* session = window_.session();
        return session ? session->control() : nullptr;
    }
    void pauseSessionAudio() override {
        // With no session the audio call is skipped rather than failing.
        if (MirrorSession* session = window_.session()) session->pauseAudio();
    }
    void resumeSessionAudio() override {
        if (MirrorSession* session = window_.session()) session->resumeAudio();
    }
    void releaseKeys() override {
        if (const auto keyboard = window_.uhidKeyboard()) keyboard->releaseAll();
    }

    // The picture.
    FrameRenderer& renderer() override { return window_.renderer(); }
    // Writes the event view's field directly; there is no signal or layout pass.
    void setInputRotation(int rotation) override { window_.eventView().clientRotation = rotation; }
    QSizeF currentDeviceSize() const override { return window_.currentDeviceSize(); }
    void applyDimensions(QSizeF size) override { window_.applyDimensions(size); }

    // The other controls.
    QWidget& keypadHost() override { return window_; }
    // The curtain counts as drawn exactly while its lock overlay widget exists.
    bool isCurtained() const override { return controls_.curtain_->privacyLockOverlay() != nullptr; }
    void pressHome() override { controls_.keys_->sendHome(); }
    GameKeymapStore& keymapStore() override { return controls_.keys_->keymapStore(); }
    ProximityPrivacyManager& privacyLock() override { return controls_.privacy_; }

    // The More popover and the window's panels.
    void closeMorePopover() override {
        if (window_.morePopover && window_.morePopover->isVisible()) window_.morePopover->close();
    }
    // Builds a fresh snapshot on every call, from the window's flags, the stored preferences and
    // the keys control, so the panel shows state as of that moment.
    MoreActionsPanel::State panelState() const override {
        MoreActionsPanel::State state;
        state.isRecording = window_.isRecording();
        state.isClipboardSyncing = window_.isClipboardSyncing();
        state.isScreenOff = window_.isScreenOff();
        state.isPinned = window_.isPinned();
        // Audio output and frame rate come from the stored settings, not from the running session.
        const UserDefaults& defaults = UserDefaults::standard();
        state.audioOutput = MirrorPreferences::audioOutput.text(defaults.value(MirrorPreferences::audioOutput));
        state.isStayOn = window_.isStayOn();
        // A stored value of another kind (a string, say) reads as absent.
        state.currentFps = int(defaults.value(MirrorPreferences::maxFps));
        state.isForcedOpen = controls_.keys_->isForcedOpen();
        return state;
    }
    void setMorePopover(QWidget* popover) override { window_.morePopover = popover; }
    // Returns the action the More popover runs when it closes; it holds the window only weakly, so
    // it can outlive the window.
    std::function<void()> morePopoverClosed() override {
        QPointer<MirrorWindowController> window(&window_);
        // The same window as a plain widget: while the window is being torn
        // down it is no longer a controller, and only this one may be handed on.
        QPointer<QWidget> windowWidget(&window_);
        return [window, windowWidget] {
            // The chrome may hide again once the popover is gone. Told through
            // the event loop: the popover also closes while its window is being
            // torn down, and then nothing of the window may be touched.
            if (!windowWidget) return;
            QMetaObject::invokeMethod(
                windowWidget.data(),
                [window] {
                    // The window may be gone by the time the queued call runs; clearing the
                    // popover first lets scheduleHideChrome see that it is closed.
                    if (!window) return;
                    window->morePopover = nullptr;
                    window->scheduleHideChrome();
                },
                Qt::QueuedConnection);
        };
    }
    void revealChrome() override { window_.setChrome(true, true); }
    // An unset `dockPosition` hook on the window falls back to the stored setting.
    HUDDockPosition dockPosition() const override {
        return window_.dockPosition ? window_.dockPosition() : HUDShortcutManager::dockPosition();
    }
    void presentPanel(const QString& id, const QString& title, QSize size, QWidget* content) override {
        window_.presentPanel(id, title, size, content);
    }
    void presentPanel(const QString& id, const QString& title, QSize size, const PanelContent& content) override {
        window_.presentPanel(id, title, size, content);
    }
    QWidget* panelWindow(const QString& id) const override { return window_.panelWindow(id); }

private:
    MirrorWindowControls& controls_;
    MirrorWindowController& window_;
};

// The context is created in the initialiser list, before the body, because each feature control
// below is built around it.
MirrorWindowControls::MirrorWindowControls(MirrorWindowController& window, ProximityPrivacyManager& privacy,
                                           GameKeymapStore& keymaps, Clock& clock, std::function<QString()> adbBinary)
    : QObject(&window), window_(window), privacy_(privacy), keymaps_(keymaps), clock_(clock),
      adbBinary_(std::move(adbBinary)),
      adb_(std::make_unique<ADBClient>()), context_(std::make_unique<WindowContext>(*this, window)) {
    // With no ADB-path function given, the bundled ADB binary is used.
    if (!adbBinary_) adbBinary_ = [] { return ResourceLocator::adbBinaryURL(); };
    toast_ = new ToastView(&window, clock);
    connect(&window, &MirrorWindowController::toastRequested, this, &MirrorWindowControls::showToast);
    connect(&window, &MirrorWindowController::recordingChanged, this, &MirrorWindowControls::setRecording);
    // The steps outlive the controls when the window goes first (the
    // controls are its child), so they reach them only while they live.
    QPointer<MirrorWindowControls> self(this);
    // These steps can run after the controls are destroyed, so each checks the weak pointer first.
    window.controlSteps.startPhysicalInputWatcher = [self] {
        if (self) self->startPhysicalInputWatcher();
    };
    window.controlSteps.stopPhysicalInputWatcher = [self] {
        if (self) self->stopPhysicalInputWatcher();
    };

    // Each control is parented to the window, not to these controls; the destructor deletes them
    // explicitly so they go before the context they hold.
    wakeUnlock_ = new MirrorWakeUnlock(*context_, clock, &window);
    fileDrops_ = new MirrorFileDrops(*context_, clock, &window);
    keys_ = new MirrorPhoneKeys(*context_, keymaps, clock, &window);
    // Captures the keymap store by reference, so the store must outlive the event view.
    window.eventView().gameKeymap = [&keymaps] { return MirrorEventView::keymapOf(keymaps); };
    phoneState_ = new MirrorPhoneState(*context_, clock, &window);
    curtain_ = new MirrorPrivacyCurtain(*context_, privacy, &window);
    more_ = new MirrorMoreMenu(*context_, &window);

    QPointer<MirrorWakeUnlock> wake(wakeUnlock_);
    // With wakeUnlock_ as the context object, the connection also ends when that control is
    // destroyed; the weak pointer covers the call itself.
    connect(&window, &MirrorWindowController::wakeRequested, wakeUnlock_, [wake](bool force) {
        if (wake) wake->wakeAndUnlock(force);
    });
    // A double click wakes without forcing, while the wake command and the window's wake request
    // can force it.
    connect(&window, &MirrorWindowController::doubleClicked, wakeUnlock_, [wake] {
        if (wake) wake->wakeAndUnlock(false);
    });
    connect(&window, &MirrorWindowController::filesDropped, fileDrops_, &MirrorFileDrops::handleFileDrop);
    QPointer<MirrorPhoneKeys> keys(keys_);
    // When the keys control is gone, an already finished task is returned, so the window's binding
    // still completes.
    window.controlSteps.applyAudioOutput = [keys](const QString& mode) {
        return keys ? keys->applyAudioOutput(mode) : nothing();
    };
    window.controlSteps.resetForcedOpen = [keys] { return keys ? keys->resetForcedOpen() : nothing(); };
    // Needs every control created above, since it binds the command table to them.
    wireTargets();
    // Window hotkeys go to the More menu's HotkeyAction overload; qOverload selects it among the
    // `perform` overloads.
    connect(&window, &MirrorWindowController::hotkeyPressed, more_,
            qOverload<const HotkeyAction&>(&MirrorMoreMenu::perform));
    connect(&window, &MirrorWindowController::languageSwitchRequested, phoneState_,
            &MirrorPhoneState::switchPhoneKeyboardLanguage);
    // The ring command exists only while a find-my-phone service is set; removing it lets the
    // Quick Bar show the ring button as unavailable, and the tooltip is refreshed to match.
    connect(phoneState_, &MirrorPhoneState::findMyPhoneChanged, this, [this] {
        auto& commands = more_->targets().commands;
        if (phoneState_->hasFindMyPhone())
            commands[WindowCommand::ringPhone] = guarded(phoneState_, &MirrorPhoneState::ringConnectedPhone);
        else
            commands.erase(WindowCommand::ringPhone);
        describeRingControl();
    });
    // The Quick Bar is made only after the command table exists, because its handlers read that
    // table.
    makeQuickBar();
    // Runs last, once the window's controls and the bar have been built.
    curtain_->coverIfLocked();
}

// The window may be half gone here (the controls are its child): only our own
// things are touched. The controls go before their context.
MirrorWindowControls::~MirrorWindowControls() {
    // Stops the watcher first, so that no new physical-input reading starts while the controls are
    // being torn down.
    stopPhysicalInputWatcher();
    // The controls are deleted in the reverse order of their creation.
    delete more_;
    delete curtain_;
    delete phoneState_;
    delete keys_;
    delete fileDrops_;
    delete wakeUnlock_;
}

// Builds controls that become the window's child and are freed with it; the last constructor
// argument is left at its default.
MirrorWindowControls* MirrorWindowControls::attach(MirrorWindowController& window, ProximityPrivacyManager& privacy,
                                                   GameKeymapStore& keymaps, Clock& clock) {
    return new MirrorWindowControls(window, privacy, keymaps, clock);
}

void MirrorWindowControls::installMaker(WindowRegistry& registry, ProximityPrivacyManager& privacy,
                                        GameKeymapStore& keymaps, PhoneSessions* sessions, CallManager* calls,
                                        FindMyPhoneService* findMyPhone, PhotoDropService* photoDrop) {
    // Captures the registry, privacy manager and keymap store by reference, so all three must
    // outlive the registry's maker.
    registry.setMaker(WindowKind::mirror, [&registry, &privacy, &keymaps, sessions, calls, findMyPhone,
                                           photoDrop](const WindowRequest& request) -> std::shared_ptr<WindowHandle> {
        // Deleted on the event loop: its own events may still be on the way.
        auto* window = new MirrorWindowController(request.title);
        MirrorWindowControls* controls = attach(*window, privacy, keymaps);
        controls->more().setWindowRegistry(&registry);
        controls->phoneState().setPhoneSessions(sessions);
        controls->keys().setPhoneSessions(sessions);
        controls->keys().setCallManager(calls);
        controls->setFindMyPhone(findMyPhone);
        // Without a photo-drop service the command is left out of the table, so the Quick Bar
        // shows it disabled.
        if (photoDrop)
            controls->more().targets().commands[WindowCommand::openPhotoStream] = [photoDrop] {
                photoDrop->openPhotoStreamFolder();
            };
        // The handle's deleter schedules deletion with deleteLater rather than deleting at once,
        // because of events still in flight (see above).
        return std::shared_ptr<MirrorWindowController>(window,
                                                       [](MirrorWindowController* window) { window->deleteLater(); });
    });
}

// Replaces the client that every control reaches through the context.
void MirrorWindowControls::setAdbClient(std::unique_ptr<ADBClient> adb) { adb_ = std::move(adb); }

void MirrorWindowControls::setFindMyPhone(FindMyPhoneService* service) {
    // A null service clears the phone-state hooks, which turns the ring command off through
    // findMyPhoneChanged.
    if (!service) {
        phoneState_->setFindMyPhone({});
        return;
    }
    QPointer<FindMyPhoneService> ringer(service);
    MirrorPhoneState::FindMyPhone hooks;
    // Reads as not ringing once the service is gone.
    hooks.isRinging = [ringer](const QString& serial) { return ringer && ringer->isRinging(serial); };
    hooks.toggleRing = [ringer](const QString& serial, const QString& name, std::function<void(bool)> started) {
        if (ringer) ringer->toggleRing(serial, name, std::move(started));
    };
    phoneState_->setFindMyPhone(std::move(hooks));
    // The More menu asks whether this window's phone is ringing; with no serial yet the answer is
    // no.
    more_->setRinging([ringer, this] {
        const std::optional<QString> serial = context_->deviceSerial();
        return ringer && serial && ringer->isRinging(*serial);
    });
    // Qt::UniqueConnection keeps a second call with the same service from connecting the refresh
    // twice.
    connect(service, &FindMyPhoneService::ringingSerialsChanged, more_, &MirrorMoreMenu::refreshObserved,
            Qt::UniqueConnection);
}

// Null once the bar widget has been destroyed, because `bar_` is a weak pointer.
MirrorOverlayBar* MirrorWindowControls::quickBar() const { return static_cast<MirrorOverlayBar*>(bar_.data()); }

RecordingBadgeView* MirrorWindowControls::recordingBadge() const {
    return static_cast<RecordingBadgeView*>(badge_.data());
}

// The window's commands, which the menus, the Quick Bar, the More panel's
// tiles and the hotkeys reach: each reaches the window or its control only
// while it lives.
void MirrorWindowControls::wireTargets() {
    // Commands that target the window go through this weak pointer, so each one does nothing once
    // the window is gone.
    QPointer<MirrorWindowController> window(&window_);
    auto onWindow = [window](void (MirrorWindowController::*method)()) -> std::function<void()> {
        return [window, method] {
            if (window) (window.data()->*method)();
        };
    };
    // Fills the More menu's command table, which the menus, the Quick Bar, the tiles and the
    // hotkeys all share.
    auto& t = more_->targets().commands;
    t[WindowCommand::takeScreenshot] = onWindow(&MirrorWindowController::takeScreenshot);
    t[WindowCommand::toggleRecord] = onWindow(&MirrorWindowController::toggleRecord);
    t[WindowCommand::togglePin] = onWindow(&MirrorWindowController::togglePin);
    QPointer<MirrorWakeUnlock> wake(wakeUnlock_);
    // The wake command always forces, unlike a double click.
    t[WindowCommand::wake] = [wake] {
        if (wake) wake->wakeAndUnlock(true);
    };
    t[WindowCommand::customize] = guarded(more_, &MirrorMoreMenu::presentCustomizer);
    t[WindowCommand::openLauncher] = guarded(more_, &MirrorMoreMenu::presentLauncher);
    t[WindowCommand::sendBack] = guarded(keys_, &MirrorPhoneKeys::sendBack);
    t[WindowCommand::sendHome] = guarded(keys_, &MirrorPhoneKeys::sendHome);
    t[WindowCommand::sendRecents] = guarded(keys_, &MirrorPhoneKeys::sendRecents);
    t[WindowCommand::rotateDevice] = guarded(keys_, &MirrorPhoneKeys::rotateDevice);
    t[WindowCommand::toggleClipboardSync] = guarded(keys_, &MirrorPhoneKeys::toggleClipboardSync);
    t[WindowCommand::toggleGameKeymapper] = guarded(keys_, &MirrorPhoneKeys::toggleGameKeymapper);
    t[WindowCommand::cycleAudioOutput] = guarded(keys_, &MirrorPhoneKeys::cycleAudioOutput);
    t[WindowCommand::toggleScreenOff] = guarded(keys_, &MirrorPhoneKeys::toggleScreenOff);
    t[WindowCommand::expandNotifications] = guarded(keys_, &MirrorPhoneKeys::expandNotifications);
    t[WindowCommand::expandSettings] = guarded(keys_, &MirrorPhoneKeys::expandSettings);
    t[WindowCommand::toggleFoldDisplay] = guarded(keys_, &MirrorPhoneKeys::toggleFoldDisplay);
    t[WindowCommand::togglePrivacyLock] = guarded(curtain_, &MirrorPrivacyCurtain::togglePrivacyLock);
    // The floating dialer: no anchor.
    QPointer<MirrorPhoneKeys> keys(keys_);
    // A null anchor opens the dialer without tying it to a button.
    t[WindowCommand::showDialer] = [keys] {
        if (keys) keys->showQuickDialer(nullptr);
    };
    QPointer<MirrorMoreMenu> more(more_);
    // The launch task is detached, so the callback returns at once and the task goes on by itself.
    more_->targets().launchApp = [more](QString package, QString label, std::optional<QString> component) {
        if (more) detach(more->launchAppAsync(std::move(package), std::move(label), std::move(component)));
    };
    // The phone-state actions; ringing waits for a find-my-phone service.
    t[WindowCommand::openFiles] = guarded(phoneState_, &MirrorPhoneState::openFiles);
    t[WindowCommand::openDesktop] = guarded(phoneState_, &MirrorPhoneState::openDesktop);
    t[WindowCommand::openCamera] = guarded(phoneState_, &MirrorPhoneState::openCamera);
    t[WindowCommand::toggleStayOn] = guarded(phoneState_, &MirrorPhoneState::toggleStayOn);
    t[WindowCommand::popUpCurrentApp] = guarded(phoneState_, &MirrorPhoneState::popUpCurrentApp);
    t[WindowCommand::popOutCurrentApp] = guarded(phoneState_, &MirrorPhoneState::popOutCurrentApp);
    t[WindowCommand::disconnectPhone] = guarded(phoneState_, &MirrorPhoneState::disconnectPhone);
    QPointer<MirrorPhoneState> phone(phoneState_);
    t[WindowCommand::switchKeyboardLanguage] = [phone] {
        if (phone) phone->switchPhoneKeyboardLanguage(true);
    };
    // The frame-rate change goes to the phone-state control, not to the keys control.
    more_->targets().changeFps = [phone](int fps) {
        if (phone) phone->changeFps(fps);
    };
    // The window hands its commands here.
    window_.controlSteps.perform = [more](WindowCommand command) { return more && more->perform(command); };
}

// The Quick Bar's buttons reach the window's commands weakly; those the
// window does not have the bar shows disabled.
void MirrorWindowControls::makeQuickBar() {
    QPointer<MirrorWindowController> window(&window_);
    QPointer<MirrorMoreMenu> more(more_);
    QPointer<MirrorPhoneKeys> keys(keys_);
    MirrorOverlayBar::Handlers handlers;
    // Only the dialer and the More popover use the clicked button as their anchor; every other
    // command runs as it would from a hotkey.
    handlers.perform = [more, keys](WindowCommand command, QWidget* anchor) {
        // The dialer and the More popover open by the clicked button.
        if (command == WindowCommand::showDialer) {
            if (keys) keys->showQuickDialer(anchor);
        } else if (command == WindowCommand::showMoreMenu) {
            if (more) more->showMoreMenu(anchor);
        } else if (more) {
            more->perform(command);
        }
    };
    // Without the More menu, every command reads as unavailable.
    handlers.canPerform = [more](WindowCommand command) { return more && more->canPerform(command); };
    handlers.keymaps = &keymaps_;
    auto* bar = new MirrorOverlayBar(std::move(handlers), &window_);
    bar_ = bar;
    // The bar starts from the window's current state, and later changes reach it through the two
    // connections below.
    bar->updateRecording(window_.isRecording());
    bar->updateScreenOff(window_.isScreenOff());
    connect(&window_, &MirrorWindowController::recordingChanged, bar, &MirrorOverlayBar::updateRecording);
    connect(&window_, &MirrorWindowController::screenOffChanged, bar, &MirrorOverlayBar::updateScreenOff);
    // The window docks the bar at once on a change of the list; the bar
    // rebuilds a moment later and is docked again with its new size.
    connect(bar, &MirrorOverlayBar::rebuilt, &window_, [window] {
        if (window) window->updateOverlayLayout();
    });
    connect(bar, &MirrorOverlayBar::rebuilt, this, &MirrorWindowControls::describeRingControl);
    // Set before updateOverlayLayout, which places the widget stored in `overlayBar`.
    window_.overlayBar = bar;
    describeRingControl();
    bar->show();
    window_.updateOverlayLayout();
}

// Finds the ring button by its object name (the action's raw value). While no find-my-phone
// service is set, it adds a note to that button's tooltip.
void MirrorWindowControls::describeRingControl() {
    const MirrorOverlayBar* bar = quickBar();
    if (!bar) return;
    for (QToolButton* button : bar->buttons()) {
        if (button->objectName() != HUDShortcutActions::rawValue(HUDShortcutAction::ringPhone)) continue;
        const QString title = HUDShortcutActions::title(HUDShortcutAction::ringPhone);
        if (!phoneState_->hasFindMyPhone())
            button->setToolTip(title + QStringLiteral(" · ")
                               + L10n(QStringLiteral("Find My Phone is not available in this build")));
    }
}

// The toast view is parented to the window and made once in the constructor.
void MirrorWindowControls::showToast(const QString& text) { toast_->show(text); }

// Turning recording off deletes any badge (deleting null does nothing); turning it on makes a
// badge only if none exists, so repeated signals keep a single badge.
void MirrorWindowControls::setRecording(bool recording) {
    if (!recording) {
        delete badge_.data();
        return;
    }
    if (badge_) return;
    // Clicking the badge toggles recording on the window, which in turn emits recordingChanged.
    auto* badge = new RecordingBadgeView([this] { window_.toggleRecord(); }, clock_, &window_);
    badge_ = badge;
    placeBadge();
    badge->show();
    badge->raise();
}

// Centres the badge horizontally, 8 px below the bezel top: for a 360 px window and a 100 px badge
// it lands at x = (360 − 100) / 2 = 130, y = 52 + 8 = 60.
void MirrorWindowControls::placeBadge() {
    if (!badge_) return;
    badge_->adjustSize();
    const int top = int(MirrorWindowController::bezelTop) + 8;
    badge_->move((window_.width() - badge_->width()) / 2, top);
}

// Runs at every binding, but it starts a watcher only when the window has a serial and no watcher
// is running yet, so a restart keeps the existing one.
void MirrorWindowControls::startPhysicalInputWatcher() {
    const auto serial = window_.deviceSerial();
    if (watcher_ || !serial) return;
    QPointer<MirrorWindowControls> self(this);
    watcher_ = std::make_unique<PhysicalInputWatcher>(
        *serial,
        [self](std::optional<PhysicalButton> button) {
            // Handed on through the event loop, so the window reacts outside
            // the watcher's reading.
            if (!self) return;
            QMetaObject::invokeMethod(
                self, [self, button] {
                    if (self) self->phoneUsedPhysically(button);
                },
                Qt::QueuedConnection);
        },
        clock_);
    // The ADB path is resolved when the watcher starts, not when the controls are made.
    watcher_->start(adbBinary_());
}

// Calling this with no watcher running does nothing, so both close and the destructor may call it.
void MirrorWindowControls::stopPhysicalInputWatcher() {
    if (!watcher_) return;
    watcher_->stop();
    watcher_.reset();
}

// Changes of state within `screenOffGuard` of the last screen-off toggle are ignored.
void MirrorWindowControls::phoneUsedPhysically(std::optional<PhysicalButton> button) {
    const QDateTime last = window_.lastScreenOffToggleTime();
    const auto now = clock_.now();
    if (last.isValid()) {
        // Converts the stamped QDateTime into the clock's time point through milliseconds since
        // the epoch, so the stamp and clock_.now() must share that epoch.
        const auto lastPoint = Clock::TimePoint(std::chrono::milliseconds(last.toMSecsSinceEpoch()));
        if (now - lastPoint <= screenOffGuard) return;
    }
    const auto sink = window_.controlSink();
    // While the screen is shown, only the power button counts: it marks the screen off and sends
    // power mode 0 with the "turned off" notice. Any other use, or none, changes nothing here.
    if (!window_.isScreenOff()) {
        if (button != PhysicalButton::power) return;
        window_.setScreenOff(true);
        window_.showToast(L10n(QStringLiteral("📵 Phone screen turned off")));
        if (sink) sink(ControlMessage::setScreenPowerMode(0));
        return;
    }
    // While the screen is marked off, any physical use, including an event with no button,
    // restores it and sends power mode 2.
    window_.setScreenOff(false);
    window_.showToast(L10n(QStringLiteral("📱 Phone in use — screen restored")));
    if (sink) sink(ControlMessage::setScreenPowerMode(2));
}

} // namespace veltrane
