#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"

#include "ADBKit/ADBClient.h"
#include "FusionEngine/AppCatalog.h"
#include "SharedModels/DetachedTask.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Shortcuts/HUDShortcutCustomizerView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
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

QString localized(const char* key) { return AppLanguageManager::shared().localized(QString::fromUtf8(key)); }

// The popover: a popup window round the panel that closes on a click outside
// it. A click on the button that opened it only closes it (the press is not
// handed on, so the button does not open it again).
class MorePopover : public QFrame {
public:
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
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && (event->type() == QEvent::Hide || event->type() == QEvent::Close))
            close();
        return QFrame::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (!rect().contains(event->position().toPoint()) && anchor_) {
            const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
            if (anchor.contains(event->globalPosition().toPoint())) setAttribute(Qt::WA_NoMouseReplay);
        }
        QFrame::mousePressEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (onClosed_) std::exchange(onClosed_, {})();
    }

private:
    QPointer<QWidget> anchor_;
    std::function<void()> onClosed_;
};

} // namespace

MirrorMoreMenu::MirrorMoreMenu(Context& context, QObject* parent) : QObject(parent), context_(context) {
    makeAppLauncher_ = [](const QString& serial, const QString& deviceName) {
        return WindowFactory::shared().makeAppLauncherView(serial, deviceName);
    };
}

// MARK: the popover

QWidget* MirrorMoreMenu::morePopover() const { return morePopover_; }

MoreActionsPanel* MirrorMoreMenu::morePanel() const {
    return morePopover_ ? morePopover_->findChild<MoreActionsPanel*>() : nullptr;
}

void MirrorMoreMenu::showMoreMenu(QWidget* anchor) {
    // The More button toggles the popover.
    if (morePopover_ && morePopover_->isVisible()) {
        morePopover_->close();
        return;
    }
    if (morePopover_) morePopover_->deleteLater();
    if (!anchor) return;
    auto* popover = new MorePopover(anchor, &context_.window(), context_.morePopoverClosed());
    QPointer<QWidget> weakPopover(popover);
    // Every action closes the popover first, then acts while the window lives.
    auto act = [weakPopover](std::function<void()> target) -> std::function<void()> {
        if (!target) return {};
        return [weakPopover, target] {
            if (weakPopover) weakPopover->close();
            target();
        };
    };
    const Targets& t = targets_;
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
    if (t.changeFps) {
        const auto changeFps = t.changeFps;
        actions.onFpsChange = [weakPopover, changeFps](int fps) {
            if (weakPopover) weakPopover->close();
            changeFps(fps);
        };
    }
    actions.onCustomize = act(t.customize);
    actions.onLaunchApp = hasAppLauncher() ? act(t.openLauncher) : std::function<void()>();
    actions.onPopOut = act(t.popOutCurrentApp);
    actions.onSwitchLanguage = act(t.switchKeyboardLanguage);
    actions.onGamingMode = act(t.toggleGameKeymapper);
    actions.onPrivacyLock = act(t.togglePrivacyLock);
    actions.onRingPhone = act(t.ringPhone);
    actions.onPhoneCall = act(t.showDialer);
    actions.onOpenPhotoStream = act(t.openPhotoStream);

    MoreActionsPanel::Observed observed;
    observed.keymapper = &context_.keymapStore();
    observed.isPrivacyLocked = [] { return ProximityPrivacyManager::shared().isPrivacyLocked(); };
    auto* panel = new MoreActionsPanel(context_.panelState(), std::move(actions), std::move(observed), popover);
    connect(&ProximityPrivacyManager::shared(), &ProximityPrivacyManager::isPrivacyLockedChanged, panel,
            &MoreActionsPanel::refreshObserved);
    popover->layout()->addWidget(panel);
    const QSize size = MoreActionsPanel::popoverSize(panel->fittingHeight());
    popover->setFixedSize(size);
    morePopover_ = popover;
    context_.setMorePopover(popover);

    // The chrome stays up while the popover is open.
    context_.revealChrome();

    const HUDDockPosition dock = context_.dockPosition();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    popover->move(MoreActionsPanel::popoverOrigin(anchorRect, size, dock, screen ? screen->availableGeometry() : QRect()));
    popover->show();
}

// MARK: hotkeys

void MirrorMoreMenu::perform(const HotkeyAction& action) {
    // No key stays down on the phone while the shortcut's action runs.
    context_.releaseKeys();
    const Targets& t = targets_;
    auto run = [](const std::function<void()>& target) {
        if (target) target();
    };
    // The phone's own screens and switches need its serial.
    auto onPhone = [this, &run](const std::function<void()>& target) {
        if (context_.deviceSerial()) run(target);
    };
    switch (action.kind) {
    case HotkeyAction::Kind::launchApp:
        if (context_.deviceSerial() && t.launchApp) t.launchApp(action.package, action.label, action.component);
        return;
    case HotkeyAction::Kind::openLauncher:
        onPhone(t.openLauncher);
        return;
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
        MirrorOverlayBar* bar = context_.quickBar();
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

QCoro::Task<void> MirrorMoreMenu::launchAppAsync(QString package, QString label, std::optional<QString> component) {
    const std::optional<QString> serial = context_.deviceSerial();
    if (!serial) co_return;
    QPointer<MirrorMoreMenu> self(this);
    InstalledApp app{package, label, std::nullopt, component};
    bool launched = false;
    try {
        co_await AppCatalog(context_.adb()).launch(app, *serial);
        launched = true;
    } catch (...) {
        // Told below; nothing is retried.
    }
    if (!self) co_return;
    context_.showToast(launched ? QStringLiteral("🚀 ") + label : QStringLiteral("Couldn't launch ") + label);
}

// MARK: panels

void MirrorMoreMenu::presentCustomizer() {
    context_.presentPanel(QStringLiteral("customize"), localized("Customize Quick Bar"), QSize(440, 520),
                         [](const std::function<void()>& close) { return new HUDShortcutPickerSheet(close); });
}

void MirrorMoreMenu::setAppLauncherMaker(AppLauncherMaker maker) {
    makeAppLauncher_ = std::move(maker);
    hasAppLauncher_.reset();
}

bool MirrorMoreMenu::hasAppLauncher() {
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

void MirrorMoreMenu::presentLauncher() {
    const std::optional<QString> serial = context_.deviceSerial();
    if (!serial) return;
    const QString name = context_.deviceName();
    const QString title = localized("Launch App");
    QWidget* held = context_.panelWindow(QStringLiteral("launcher"));
    if (held && held->isVisible()) {
        context_.presentPanel(QStringLiteral("launcher"), title, QSize(560, 480), Context::PanelContent());
        return;
    }
    QWidget* view = nullptr;
    try {
        view = makeAppLauncher_(*serial, name);
    } catch (...) {
        hasAppLauncher_ = false;
        context_.showToast(QStringLiteral("The app launcher is not available in this build"));
        return;
    }
    context_.presentPanel(QStringLiteral("launcher"), title, QSize(560, 480), view);
}
} // namespace veltrane
