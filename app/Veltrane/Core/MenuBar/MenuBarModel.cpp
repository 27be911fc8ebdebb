/*
 * Turns the backend's devices, status and battery into the panel's texts, symbols and visibility
 * flags. Each MenuBarModel function is a pure static mapping from its arguments, and the texts go
 * through QCoreApplication::translate under the MenuBarPanel and MenuBarIcon contexts.
 */
#include "Veltrane/Core/MenuBar/MenuBarBackend.h"

#include <QCoreApplication>

namespace veltrane {

// Defined out of line so the abstract backend's destructor is emitted in this one file.
MenuBarBackend::~MenuBarBackend() = default;

QString MenuBarModel::countLine(int online) {
    // Zero gets its own sentence with no count in it.
    if (online == 0) return QCoreApplication::translate("MenuBarPanel", "No phone connected");
    // One key per number form: languages differ in how they count.
    return (online == 1 ? QCoreApplication::translate("MenuBarPanel", "%1 device online")
                        : QCoreApplication::translate("MenuBarPanel", "%1 devices online"))
        .arg(online);
}

// Keeps the input order and drops every device whose state is not online.
QList<Device> MenuBarModel::onlineDevices(const QList<Device>& devices) {
    QList<Device> online;
    for (const Device& device : devices)
        if (device.state == Device::State::online) online.append(device);
    return online;
}

QString MenuBarModel::tooltip(const std::optional<PhoneBatteryMonitor::BatteryInfo>& battery) {
    const QString title = QCoreApplication::translate("MenuBarIcon", "Lumrick Mirror \u2014 Android Desktop & Continuity");
    if (!battery) return title;
    // With a level of 57 the tooltip is the title, a line break, then "57%"; the percent format is
    // its own translation key.
    return title + QLatin1Char('\n') + QCoreApplication::translate("MenuBarIcon", "%1%").arg(battery->level);
}

bool MenuBarModel::showsStatusRow(const ConnectionStatus& status) {
    return status.kind != ConnectionStatus::Kind::connected && status.kind != ConnectionStatus::Kind::idle;
}

bool MenuBarModel::statusRowHasButtons(const ConnectionStatus& status) {
    return status.kind == ConnectionStatus::Kind::needsCable || status.kind == ConnectionStatus::Kind::adbProblem;
}

bool MenuBarModel::needsFirstRunPrompt(bool setupCompleted, bool anyPaired) { return !setupCompleted && !anyPaired; }

QString MenuBarModel::makerLine(const Device& device) {
    // The maker and the SDK level come with the phone's answer; what is not
    // yet known is left out, never shown as 0.
    QStringList parts;
    // An unknown maker with SDK 34 gives "SDK 34", a known maker with SDK 0 gives the maker alone,
    // and neither gives an empty string.
    if (!device.manufacturer.isEmpty()) parts << device.manufacturer;
    if (device.androidSDK > 0) parts << QStringLiteral("SDK ") + QString::number(device.androidSDK);
    return parts.join(QStringLiteral(" \u00b7 "));
}

// The model name when the phone reported one, else the device id.
QString MenuBarModel::deviceName(const Device& device) { return device.model.isEmpty() ? device.id : device.model; }

MenuBarModel::BatteryTint MenuBarModel::batteryTint(const PhoneBatteryMonitor::BatteryInfo& battery) {
    // Charging is checked first, so a charging phone at 10 % is green; otherwise 20 gives red and
    // 21 gives primary.
    if (battery.isCharging) return BatteryTint::green;
    if (battery.level < 21) return BatteryTint::red;
    return BatteryTint::primary;
}

QString MenuBarModel::transportSymbol(const Device& device) {
    // Every transport other than Wi-Fi, USB included, shows the cable.
    return device.transport == Device::Transport::wifi ? QStringLiteral("wifi") : QStringLiteral("cable.connector");
}

bool MenuBarModel::wifiButtonSwitchesToWireless(const Device& device) {
    return device.transport == Device::Transport::usb;
}

QString MenuBarModel::reProvisionText(const std::optional<QString>& serial) {
    // Without a serial the sentence names "your phone" in its place, translated in the same
    // context.
    return QCoreApplication::translate("MenuBarIcon",
                                       "Lumrick Mirror lost its background permission on %1 \u2014 this usually happens "
                                       "after a factory reset or Android update.\n\nRe-running the setup wizard takes "
                                       "about 30 seconds and restores automatic Wi-Fi reconnection and notification access.")
        .arg(serial.value_or(QCoreApplication::translate("MenuBarIcon", "your phone")));
}

} // namespace veltrane
