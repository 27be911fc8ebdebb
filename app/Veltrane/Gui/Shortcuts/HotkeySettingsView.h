#pragma once

#include "FusionEngine/InstalledApp.h"
#include "SharedModels/Device.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltrane {

class DeviceMonitor;

// Makes the app launcher in pick mode for one phone: `onClose` closes the
// picker without a choice, `pick` hands over the chosen app.
using AppPickerFactory =
    std::function<QWidget*(const QString& serial, const QString& deviceName, std::function<void()> onClose,
                            std::function<void(const InstalledApp&)> pick)>;

// The Hotkeys page of the Settings window: a recorder row for every built-in
// action, the launcher and each app hotkey, "Add App Hotkey…" (the app
// launcher in pick mode, then AppHotkeyAssignSheet) and "Reset to Defaults".
// It keeps no bindings: it rebuilds from HotkeyStore on every store change.
class HotkeySettingsView : public QWidget {
    Q_OBJECT
public:
    // The picker comes from the phone-apps part of the program; until one is
    // installed, "Add App Hotkey…" is off and says why.
    static void setAppPickerFactory(AppPickerFactory factory);

    explicit HotkeySettingsView(DeviceMonitor* monitor, QWidget* parent = nullptr);
    // Over a fixed device list, for views without a monitor.
    explicit HotkeySettingsView(std::function<QList<Device>()> devices, QWidget* parent = nullptr);

    // The first online phone of the monitor's list.
    std::optional<Device> device() const;
    // Opens the app-hotkey sheet for the app (what a pick does 0.35 s later).
    void assignHotkey(const InstalledApp& app);
    QDialog* appHotkeySheet() const { return sheet_; }
    QWidget* picker() const { return picker_; }

private:
    void build();
    void refreshAppRows();
    void refreshDevice();
    void openPicker();

    std::function<QList<Device>()> devices_;
    QVBoxLayout* appRows_ = nullptr;
    QList<QWidget*> appRowWidgets_;
    QPushButton* addButton_ = nullptr;
    QLabel* noPhoneCaption_ = nullptr;
    QPointer<QDialog> sheet_;
    QPointer<QWidget> picker_;
};

// The small window-modal sheet that records the launch hotkey of one app; it
// starts recording at once and closes when a combination is stored or
// cleared, or on Cancel.
class AppHotkeyAssignSheet : public QDialog {
    Q_OBJECT
public:
    AppHotkeyAssignSheet(InstalledApp app, std::function<void()> onDone, QWidget* parent = nullptr);

    const InstalledApp& app() const { return app_; }

    // Cancel and Escape (when the recorder does not take it).
    void reject() override;

private:
    InstalledApp app_;
    std::function<void()> onDone_;
};

} // namespace veltrane
