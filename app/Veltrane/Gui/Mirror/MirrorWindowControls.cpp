#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"

#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ControlMessage.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowKeys.h"
#include "Veltrane/Gui/Mirror/RecordingBadgeView.h"
#include "Veltrane/Gui/Mirror/ToastView.h"
#include "Veltrane/Gui/Mirror/UnlockKeypadView.h"
#include "Veltrane/Core/Mirror/AutoUnlockPINStore.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include <QEvent>
#include <QMetaObject>

namespace veltrane {

MirrorWindowControls::MirrorWindowControls(MirrorWindowController& window, Clock& clock,
                                           std::function<QString()> adbBinary)
    : QObject(&window), window_(window), clock_(clock), adbBinary_(std::move(adbBinary)) {
    if (!adbBinary_) adbBinary_ = [] { return ResourceLocator::adbBinaryURL(); };
    toast_ = new ToastView(&window, clock);
    connect(&window, &MirrorWindowController::toastRequested, this, &MirrorWindowControls::showToast);
    connect(&window, &MirrorWindowController::recordingChanged, this, &MirrorWindowControls::setRecording);
    // The steps outlive the controls when the window goes first (the
    // controls are its child), so they reach them only while they live.
    QPointer<MirrorWindowControls> self(this);
    window.controlSteps.startPhysicalInputWatcher = [self] {
        if (self) self->startPhysicalInputWatcher();
    };
    window.controlSteps.stopPhysicalInputWatcher = [self] {
        if (self) self->stopPhysicalInputWatcher();
    };
    adb_ = std::make_unique<ADBClient>();
    pinAccess_.read = [] { return AutoUnlockPINStore::getPin(); };
    pinAccess_.store = [](QString pin) { return AutoUnlockPINStore::setPin(std::move(pin)); };
    connect(&window, &MirrorWindowController::wakeRequested, this, [this](bool force) { wakeAndUnlock(force); });
    connect(&window, &MirrorWindowController::doubleClicked, this, [this] { wakeAndUnlock(false); });
    connect(&window, &MirrorWindowController::filesDropped, this, &MirrorWindowControls::handleFileDrop);
    installKeySteps(*this, window);
    connectPrivacyLock();
    wireMoreTargets();
    connect(&window, &MirrorWindowController::hotkeyPressed, this, &MirrorWindowControls::perform);
    connect(&window, &MirrorWindowController::languageSwitchRequested, this,
            &MirrorWindowControls::switchPhoneKeyboardLanguage);
    wirePhoneStateTargets();
    makeQuickBar();
}

MirrorOverlayBar* MirrorWindowControls::quickBar() const { return static_cast<MirrorOverlayBar*>(bar_.data()); }

// The Quick Bar's buttons reach the window weakly; those whose window action
// does not exist yet stay unset, and the bar shows them disabled.
void MirrorWindowControls::makeQuickBar() {
    QPointer<MirrorWindowController> window(&window_);
    MirrorOverlayBar::Handlers handlers;
    handlers.onScreenshot = [window] {
        if (window) window->takeScreenshot();
    };
    handlers.onRecord = [window] {
        if (window) window->toggleRecord();
    };
    QPointer<MirrorWindowControls> self(this);
    handlers.onCustomize = [self] {
        if (self) self->presentCustomizer();
    };
    handlers.onMore = [self](QWidget* anchor) {
        if (self) self->showMoreMenu(anchor);
    };
    installKeyHandlers(*this, handlers);
    handlers.onPrivacyLock = [self] {
        if (self) self->togglePrivacyLock();
    };
    // Phone-state actions (ringing stays unset: no find-my-phone service).
    handlers.onPopUp = guarded(&MirrorWindowControls::popUpCurrentApp);
    handlers.onDeX = guarded(&MirrorWindowControls::openDesktop);
    handlers.onCamera = guarded(&MirrorWindowControls::openCamera);
    handlers.onFiles = guarded(&MirrorWindowControls::openFiles);
    handlers.onDisconnect = guarded(&MirrorWindowControls::disconnectPhone);
    handlers.onSwitchLanguage = [self] {
        if (self) self->switchPhoneKeyboardLanguage(true);
    };
    auto* bar = new MirrorOverlayBar(std::move(handlers), &window_);
    bar_ = bar;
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
    window_.overlayBar = bar;
    describeRingControl();
    bar->show();
    window_.updateOverlayLayout();
}

// The window may be half gone here (the controls are its child): only our own
// things are touched.
MirrorWindowControls::~MirrorWindowControls() { stopPhysicalInputWatcher(); }

MirrorWindowControls* MirrorWindowControls::attach(MirrorWindowController& window, Clock& clock) {
    return new MirrorWindowControls(window, clock);
}

std::function<void()> MirrorWindowControls::guarded(void (MirrorWindowControls::*action)()) {
    return [self = QPointer<MirrorWindowControls>(this), action] {
        if (self) (self.data()->*action)();
    };
}

void MirrorWindowControls::showToast(const QString& text) { toast_->show(text); }

void MirrorWindowControls::setRecording(bool recording) {
    if (!recording) {
        delete badge_.data();
        return;
    }
    if (badge_) return;
    badge_ = new RecordingBadgeView([this] { window_.toggleRecord(); }, clock_, &window_);
    placeBadge();
    badge_->show();
    badge_->raise();
}

void MirrorWindowControls::placeBadge() {
    if (!badge_) return;
    badge_->adjustSize();
    const int top = int(MirrorWindowController::bezelTop) + 8;
    badge_->move((window_.width() - badge_->width()) / 2, top);
}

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
    watcher_->start(adbBinary_());
}

void MirrorWindowControls::stopPhysicalInputWatcher() {
    if (!watcher_) return;
    watcher_->stop();
    watcher_.reset();
}

void MirrorWindowControls::phoneUsedPhysically(std::optional<PhysicalButton> button) {
    const QDateTime last = window_.lastScreenOffToggleTime();
    const auto now = clock_.now();
    if (last.isValid()) {
        const auto lastPoint = Clock::TimePoint(std::chrono::milliseconds(last.toMSecsSinceEpoch()));
        if (now - lastPoint <= screenOffGuard) return;
    }
    const auto sink = window_.controlSink();
    if (!window_.isScreenOff()) {
        if (button != PhysicalButton::power) return;
        window_.setScreenOff(true);
        window_.showToast(QStringLiteral("📵 Phone screen turned off"));
        if (sink) sink(ControlMessage::setScreenPowerMode(0));
        return;
    }
    window_.setScreenOff(false);
    window_.showToast(QStringLiteral("📱 Phone in use — screen restored"));
    if (sink) sink(ControlMessage::setScreenPowerMode(2));
}

} // namespace veltrane
