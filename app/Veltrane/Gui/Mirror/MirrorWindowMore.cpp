// The More popover of a mirror window, the window's hotkeys and its panels.
#include "ADBKit/ADBClient.h"
#include "FusionEngine/AppCatalog.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MoreActionsPanel.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"
#include "Veltrane/Gui/Shortcuts/HUDShortcutCustomizerView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Core/Coordinator/WindowFactory.h"

#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Converts the UTF-8 key, then localizes it through the language manager.
QString localized(const char* key) { return AppLanguageManager::shared().localized(QString::fromUtf8(key)); }

// The popover: a popup window round the panel that closes on a click outside
// it. A click on the button that opened it only closes it (the press is not
// handed on, so the button does not open it again).
class MorePopover : public QFrame {
public:
    // A Qt::Popup frame deleted on close; `onClosed` runs once, from the first hide.
    MorePopover(QWidget* anchor, QWidget* parent, std::function<void()> onClosed)
        : QFrame(parent, Qt::Popup), anchor_(anchor), onClosed_(std::move(onClosed)) {
        setObjectName(QStringLiteral("morePopover"));
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // It goes with its window (a phone that leaves closes the window).
        if (parent) parent->installEventFilter(this);
    }

protected:
    // Also closes the popover when its window hides or closes; the base filter's answer is
    // returned, so those events still reach the window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && (event->type() == QEvent::Hide || event->type() == QEvent::Close))
            close();
        return QFrame::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The anchor is measured in global coordinates so it can be compared with the press's
        // global position; WA_NoMouseReplay stops Qt from replaying that press to the button.
        if (!rect().contains(event->position().toPoint()) && anchor_) {
            const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
            if (anchor.contains(event->globalPosition().toPoint())) setAttribute(Qt::WA_NoMouseReplay);
        }
        QFrame::mousePressEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        // Exchanged for an empty function before it runs, so a later hide cannot call it again.
        if (onClosed_) std::exchange(onClosed_, {})();
    }

private:
    QPointer<QWidget> anchor_;
    std::function<void()> onClosed_;
};

// A snapshot taken when the popover opens; only the Observed values are re-read while it is open.
MoreActionsPanel::State snapshot(const MirrorWindowController& window, const MirrorWindowControls& controls) {
    MoreActionsPanel::State state;
    state.isRecording = window.isRecording();
    state.isClipboardSyncing = window.isClipboardSyncing();
    state.isScreenOff = window.isScreenOff();
    state.isPinned = window.isPinned();
    const UserDefaults& defaults = UserDefaults::standard();
    // Same key and default as `cycleAudioOutput`.
    state.audioOutput = defaults.string(QStringLiteral("mirror.audioOutput")).value_or(QStringLiteral("mac"));
    state.isStayOn = window.isStayOn();
    // A stored value of another kind (a string, say) reads as absent.
    state.currentFps = int(defaults.integer(QStringLiteral("mirror.maxFps")).value_or(60));
    state.isForcedOpen = controls.isForcedOpen();
    return state;
}

} // namespace

// MARK: geometry

QSize MoreActionsPanel::popoverSize(int fittingHeight) {
    // The width is fixed; the height is the panel's fitting height clamped between the two bounds.
    return {panelWidth, std::clamp(fittingHeight, minimumPopoverHeight, maximumPopoverHeight)};
}

// Example: a 32×32 anchor at (100,10) docked top gives centre x 115 and bottom 41; a 300-wide
// popover starts at (−35,46), and clamping into an area whose left is 0 moves it to (0,46).
QPoint MoreActionsPanel::popoverOrigin(const QRect& anchor, QSize size, HUDDockPosition dock, const QRect& area) {
    constexpr int gap = 4;
    QPoint origin;
    switch (dock) {
    case HUDDockPosition::top:
        // QRect's bottom and right are inclusive, hence the +1 before the gap.
        origin = {anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + gap};
        break;
    case HUDDockPosition::left:
        origin = {anchor.right() + 1 + gap, anchor.center().y() - size.height() / 2};
        break;
    case HUDDockPosition::right:
        origin = {anchor.left() - gap - size.width(), anchor.center().y() - size.height() / 2};
        break;
    }
    // An invalid area, such as when no screen was found, skips clamping.
    if (area.isValid()) {
        // Kept on the screen along the edge it does not open from.
        if (dock == HUDDockPosition::top)
            origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        else
            origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    return origin;
}

// MARK: the popover

QWidget* MirrorWindowControls::morePopover() const { return morePopover_; }

MoreActionsPanel* MirrorWindowControls::morePanel() const {
    // The panel is found as a child of the popover rather than kept in a member of its own.
    return morePopover_ ? morePopover_->findChild<MoreActionsPanel*>() : nullptr;
}

void MirrorWindowControls::showMoreMenu(QWidget* anchor) {
    // The More button toggles the popover.
    if (morePopover_ && morePopover_->isVisible()) {
        morePopover_->close();
        return;
    }
    // A popover that is still held but hidden is deleted before a new one is built.
    if (morePopover_) morePopover_->deleteLater();
    if (!anchor) return;
    QPointer<MirrorWindowController> window(&window_);
    // The same window as a plain widget: while the window is being torn down
    // it is no longer a controller, and only this one may be handed on.
    QPointer<QWidget> windowWidget(&window_);
    // The popover is a child of the window, so it closes with it through its event filter.
    auto* popover = new MorePopover(anchor, &window_, [window, windowWidget] {
        // The chrome may hide again once the popover is gone. Told through
        // the event loop: the popover also closes while its window is being
        // torn down, and then nothing of the window may be touched.
        if (!windowWidget) return;
        // Queued, so the window's state changes only after the current event has finished.
        QMetaObject::invokeMethod(
            windowWidget.data(), [window] {
                if (!window) return;
                window->morePopover = nullptr;
                window->scheduleHideChrome();
            },
            Qt::QueuedConnection);
    });
    QPointer<QWidget> weakPopover(popover);
    // Every action closes the popover first, then acts while the window lives.
    auto act = [weakPopover](std::function<void()> target) -> std::function<void()> {
        // An empty target stays empty, so the panel gets no action for it.
        if (!target) return {};
        return [weakPopover, target] {
            if (weakPopover) weakPopover->close();
            target();
        };
    };
    const MoreTargets& t = moreTargets_;
    MoreActionsPanel::Actions actions;
    actions.onBack = act(t.sendBack);
    actions.onHome = act(t.sendHome);
    actions.onRecents = act(t.sendRecents);
    actions.onFiles = act(t.openFiles);
    actions.onDesktop = act(t.openDesktop);
    actions.onScreenshot = act(t.takeScreenshot);
    actions.onRecord = act(t.toggleRecord);
    actions.onRotate = act(t.rotateDevice);
    actions.onClipboard = act(t.toggleClipboardSync);
    actions.onScreenOff = act(t.toggleScreenOff);
    actions.onFoldToggle = act(t.toggleFoldDisplay);
    actions.onWake = act(t.wake);
    actions.onPin = act(t.togglePin);
    actions.onCycleAudio = act(t.cycleAudioOutput);
    actions.onStayOn = act(t.toggleStayOn);
    // Frame rate takes an int, so it is wrapped by hand in the same close-then-act way.
    if (t.changeFps) {
        const auto changeFps = t.changeFps;
        actions.onFpsChange = [weakPopover, changeFps](int fps) {
            if (weakPopover) weakPopover->close();
            changeFps(fps);
        };
    }
    actions.onCustomize = act(t.customize);
    // The launcher action is given only when the launcher probe succeeds.
    actions.onLaunchApp = hasAppLauncher() ? act(t.openLauncher) : std::function<void()>();
    actions.onPopOut = act(t.popOutCurrentApp);
    actions.onSwitchLanguage = act(t.switchKeyboardLanguage);
    actions.onGamingMode = act(t.toggleGameKeymapper);
    actions.onPrivacyLock = act(t.togglePrivacyLock);
    actions.onRingPhone = act(t.ringPhone);
    actions.onPhoneCall = act(t.showDialer);
    actions.onOpenPhotoStream = act(t.openPhotoStream);

    MoreActionsPanel::Observed observed;
    observed.keymapper = &keymapStore();
    // The lock state is read live; the connection is tied to the panel, so it ends when the panel
    // is destroyed.
    observed.isPrivacyLocked = [] { return ProximityPrivacyManager::shared().isPrivacyLocked(); };
    auto* panel = new MoreActionsPanel(snapshot(window_, *this), std::move(actions), std::move(observed), popover);
    connect(&ProximityPrivacyManager::shared(), &ProximityPrivacyManager::isPrivacyLockedChanged, panel,
            &MoreActionsPanel::refreshObserved);
    popover->layout()->addWidget(panel);
    // The panel's fitting height sets the popover's fixed size.
    const QSize size = MoreActionsPanel::popoverSize(panel->fittingHeight());
    popover->setFixedSize(size);
    morePopover_ = popover;
    window_.morePopover = popover;

    // The chrome stays up while the popover is open.
    window_.setChrome(true, true);

    // A window-specific dock position wins over the global one.
    const HUDDockPosition dock = window_.dockPosition ? window_.dockPosition() : HUDShortcutManager::dockPosition();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // Falls back to the primary screen; with no screen at all the rectangle is invalid and the
    // position is left unclamped.
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    popover->move(MoreActionsPanel::popoverOrigin(anchorRect, size, dock, screen ? screen->availableGeometry() : QRect()));
    popover->show();
}

// MARK: hotkeys

void MirrorWindowControls::perform(const HotkeyAction& action) {
    // No key stays down on the phone while the shortcut's action runs.
    if (const auto keyboard = window_.uhidKeyboard()) keyboard->releaseAll();
    const MoreTargets& t = moreTargets_;
    // Empty targets are skipped.
    auto run = [](const std::function<void()>& target) {
        if (target) target();
    };
    // The phone's own screens and switches need its serial.
    auto onPhone = [this, &run](const std::function<void()>& target) {
        if (window_.deviceSerial()) run(target);
    };
    switch (action.kind) {
    case HotkeyAction::Kind::launchApp:
        // Launching needs both a serial and a launch target; otherwise the hotkey does nothing.
        if (window_.deviceSerial() && t.launchApp) t.launchApp(action.package, action.label, action.component);
        return;
    case HotkeyAction::Kind::openLauncher:
        onPhone(t.openLauncher);
        return;
    // Built-in hotkeys are handled by the second switch.
    case HotkeyAction::Kind::builtin:
        break;
    }
    switch (action.hotkey) {
    case BuiltinHotkey::switchLanguage: run(t.switchKeyboardLanguage); break;
    case BuiltinHotkey::home: run(t.sendHome); break;
    case BuiltinHotkey::back: run(t.sendBack); break;
    case BuiltinHotkey::recents: run(t.sendRecents); break;
    case BuiltinHotkey::hideScreen: run(t.toggleScreenOff); break;
    case BuiltinHotkey::unlock: run(t.wake); break;
    case BuiltinHotkey::stayAwake: run(t.toggleStayOn); break;
    case BuiltinHotkey::switchDisplay: onPhone(t.toggleFoldDisplay); break;
    case BuiltinHotkey::notifications: onPhone(t.expandNotifications); break;
    case BuiltinHotkey::quickSettings: onPhone(t.expandSettings); break;
    case BuiltinHotkey::pin: run(t.togglePin); break;
    case BuiltinHotkey::moreMenu: {
        MirrorOverlayBar* bar = quickBar();
        // The bar's More button is the anchor, so the hotkey toggles the popover like a click;
        // without a bar nothing happens.
        QWidget* anchor = bar ? static_cast<QWidget*>(bar->moreButton()) : nullptr;
        if (anchor) showMoreMenu(anchor);
        break;
    }
    case BuiltinHotkey::popOut: run(t.popOutCurrentApp); break;
    case BuiltinHotkey::dex: onPhone(t.openDesktop); break;
    case BuiltinHotkey::camera: onPhone(t.openCamera); break;
    case BuiltinHotkey::privacyLock: run(t.togglePrivacyLock); break;
    case BuiltinHotkey::quickDialer: run(t.showDialer); break;
    }
}

QCoro::Task<void> MirrorWindowControls::launchAppAsync(QString package, QString label,
                                                       std::optional<QString> component) {
    const std::optional<QString> serial = window_.deviceSerial();
    if (!serial) co_return;
    QPointer<MirrorWindowControls> self(this);
    // No icon is passed; the component may be absent.
    InstalledApp app{package, label, std::nullopt, component};
    bool launched = false;
    try {
        co_await AppCatalog(*adb_).launch(app, *serial);
        launched = true;
    } catch (...) {
        // Told below; nothing is retried.
    }
    // The controls may have gone during the launch, and the toast needs their window.
    if (!self) co_return;
    window_.showToast(launched ? QStringLiteral("🚀 ") + label : QStringLiteral("Couldn't launch ") + label);
}

// MARK: panels

void MirrorWindowControls::presentCustomizer() {
    // The sheet is built by the factory, which is given the panel's close callback.
    window_.presentPanel(QStringLiteral("customize"), localized("Customize Quick Bar"), QSize(440, 520),
                         [](const std::function<void()>& close) { return new HUDShortcutPickerSheet(close); });
}

void MirrorWindowControls::setAppLauncherMaker(AppLauncherMaker maker) {
    // Clearing the cached answer makes `hasAppLauncher` probe the new maker.
    makeAppLauncher_ = std::move(maker);
    hasAppLauncher_.reset();
}

// Probes the maker once with empty strings and caches the answer: a view that comes back is
// deleted at once, and an exception means there is no launcher.
bool MirrorWindowControls::hasAppLauncher() {
    if (hasAppLauncher_) return *hasAppLauncher_;
    // Asked once: a program without the launcher says so at once.
    try {
        delete makeAppLauncher_(QString(), QString());
        hasAppLauncher_ = true;
    } catch (...) {
        hasAppLauncher_ = false;
    }
    return *hasAppLauncher_;
}

void MirrorWindowControls::presentLauncher() {
    const std::optional<QString> serial = window_.deviceSerial();
    if (!serial) return;
    // The session's device name is preferred; the display name is used when that is empty.
    const QString name = window_.sessionDeviceName().isEmpty() ? window_.deviceDisplayName() : window_.sessionDeviceName();
    const QString title = localized("Launch App");
    QWidget* held = window_.panelWindow(QStringLiteral("launcher"));
    // An open launcher is presented again with no content, so no second launcher view is built.
    if (held && held->isVisible()) {
        window_.presentPanel(QStringLiteral("launcher"), title, QSize(560, 480), MirrorWindowController::PanelContent());
        return;
    }
    QWidget* view = nullptr;
    try {
        view = makeAppLauncher_(*serial, name);
    } catch (...) {
        // The failure is cached, so the More panel leaves the launcher out from then on.
        hasAppLauncher_ = false;
        window_.showToast(QStringLiteral("The app launcher is not available in this build"));
        return;
    }
    window_.presentPanel(QStringLiteral("launcher"), title, QSize(560, 480), view);
}

// MARK: wiring

void MirrorWindowControls::wireMoreTargets() {
    // The default maker; `setAppLauncherMaker` may replace it.
    makeAppLauncher_ = [](const QString& serial, const QString& deviceName) {
        return WindowFactory::shared().makeAppLauncherView(serial, deviceName);
    };
    QPointer<MirrorWindowControls> self(this);
    QPointer<MirrorWindowController> window(&window_);
    // Each target reaches the window or these controls only while they live.
    auto onWindow = [window](void (MirrorWindowController::*method)()) -> std::function<void()> {
        return [window, method] {
            if (window) (window.data()->*method)();
        };
    };
    MoreTargets& t = moreTargets_;
    t.takeScreenshot = onWindow(&MirrorWindowController::takeScreenshot);
    t.toggleRecord = onWindow(&MirrorWindowController::toggleRecord);
    t.togglePin = onWindow(&MirrorWindowController::togglePin);
    // Wake passes true to `wakeAndUnlock`.
    t.wake = [self] {
        if (self) self->wakeAndUnlock(true);
    };
    t.customize = guarded(&MirrorWindowControls::presentCustomizer);
    t.openLauncher = guarded(&MirrorWindowControls::presentLauncher);
    t.sendBack = guarded(&MirrorWindowControls::sendBack);
    t.sendHome = guarded(&MirrorWindowControls::sendHome);
    t.sendRecents = guarded(&MirrorWindowControls::sendRecents);
    t.rotateDevice = guarded(&MirrorWindowControls::rotateDevice);
    t.toggleClipboardSync = guarded(&MirrorWindowControls::toggleClipboardSync);
    t.toggleGameKeymapper = guarded(&MirrorWindowControls::toggleGameKeymapper);
    t.cycleAudioOutput = guarded(&MirrorWindowControls::cycleAudioOutput);
    t.toggleScreenOff = guarded(&MirrorWindowControls::toggleScreenOff);
    t.expandNotifications = guarded(&MirrorWindowControls::expandNotifications);
    t.expandSettings = guarded(&MirrorWindowControls::expandSettings);
    t.toggleFoldDisplay = guarded(&MirrorWindowControls::toggleFoldDisplay);
    t.togglePrivacyLock = guarded(&MirrorWindowControls::togglePrivacyLock);
    // The floating dialer: no anchor.
    t.showDialer = [self] {
        if (self) self->showQuickDialer(nullptr);
    };
    // The launch runs detached; the hotkey returns at once.
    t.launchApp = [self](QString package, QString label, std::optional<QString> component) {
        if (self) detach(self->launchAppAsync(std::move(package), std::move(label), std::move(component)));
    };
}

} // namespace veltrane
