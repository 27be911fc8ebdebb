/*
 * Shows and toggles the More popover for a mirror window and runs window commands and hotkey
 * actions through a table of command targets. The constructor registers showMoreMenu in that
 * table; showMoreMenu builds a MorePopover holding a MoreActionsPanel whose actions copy the table
 * at open time and close the popover before acting. perform looks up a command's target and runs a
 * copy of it; the hotkey overload first releases held keys and skips phone commands when there is
 * no serial. App launches go through the context's ADB client and the launcher through the window
 * registry, with results told by toast.
 */
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"

#include "ADBKit/ADBClient.h"
#include "FusionEngine/AppCatalog.h"
#include "SharedModels/DetachedTask.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Shortcuts/HUDShortcutCustomizerView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <stdexcept>

namespace veltrane {

namespace {

QString localized(const char* key) { return L10n(QString::fromUtf8(key)); }

// The popover: a popup window round the panel that closes on a click outside
// it. A click on the button that opened it only closes it (the press is not
// handed on, so the button does not open it again).
class MorePopover : public QFrame {
public:
    // As a Qt::Popup it closes on a click outside; WA_DeleteOnClose makes every close also delete
    // it.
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
        // Closes when the watched parent window hides or closes.
        if (watched == parentWidget() && (event->type() == QEvent::Hide || event->type() == QEvent::Close))
            close();
        return QFrame::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A press outside the popover that lands on the anchor sets WA_NoMouseReplay, so Qt does
        // not replay it to the button after the popup closes.
        if (!rect().contains(event->position().toPoint()) && anchor_) {
            const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
            if (anchor.contains(event->globalPosition().toPoint())) setAttribute(Qt::WA_NoMouseReplay);
        }
        QFrame::mousePressEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        // exchange empties the callback before calling it, so it runs at most once even if the
        // popover hides again.
        if (onClosed_) std::exchange(onClosed_, {})();
    }

private:
    QPointer<QWidget> anchor_;
    std::function<void()> onClosed_;
};

// A command's target in a table; none when unset.
const std::function<void()>* targetOf(const std::map<WindowCommand, std::function<void()>>& targets,
                                      WindowCommand command) {
    const auto target = targets.find(command);
    // Null both for a missing command and for an entry holding an empty function.
    return target != targets.end() && target->second ? &target->second : nullptr;
}

} // namespace

MirrorMoreMenu::MirrorMoreMenu(Context& context, QObject* parent) : QObject(parent), context_(context) {
    // By the Quick Bar's More button, whether it or a hotkey asks.
    QPointer<MirrorMoreMenu> self(this);
    targets_.commands[WindowCommand::showMoreMenu] = [self] {
        if (!self) return;
        MirrorOverlayBar* bar = self->context_.quickBar();
        if (QWidget* anchor = bar ? static_cast<QWidget*>(bar->moreButton()) : nullptr) self->showMoreMenu(anchor);
    };
}

// MARK: the popover

QWidget* MirrorMoreMenu::morePopover() const { return morePopover_; }

MoreActionsPanel* MirrorMoreMenu::morePanel() const {
    // Found as a child of the popover; none while no popover exists.
    return morePopover_ ? morePopover_->findChild<MoreActionsPanel*>() : nullptr;
}

void MirrorMoreMenu::showMoreMenu(QWidget* anchor) {
    // The More button toggles the popover.
    if (morePopover_ && morePopover_->isVisible()) {
        morePopover_->close();
        return;
    }
    // A hidden old popover is scheduled for deletion before a new one replaces it; a null anchor
    // stops after that.
    if (morePopover_) morePopover_->deleteLater();
    if (!anchor) return;
    // Parented to the window so it closes with it; the context supplies the callback run when it
    // hides.
    auto* popover = new MorePopover(anchor, &context_.window(), context_.morePopoverClosed());
    QPointer<QWidget> weakPopover(popover);
    // The panel's commands are the targets the window has as the popover
    // opens (but the app launcher in a build without one). Every action
    // closes the popover first, then acts while the window lives.
    const bool launcher = hasAppLauncher();
    MoreActionsPanel::Actions actions;
    // Both closures capture copies of the table as it stands now, so later changes to the targets
    // do not reach an open panel.
    actions.canPerform = [targets = targets_.commands, launcher](WindowCommand command) {
        return targetOf(targets, command) && (launcher || command != WindowCommand::openLauncher);
    };
    actions.perform = [weakPopover, targets = targets_.commands](WindowCommand command) {
        const std::function<void()>* target = targetOf(targets, command);
        if (!target) return;
        if (weakPopover) weakPopover->close();
        (*target)();
    };
    // The frame-rate choice is offered only when a changeFps target is set.
    if (const auto changeFps = targets_.changeFps) {
        actions.changeFps = [weakPopover, changeFps](int fps) {
            if (weakPopover) weakPopover->close();
            changeFps(fps);
        };
    }

    MoreActionsPanel::Observed observed;
    observed.keymapper = &context_.keymapStore();
    ProximityPrivacyManager& lock = context_.privacyLock();
    // The lock is captured by reference; the connection below refreshes the panel when the lock
    // changes and ends when the panel is destroyed.
    observed.isPrivacyLocked = [&lock] { return lock.isPrivacyLocked(); };
    observed.isAnyPhoneRinging = ringing_;
    auto* panel = new MoreActionsPanel(context_.panelState(), std::move(actions), std::move(observed), popover);
    connect(&lock, &ProximityPrivacyManager::isPrivacyLockedChanged, panel,
            &MoreActionsPanel::refreshObserved);
    popover->layout()->addWidget(panel);
    // The popover's fixed size follows the panel's fitting height.
    const QSize size = MoreActionsPanel::popoverSize(panel->fittingHeight());
    popover->setFixedSize(size);
    morePopover_ = popover;
    context_.setMorePopover(popover);

    // The chrome stays up while the popover is open.
    context_.revealChrome();

    // The origin comes from the anchor's global rectangle, the dock position and the screen's
    // available area; without any screen an empty rectangle is passed.
    const HUDDockPosition dock = context_.dockPosition();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    popover->move(MoreActionsPanel::popoverOrigin(anchorRect, size, dock, screen ? screen->availableGeometry() : QRect()));
    popover->show();
}

// MARK: hotkeys

void MirrorMoreMenu::refreshObserved() {
    if (MoreActionsPanel* panel = morePanel()) panel->refreshObserved();
}

// True only when the command has a non-empty target.
bool MirrorMoreMenu::canPerform(WindowCommand command) const { return targetOf(targets_.commands, command); }

bool MirrorMoreMenu::perform(WindowCommand command) {
    const std::function<void()>* target = targetOf(targets_.commands, command);
    if (!target) return false;
    // A copy: the target may replace the table's entry while it runs.
    const std::function<void()> run = *target;
    run();
    return true;
}

void MirrorMoreMenu::perform(const HotkeyAction& action) {
    // No key stays down on the phone while the shortcut's action runs.
    context_.releaseKeys();
    // The phone's own screens, switches and launches need its serial.
    const bool named = context_.deviceSerial().has_value();
    switch (action.kind) {
    case HotkeyAction::Kind::launchApp:
        if (named && targets_.launchApp) targets_.launchApp(action.package, action.label, action.component);
        return;
    case HotkeyAction::Kind::openLauncher:
        if (named) perform(WindowCommand::openLauncher);
        return;
    case HotkeyAction::Kind::builtin:
        break;
    }
    // Built-in hotkeys map to a window command and run through the same table as the panel.
    const WindowCommand command = BuiltinHotkeys::command(action.hotkey);
    switch (command) {
    case WindowCommand::toggleFoldDisplay:
    case WindowCommand::expandNotifications:
    case WindowCommand::expandSettings:
    case WindowCommand::openDesktop:
    case WindowCommand::openCamera:
        if (!named) return;
        break;
    default: break;
    }
    perform(command);
}

// Without a serial nothing is launched and no toast is shown.
QCoro::Task<void> MirrorMoreMenu::launchAppAsync(QString package, QString label, std::optional<QString> component) {
    const std::optional<QString> serial = context_.deviceSerial();
    if (!serial) co_return;
    QPointer<MirrorMoreMenu> self(this);
    InstalledApp app{package, label, std::nullopt, component};
    bool launched = false;
    try {
        // Any failure of the launch is caught and only reported by the toast below.
        co_await AppCatalog(context_.adb()).launch(app, *serial);
        launched = true;
    } catch (...) {
        // Told below; nothing is retried.
    }
    // The menu may be gone after the await; the QPointer check stops the toast then.
    if (!self) co_return;
    context_.showToast(launched ? QStringLiteral("🚀 ") + label : localized("Couldn't launch %1").arg(label));
}

// MARK: panels

void MirrorMoreMenu::presentCustomizer() {
    // The customizer sheet is made only when the panel is built, and gets the panel's close
    // function.
    context_.presentPanel(QStringLiteral("customize"), localized("Customize Quick Bar"), QSize(440, 520),
                         [](const std::function<void()>& close) { return new HUDShortcutPickerSheet(close); });
}

// A new registry clears the failure flag, so the launcher is tried again.
void MirrorMoreMenu::setWindowRegistry(WindowRegistry* registry) {
    registry_ = registry;
    launcherFailed_ = false;
}

bool MirrorMoreMenu::hasAppLauncher() const {
    // False after a failed creation, without a registry, or when the registry has no launcher
    // kind.
    return !launcherFailed_ && registry_ && registry_->has(WindowKind::appLauncher);
}

void MirrorMoreMenu::presentLauncher() {
    const std::optional<QString> serial = context_.deviceSerial();
    if (!serial) return;
    const QString name = context_.deviceName();
    const QString title = localized("Launch App");
    QWidget* held = context_.panelWindow(QStringLiteral("launcher"));
    // A visible launcher is presented again with empty content instead of making another window.
    if (held && held->isVisible()) {
        context_.presentPanel(QStringLiteral("launcher"), title, QSize(560, 480), Context::PanelContent());
        return;
    }
    QWidget* view = nullptr;
    try {
        // A missing registry is handled like a failed creation: the flag is set and the toast
        // shown.
        if (!registry_) throw std::runtime_error("no window registry");
        const std::shared_ptr<WindowHandle> launcher =
            registry_->make(WindowRequest{.kind = WindowKind::appLauncher, .phone = *serial, .title = name});
        // A null handle gives a null view, which is still presented.
        view = launcher ? launcher->window() : nullptr;
    } catch (...) {
        launcherFailed_ = true;
        context_.showToast(localized("The app launcher is not available in this build"));
        return;
    }
    context_.presentPanel(QStringLiteral("launcher"), title, QSize(560, 480), view);
}
} // namespace veltrane
