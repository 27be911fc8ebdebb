#pragma once

#include "FusionEngine/InstalledApp.h"
#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace veltrane {

class AppCatalog;
class AppListCache;
struct KeyEvent;

// The state behind one shown app launcher: the phone's launchable apps (from
// the per-phone cache at once, then fresh from the phone), the search, the
// keyboard selection, the launches on the phone or into a window of their
// own, the tile whose hotkey popover is open and the launcher's key handling.
// In pick mode (a `pick` callback given) every choice only hands the app to
// that callback. Every change is announced by `changed`. Main thread only.
class AppLauncherModel : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // A fresh catalog over the program's adb client, for each listing and launch.
        std::function<AppCatalog()> catalog;
        AppListCache* cache = nullptr;
        // The phone of that serial in the last device list, when it is online.
        std::function<std::optional<Device>(const QString& serial)> onlineDevice;
        // The session coordinator's pop-out of an app into a window of its own.
        std::function<QCoro::Task<void>(Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                        bool desktopStyle)>
            launchFusionApp;
    };

    // What Return and a plain click do.
    enum LaunchTarget { openOnPhone = 0, popUpWindow = 1 };

    AppLauncherModel(Environment environment, QString serial, QString deviceName, std::function<void()> onClose,
                     std::function<void(const InstalledApp&)> pick, QObject* parent = nullptr);
    ~AppLauncherModel() override;

    const QString& serial() const { return serial_; }
    const QString& deviceName() const { return deviceName_; }
    bool isPickMode() const { return static_cast<bool>(pick_); }
    bool hasOnClose() const { return static_cast<bool>(onClose_); }

    const QList<InstalledApp>& apps() const { return apps_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    const QString& search() const { return search_; }
    void setSearch(const QString& search);
    const std::optional<QString>& selectedID() const { return selectedID_; }
    void setSelectedID(const std::optional<QString>& id);
    const std::optional<QString>& launching() const { return launching_; }
    const std::optional<QString>& launchError() const { return launchError_; }
    int launchTarget() const { return launchTarget_; }
    void setLaunchTarget(int target);
    const std::optional<QString>& hotkeyTargetID() const { return hotkeyTargetID_; }
    void setHotkeyTargetID(const std::optional<QString>& id);
    int columns() const { return columns_; }
    void setColumns(int columns) { columns_ = columns; }

    // The apps matching the search, in the order of apps(); made on every read.
    QList<InstalledApp> filtered() const;
    std::optional<InstalledApp> selectedApp() const;

    // Shows the cached list at once, then asks the phone again.
    QCoro::Task<void> load();
    // Opens the app on the phone (or hands it over in pick mode).
    void launch(const InstalledApp& app);
    // Pops the app out into a window of its own (or hands it over in pick mode).
    void launchInWindow(const InstalledApp& app, bool desktopStyle);
    // Moves the keyboard selection within filtered(), stopping at either end.
    void move(int dx, int dy);
    // The launcher's keys; true when the key was used. `composing`: an input
    // method is composing text in the focused field.
    bool handle(const KeyEvent& event, bool composing);

    void close();

signals:
    void changed();
    // The selection moved to an app (for scrolling it into view).
    void selectionMoved(const QString& packageName);
    // A hotkey popover closed: the launcher's window takes the keys again.
    void hotkeyPopoverClosed();

private:
    void selectFirstFiltered();
    void setLaunching(const std::optional<QString>& id);
    void setLaunchError(const std::optional<QString>& text);
    QCoro::Task<void> launchOnPhone(InstalledApp app);

    Environment env_;
    QString serial_;
    QString deviceName_;
    std::function<void()> onClose_;
    std::function<void(const InstalledApp&)> pick_;

    QList<InstalledApp> apps_;
    bool loading_ = true;
    std::optional<QString> loadError_;
    QString search_;
    std::optional<QString> selectedID_;
    std::optional<QString> launching_;
    std::optional<QString> launchError_;
    int launchTarget_ = openOnPhone;
    std::optional<QString> hotkeyTargetID_;
    int columns_ = 4;
};

} // namespace veltrane
