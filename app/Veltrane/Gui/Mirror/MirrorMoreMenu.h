#pragma once

#include "Veltrane/Core/Common/WindowCommand.h"
#include "Veltrane/Core/Mirror/MirrorControlContext.h"
#include "Veltrane/Gui/Mirror/MoreActionsPanel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <map>
#include <optional>

class QWidget;

namespace veltrane {

class GameKeymapStore;
class ProximityPrivacyManager;
struct HotkeyAction;
class MirrorOverlayBar;
class WindowRegistry;

// A mirror window's More popover, its hotkeys and its panels (the Quick Bar
// customiser and the app launcher).
class MirrorMoreMenu : public QObject {
    Q_OBJECT
public:
    class Context : public MirrorControlContext {
    public:
        using PanelContent = std::function<QWidget*(const std::function<void()>& close)>;
        // The window the popover belongs to.
        virtual QWidget& window() = 0;
        // The window's states the panel shows.
        virtual MoreActionsPanel::State panelState() const = 0;
        // The popover shown (or none): while it is shown the chrome stays.
        virtual void setMorePopover(QWidget* popover) = 0;
        // What runs once the popover has closed. It may run while the window
        // is being torn down, so it holds nothing of this context.
        virtual std::function<void()> morePopoverClosed() = 0;
        virtual void revealChrome() = 0;
        virtual HUDDockPosition dockPosition() const = 0;
        virtual void presentPanel(const QString& id, const QString& title, QSize size, QWidget* content) = 0;
        virtual void presentPanel(const QString& id, const QString& title, QSize size, const PanelContent& content) = 0;
        virtual QWidget* panelWindow(const QString& id) const = 0;
        // The session's name for the phone, else the window's.
        virtual QString deviceName() const = 0;
        // No key stays down on the phone while a shortcut's action runs.
        virtual void releaseKeys() = 0;
        virtual MirrorOverlayBar* quickBar() const = 0;
        virtual GameKeymapStore& keymapStore() = 0;
        virtual ProximityPrivacyManager& privacyLock() = 0;
    };

    // The window's commands, which the menus, the Quick Bar, the More
    // panel's tiles and the hotkeys reach, each made from one of the
    // window's or its controls' methods; and the two actions that take
    // arguments. An unset one leaves its button and tile disabled and its
    // hotkey and menu command doing nothing.
    struct Targets {
        std::map<WindowCommand, std::function<void()>> commands;
        std::function<void(int fps)> changeFps;
        std::function<void(QString package, QString label, std::optional<QString> component)> launchApp;
    };

    explicit MirrorMoreMenu(Context& context, QObject* parent = nullptr);

    Targets& targets() { return targets_; }
    // Opens the More popover at the anchor, or closes it when it is open.
    void showMoreMenu(QWidget* anchor);
    QWidget* morePopover() const;
    MoreActionsPanel* morePanel() const;
    bool canPerform(WindowCommand command) const;
    // Runs the command's target; false when there is none.
    bool perform(WindowCommand command);
    // Carries out a window hotkey, the virtual keyboard's keys released first.
    void perform(const HotkeyAction& action);
    QCoro::Task<void> launchAppAsync(QString package, QString label, std::optional<QString> component);
    // The Quick Bar customiser and the app launcher in the window's panels.
    void presentCustomizer();
    void presentLauncher();
    // Where the app launcher's view comes from; without a registry, or one
    // with no launcher, the launcher is not in this build.
    void setWindowRegistry(WindowRegistry* registry);
    bool hasAppLauncher() const;
    // Whether the window's phone rings (the ring tile shows it); none: never.
    void setRinging(std::function<bool()> ringing) { ringing_ = std::move(ringing); }
    // The open panel's tiles look again at the ringing state.
    void refreshObserved();

private:
    Context& context_;
    Targets targets_;
    QPointer<QWidget> morePopover_;
    std::function<bool()> ringing_;
    WindowRegistry* registry_ = nullptr;
    // The launcher failed to be made: it is off from then on.
    bool launcherFailed_ = false;
};

} // namespace veltrane
