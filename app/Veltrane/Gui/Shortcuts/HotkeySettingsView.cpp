/*
 * Builds the hotkey settings page as a scroll area. It holds a fixed row per built-in hotkey, a
 * launcher section with the open-launcher row and one row per stored launch-app binding, and a
 * footer with a reset button. Each row is a title plus a HotkeyRecorder, and each recorder keeps
 * itself in step with HotkeyStore. The view itself rebuilds only the launch-app rows when the
 * store posts its change notification. Adding an app goes openPicker → picker widget from the
 * shared factory → assignHotkey after a short delay → AppHotkeyAssignSheet, whose auto-starting
 * recorder stores the new binding; the store notification then adds its row here.
 */
#include "Veltrane/Gui/Shortcuts/HotkeySettingsView.h"
#include "Veltrane/Gui/Common/ScrollWheelGuard.h"

#include "DeviceDiscovery/DeviceMonitor.h"
#include "Veltrane/Gui/Shortcuts/HotkeyRecorder.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// One factory shared by every view in the process. While it is empty the add button stays disabled
// with an explanatory tooltip; refreshDevice reads it only at build and on device changes.
AppPickerFactory& pickerFactory() {
    static AppPickerFactory factory;
    return factory;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    return label;
}

QString rowTitle(const HotkeyAction& action) {
    switch (action.kind) {
    case HotkeyAction::Kind::builtin: return BuiltinHotkeys::title(action.hotkey);
    case HotkeyAction::Kind::launchApp: return L10n(QStringLiteral("Launch")) + QLatin1Char(' ') + action.label;
    case HotkeyAction::Kind::openLauncher: return L10n(QStringLiteral("Apps…"));
    }
    // Reached only for a kind value outside the three handled cases.
    return {};
}

// One line: the action's title, space, and its recorder.
QWidget* makeRow(const HotkeyAction& action, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("hotkeyRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto* title = new QLabel(rowTitle(action), row);
    title->setObjectName(QStringLiteral("title"));
    auto* recorder = new HotkeyRecorder(action, false, {}, row);
    // Level with the recorder's button; a rejection text may grow below it.
    title->setMinimumHeight(recorder->findChild<QWidget*>(QStringLiteral("recordButton"))->sizeHint().height());
    line->addWidget(title, 0, Qt::AlignTop);
    line->addStretch(1);
    line->addWidget(recorder, 0, Qt::AlignTop);
    return row;
}

QList<HotkeyAction> appBindings() {
    // Seeds the store if needed before reading it, then keeps only launchApp bindings, in stored
    // order.
    HotkeyStore::seedIfNeeded();
    QList<HotkeyAction> apps;
    for (const HotkeyBinding& binding : HotkeyStore::loadStored())
        if (binding.action.kind == HotkeyAction::Kind::launchApp) apps << binding.action;
    return apps;
}

} // namespace

void HotkeySettingsView::setAppPickerFactory(AppPickerFactory factory) { pickerFactory() = std::move(factory); }

HotkeySettingsView::HotkeySettingsView(DeviceMonitor* monitor, QWidget* parent)
    : HotkeySettingsView(
          [monitor = QPointer<DeviceMonitor>(monitor)] { return monitor ? monitor->devices() : QList<Device>(); },
          parent) {
    // Device changes only touch the add button and caption; app rows follow the store notification
    // instead.
    if (monitor) connect(monitor, &DeviceMonitor::devicesChanged, this, [this] { refreshDevice(); });
}

HotkeySettingsView::HotkeySettingsView(std::function<QList<Device>()> devices, QWidget* parent)
    : QWidget(parent), devices_(std::move(devices)) {
    build();
    NotificationCenter::shared().observe(HotkeyStore::didChangeNotification, this,
                                         [this](QObject*, const QVariantMap&) { refreshAppRows(); });
}

std::optional<Device> HotkeySettingsView::device() const {
    // Picks the first online device in the list's order; if none is online the result is empty.
    for (const Device& d : devices_())
        if (d.state == Device::State::online) return d;
    return std::nullopt;
}

void HotkeySettingsView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    ScrollWheelGuard::guard(*scroll);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* mirror = new QGroupBox(L10n(QStringLiteral("Mirror window")), page);
    mirror->setObjectName(QStringLiteral("mirrorSection"));
    auto* mirrorRows = new QVBoxLayout(mirror);
    // These rows are built once and never rebuilt; each recorder follows store changes on its own.
    for (BuiltinHotkey hotkey : BuiltinHotkeys::allCases())
        mirrorRows->addWidget(makeRow(HotkeyAction::builtin(hotkey), mirror));
    column->addWidget(mirror);

    auto* launcher = new QGroupBox(L10n(QStringLiteral("App launcher")), page);
    launcher->setObjectName(QStringLiteral("launcherSection"));
    auto* launcherRows = new QVBoxLayout(launcher);
    launcherRows->addWidget(makeRow(HotkeyAction::openLauncher(), launcher));
    // appRows_ sits between the launcher row and the add line and holds only launchApp rows;
    // refreshAppRows rewrites it.
    appRows_ = new QVBoxLayout;
    appRows_->setContentsMargins(0, 0, 0, 0);
    launcherRows->addLayout(appRows_);
    auto* addLine = new QHBoxLayout;
    addButton_ = new QPushButton(SymbolIcon::icon(QStringLiteral("plus.app")), L10n(QStringLiteral("Add App Hotkey…")),
                                 launcher);
    addButton_->setObjectName(QStringLiteral("addAppHotkey"));
    addButton_->setAutoDefault(false);
    connect(addButton_, &QPushButton::clicked, this, [this] { openPicker(); });
    addLine->addWidget(addButton_);
    noPhoneCaption_ = caption(L10n(QStringLiteral("Connect your phone to choose an app.")), launcher);
    noPhoneCaption_->setObjectName(QStringLiteral("noPhoneCaption"));
    addLine->addWidget(noPhoneCaption_);
    addLine->addStretch(1);
    launcherRows->addLayout(addLine);
    // The KeyCombo is built only to render its text inside the caption; nothing is bound here.
    launcherRows->addWidget(caption(L10n(QStringLiteral("Pick any app on your phone and give it a shortcut that launches "
                                                        "it. You can also press %1 on an app in the launcher."))
                                        .arg(KeyCombo{40, ModifierFlag::command, QStringLiteral("K")}.display()),
                                    launcher));
    column->addWidget(launcher);

    auto* footer = new QGroupBox(page);
    auto* footerLine = new QHBoxLayout(footer);
    footerLine->addWidget(caption(L10n(QStringLiteral("Click a shortcut, then press the new keys. %1 clears it, %2 "
                                                      "cancels. Shortcuts need %3 and work while a mirror window "
                                                      "is in front."))
                                      .arg(KeyCombo{51, 0, QStringLiteral("⌫")}.display(),
                                           KeyCombo{53, 0, QStringLiteral("⎋")}.display(), HotkeyStore::neededModifiers()),
                                  footer),
                          1);
    auto* reset = new QPushButton(L10n(QStringLiteral("Reset to Defaults")), footer);
    reset->setObjectName(QStringLiteral("resetButton"));
    reset->setAutoDefault(false);
    // The store announces the reset; every row follows from that.
    connect(reset, &QPushButton::clicked, this, [] { HotkeyStore::resetToDefaults(); });
    footerLine->addWidget(reset, 0, Qt::AlignVCenter);
    column->addWidget(footer);
    column->addStretch(1);

    scroll->setWidget(page);
    outer->addWidget(scroll);
    // Fills app rows and the add-button state once; later updates come from the store notification
    // and devicesChanged.
    refreshAppRows();
    refreshDevice();
}

void HotkeySettingsView::refreshAppRows() {
    const QList<HotkeyAction> apps = appBindings();
    // Rows of bindings still stored stay as they are (a recorder may be
    // recording); the others go, and new ones are added in store order.
    QList<QWidget*> kept;
    // Example: rows exist for A and C, and the store now holds B then A. C's row is hidden and
    // deleted later, A's row is kept, a row for B is made, and the layout ends as B, A.
    for (QWidget* row : appRowWidgets_) {
        const auto* recorder = row->findChild<HotkeyRecorder*>();
        if (recorder && apps.contains(recorder->action())) {
            kept << row;
        } else {
            appRows_->removeWidget(row);
            row->hide();
            // deleteLater keeps the row alive until control returns to the event loop, so code
            // further up the stack that may still use it is not left with a destroyed widget.
            row->deleteLater();
        }
    }
    QList<QWidget*> ordered;
    for (const HotkeyAction& action : apps) {
        QWidget* row = nullptr;
        for (QWidget* candidate : kept)
            if (candidate->findChild<HotkeyRecorder*>()->action() == action) row = candidate;
        if (!row) row = makeRow(action, appRows_->parentWidget());
        // Removing and re-adding moves a kept row to its new place; for a new row the removal does
        // nothing.
        appRows_->removeWidget(row);
        ordered << row;
    }
    for (QWidget* row : ordered) {
        appRows_->addWidget(row);
        // Rows made after the page is visible are hidden until shown explicitly.
        row->show();
    }
    appRowWidgets_ = ordered;
}

void HotkeySettingsView::refreshDevice() {
    const bool hasPhone = device().has_value();
    const bool hasPicker = static_cast<bool>(pickerFactory());
    addButton_->setEnabled(hasPhone && hasPicker);
    addButton_->setToolTip(hasPicker ? QString()
                                     : L10n(QStringLiteral("Choosing an app needs the app launcher, which this "
                                                           "build does not include yet.")));
    noPhoneCaption_->setVisible(!hasPhone);
}

void HotkeySettingsView::openPicker() {
    const auto phone = device();
    // Checked again because the button state may be stale since refreshDevice last ran.
    if (!phone || !pickerFactory()) return;
    // A phone with an empty model is named by its id instead.
    const QString deviceName = phone->model.isEmpty() ? phone->id : phone->model;
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself on close, so both callbacks hold a QPointer and close it only
    // while it exists.
    QPointer<QDialog> guard(dialog);
    QWidget* launcher = pickerFactory()(
        phone->id, deviceName,
        [guard] {
            if (guard) guard->close();
        },
        [this, guard](const InstalledApp& app) {
            if (guard) guard->close();
            // The assign sheet opens 350 ms later through a timer owned by this view, not inside
            // the picker's callback; if the view is destroyed first, the timer is dropped.
            QTimer::singleShot(350, this, [this, app] { assignHotkey(app); });
        });
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(launcher);
    picker_ = dialog;
    dialog->show();
}

void HotkeySettingsView::assignHotkey(const InstalledApp& app) {
    // Only one assign sheet at a time: an older one is closed, and deleted on close, before the
    // new one opens.
    if (sheet_) sheet_->close();
    // An empty onDone makes the sheet fall back to its own rejecting close.
    auto* sheet = new AppHotkeyAssignSheet(app, {}, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    sheet->show();
}

AppHotkeyAssignSheet::AppHotkeyAssignSheet(InstalledApp app, std::function<void()> onDone, QWidget* parent)
    : QDialog(parent), app_(std::move(app)), onDone_(std::move(onDone)) {
    // The default calls the base QDialog::reject, because the overridden reject calls onDone_ and
    // would loop.
    if (!onDone_) onDone_ = [this] { QDialog::reject(); };
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* title = new QLabel(L10n(QStringLiteral("Hotkey for %1")).arg(app_.label), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* package = new QLabel(app_.packageName, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(package->font().pointSizeF() * 0.85);
    package->setFont(mono);
    package->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    package->setAlignment(Qt::AlignCenter);
    column->addWidget(package);
    auto* hint = new QLabel(
        L10n(QStringLiteral("Press the shortcut you want. It needs %1.")).arg(HotkeyStore::neededModifiers()), this);
    hint->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto* recorder = new HotkeyRecorder(HotkeyAction::launchApp(app_.packageName, app_.label, app_.launchComponent),
                                        true, [this] { onDone_(); }, this);
    column->addWidget(recorder, 0, Qt::AlignHCenter);
    auto* cancel = new QPushButton(L10n(QStringLiteral("Cancel")), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { onDone_(); });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
}

// Esc on the dialog, when no recording is swallowing keys, takes the same path as Cancel.
void AppHotkeyAssignSheet::reject() { onDone_(); }

} // namespace veltrane
