/*
 * Owns the system tray icon and decides how the menu bar panel appears. When usesTray() holds (a
 * tray exists and the showMenuBarIcon preference is on), the panel is a popup anchored at the
 * icon; otherwise it is an ordinary window. The constructor wires up tray clicks, backend changes,
 * preference changes, tray availability and two notification names, then paints the icon once.
 * Nothing is placed or shown until start(), which sets started_, places the icon and schedules the
 * first-run check. refresh repaints the icon and tooltip each time the backend reports a change.
 */
#include "Veltrane/Gui/MenuBar/MenuBarIcon.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "Veltrane/Core/Common/AppPreferences.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/MenuBar/MenuBarBackend.h"
#include "Veltrane/Gui/MenuBar/MenuBarPanel.h"
#include "Veltrane/Gui/MenuBar/TrayHost.h"
#include "Veltrane/Gui/Common/AlertPresenter.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"

#include <QCursor>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace veltrane {

namespace {
// Category for the placement and tray-availability messages below.
Q_LOGGING_CATEGORY(lcMenuBar, "com.sarnolt.app.menubar")
}

MenuBarIcon::MenuBarIcon(MenuBarBackend& backend, MenuBarPanel& panel, QMenu* contextMenu, UserDefaults& defaults,
                         Clock& clock, TrayHost& trayHost, QObject* parent)
    : QObject(parent), backend_(backend), panel_(panel), defaults_(defaults), clock_(clock), trayHost_(trayHost) {
    tray_ = new QSystemTrayIcon(this);
    if (contextMenu) tray_->setContextMenu(contextMenu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right click is left to the context menu set above; any other activation toggles the
        // panel.
        if (reason == QSystemTrayIcon::Context) return;
        if (panel_.isVisible()) panel_.hide();
        else showPanel();
    });
    connect(&backend_, &MenuBarBackend::changed, this, &MenuBarIcon::refresh);
    connect(&defaults_, &UserDefaults::valueChanged, this, [this](const QString& key) {
        // Changes that arrive before start() are ignored, because start() applies the current
        // value itself.
        if (key == AppPreferences::showMenuBarIcon.key && started_) applyVisibilitySetting();
    });
    connect(&trayHost_, &TrayHost::availabilityChanged, this, [this](bool available) {
        qCInfo(lcMenuBar) << (available ? "the desktop's tray is back" : "the desktop's tray went away");
        // Nobody asked for the panel here: it must not take the keys from
        // the window a person is typing in.
        if (started_) placeIcon(false);
    });
    NotificationCenter::shared().observe(QStringLiteral("VLTOpenSetupWizard"), this, [this](QObject*, const QVariantMap&) {
        // showReProvisionAlert posts this same name when "Set Up Again" is chosen, so both routes
        // end in the backend's setup window.
        backend_.openWindow(WindowKind::setup);
    });
    NotificationCenter::shared().observe(QStringLiteral("ProvisionGuard.needsReProvision"), this,
                                         [this](QObject*, const QVariantMap& info) {
                                             std::optional<QString> serial;
                                             const QVariant object = info.value(QStringLiteral("serial"));
                                             // Only a string "serial" entry is passed on; a
                                             // missing entry or one of another type gives
                                             // std::nullopt.
                                             if (object.typeId() == QMetaType::QString) serial = object.toString();
                                             showReProvisionAlert(serial);
                                         });
    // Paints once so the icon and tooltip exist before the backend's first change.
    refresh();
}

MenuBarIcon::~MenuBarIcon() = default;

bool MenuBarIcon::usesTray() const {
    return trayHost_.isAvailable() && defaults_.value(AppPreferences::showMenuBarIcon);
}

void MenuBarIcon::start() {
    // A second call would schedule a second first-run check, so it returns early.
    if (started_) return;
    started_ = true;
    applyVisibilitySetting();
    clock_.singleShot(firstRunDelay, this, [this] {
        const bool completed = defaults_.value(AppPreferences::setupCompleted);
        // The check runs firstRunDelay (2.5 s) after start, reading setupCompleted and whether any
        // paired device is stored. firstRunChecked is emitted whether or not the setup window was
        // opened.
        const bool prompted = MenuBarModel::needsFirstRunPrompt(completed, !PairedDeviceStore::all(defaults_).isEmpty());
        if (prompted) backend_.openWindow(WindowKind::setup);
        emit firstRunChecked(prompted);
    });
}

void MenuBarIcon::applyVisibilitySetting() {
    // A visibility change through this path counts as asked for, so a panel window shown here may
    // take the keyboard.
    placeIcon(true);
}

void MenuBarIcon::placeIcon(bool byPerson) {
    if (usesTray()) {
        tray_->show();
        // The icon takes over again: the window that stood in for it goes.
        if (panel_.isVisible() && !panel_.isPopup()) panel_.hide();
        return;
    }
    tray_->hide();
    if (!defaults_.value(AppPreferences::showMenuBarIcon))
        qCInfo(lcMenuBar) << "the tray icon is switched off; the panel is shown as a window";
    else qCInfo(lcMenuBar) << "no system tray on this desktop (on GNOME it needs the AppIndicator extension);"
                              " the panel is shown as a window";
    // Before start() the icon may be hidden, but no window appears in its place.
    if (started_) showPanel(byPerson);
}

void MenuBarIcon::reopen() {
    // With a tray there is nothing to do: the icon is the way back to the panel.
    if (!usesTray()) showPanel();
}

void MenuBarIcon::showPanel(bool activate) {
    if (usesTray()) {
        // popUp falls back to the cursor position when the tray reports no valid geometry.
        panel_.popUp(tray_->geometry(), QCursor::pos());
        return;
    }
    panel_.showAsWindow(activate);
}

void MenuBarIcon::refresh() {
    const auto battery = backend_.primaryBattery();
    // The icon is repainted in full on every backend change, at every size.
    tray_->setIcon(drawIcon(backend_.connectionStatus().symbol(), battery));
    tray_->setToolTip(MenuBarModel::tooltip(battery));
}

QIcon MenuBarIcon::drawIcon(const QString& statusSymbol, const std::optional<PhoneBatteryMonitor::BatteryInfo>& battery) {
    QIcon icon;
    // Each size is painted separately, so the tray can pick a pixmap drawn for its own size rather
    // than a scaled one.
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // With a badge the status symbol shrinks to three quarters (32 px becomes 24 px), leaving
        // the lower-right corner for the battery.
        const int symbolSize = battery ? size * 3 / 4 : size;
        painter.drawPixmap(0, 0, SymbolIcon::icon(statusSymbol).pixmap(symbolSize, symbolSize));
        if (battery) {
            // A small battery in the lower right corner, filled to the level.
            const qreal w = size * 0.55, h = size * 0.30;
            // At size 32: w = 17.6 and h = 9.6, so the body starts at (13.4, 21.4) and is 15.68
            // wide. That leaves room on the right for the terminal nub drawn below.
            const QRectF body(size - w - 1, size - h - 1, w - size * 0.06, h);
            // Charging wins over a low level. Levels 0–20 take the second colour and 21 or more
            // the third.
            const QColor colour = battery->isCharging ? QColor(0x34, 0xc7, 0x59)
                                  : battery->level < 21 ? QColor(0xff, 0x3b, 0x30)
                                                        : QColor(0x40, 0x40, 0x40);
            painter.setPen(QPen(QColor(0x20, 0x20, 0x20), std::max(1.0, size / 24.0)));
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(body, 1.5, 1.5);
            // The nub sits just right of the body, 40% of its height, starting 30% down, so it is
            // centred vertically.
            painter.fillRect(QRectF(body.right() + 0.5, body.top() + h * 0.3, size * 0.05, h * 0.4), QColor(0x20, 0x20, 0x20));
            const qreal inset = std::max(1.5, size / 16.0);
            QRectF fill = body.adjusted(inset, inset, -inset, -inset);
            // The level is clamped to 0–100 so an out-of-range reading cannot fill past the body;
            // 50 fills half the inner width.
            fill.setWidth(fill.width() * std::clamp(battery->level, 0, 100) / 100.0);
            painter.fillRect(fill, colour);
        }
        // The painter must be ended before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void MenuBarIcon::showReProvisionAlert(const std::optional<QString>& serial) {
    auto* alert = new QMessageBox(QMessageBox::Warning, L10n(QStringLiteral("Phone Setup Needs Refreshing")),
                                  L10n(QStringLiteral("Phone Setup Needs Refreshing")));
    alert->setInformativeText(MenuBarModel::reProvisionText(serial));
    QPushButton* again = alert->addButton(L10n(QStringLiteral("Set Up Again")), QMessageBox::AcceptRole);
    alert->addButton(L10n(QStringLiteral("Later")), QMessageBox::RejectRole);
    alert->setDefaultButton(again);
    alert->setObjectName(QStringLiteral("reProvisionAlert"));
    // The QPointers let the callback notice a box or button deleted before it runs; in that case
    // nothing is posted.
    QPointer<QPushButton> first(again);
    QPointer<QMessageBox> box(alert);
    AlertPresenter::present(alert, [box, first](int) {
        // Only "Set Up Again" posts the name; "Later" or closing the box does nothing.
        if (box && first && box->clickedButton() == first)
            NotificationCenter::shared().post(QStringLiteral("VLTOpenSetupWizard"));
    });
}

} // namespace veltrane
