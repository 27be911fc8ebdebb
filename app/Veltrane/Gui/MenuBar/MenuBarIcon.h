#pragma once

#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace veltrane {

class Clock;
class MenuBarBackend;
class MenuBarPanel;
class TrayHost;
class UserDefaults;

// The tray icon: the connection status symbol with the battery drawn in as a
// badge (a tray shows no text), the tooltip with the percentage, the panel
// on a click and the command menu on a right click. It also carries the
// first-run prompt, the answer to "VLTOpenSetupWizard" and the setup-refresh
// alert. Without a tray, or with the icon switched off, the panel is an
// ordinary window instead; a tray that goes or comes back while the program
// runs swaps the two.
class MenuBarIcon : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds firstRunDelay{2500};

    MenuBarIcon(MenuBarBackend& backend, MenuBarPanel& panel, QMenu* contextMenu, UserDefaults& defaults, Clock& clock,
                TrayHost& trayHost, QObject* parent = nullptr);
    ~MenuBarIcon() override;

    // Shows the icon (or the panel window) and schedules the first-run check.
    void start();
    // Follows AppPreferences::showMenuBarIcon: shows or hides the icon.
    void applyVisibilitySetting();
    // Whether the panel is a popup under the icon (false: a plain window).
    bool usesTray() const;
    // A reopen with no visible window: the panel window when there is no tray.
    void reopen();

    // The tray picture: the status symbol with, when known, a battery badge.
    static QIcon drawIcon(const QString& statusSymbol, const std::optional<PhoneBatteryMonitor::BatteryInfo>& battery);
    QSystemTrayIcon* trayIcon() const { return tray_; }

signals:
    void firstRunChecked(bool prompted);

private:
    void refresh();
    // The icon where there is a tray for it and it is wanted, else the panel
    // window; `byPerson`: the panel window may take the keyboard.
    void placeIcon(bool byPerson);
    void showPanel(bool activate = true);
    void showReProvisionAlert(const std::optional<QString>& serial);

    MenuBarBackend& backend_;
    MenuBarPanel& panel_;
    UserDefaults& defaults_;
    Clock& clock_;
    TrayHost& trayHost_;
    QSystemTrayIcon* tray_ = nullptr;
    bool started_ = false;
};

} // namespace veltrane
