/*
 * Builds the menu bar panel inside a fixed-width scroll area: a header with a device count, a
 * connection status row, one MenuDeviceCard per online device or an empty state, a list of
 * actions, and Quit. Backend changes reach refresh through a queued connection. refresh rewrites
 * the count and status, reconciles the cards by device id, then calls fitHeight so the panel is
 * never taller than the screen's free height. The same widget is shown either as a frameless popup
 * under the tray icon (popUp) or as a framed window (showAsWindow). Long backend operations run as
 * detached coroutines guarded by QPointer.
 */
#include "Veltrane/Gui/MenuBar/MenuBarPanel.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "Veltrane/Core/MenuBar/MenuBarBackend.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeySequence>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane {

namespace {

// Tooltip shared by every control whose backend service is absent.
QString missingTooltip() { return QObject::tr("Not available in this build"); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* symbolLabel(const QString& symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::icon(symbol).pixmap(size, size));
    label->setFixedSize(size, size);
    // The object name carries the symbol so the symbol shown can be found by name; setSymbol keeps
    // it in step on every change.
    label->setObjectName(QStringLiteral("symbol:") + symbol);
    return label;
}

QLabel* smallLabel(const QString& text, QWidget* parent, bool secondary = true) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Scales the inherited size to 85%: 10 pt becomes 8.5 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    // Secondary labels take the palette's mid colour; passing false keeps the normal text colour,
    // as the battery level does.
    if (secondary) label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

// A working capsule reads in the text colour (or its state's tint); only a
// capsule that cannot work is greyed.
QString capsuleStyle(const QString& color, const QString& fill) {
    // %1 is the text colour and %2 the background. A disabled capsule always uses the mid colour,
    // whatever %1 is.
    return QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 9px; padding: 2px 5px; font-size: 11px; }"
                          "QToolButton:disabled { color: palette(mid); }")
        .arg(color, fill);
}

// Text colour of a capsule in its resting state; refresh switches to a tint only while ringing or
// while the hotspot is on.
const QString idleCapsuleText = QStringLiteral("palette(button-text)");

// A capsule button of the card's tools row.
QToolButton* capsule(const QString& symbol, const QString& text, const QString& tooltip, const QString& color,
                     const QString& fill, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(SymbolIcon::icon(symbol));
    button->setIconSize(QSize(10, 10));
    button->setText(text);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setStyleSheet(capsuleStyle(color, fill));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

namespace {

// Points a symbol label at another symbol; its name follows, as it does when made.
void setSymbol(QLabel* label, const QString& symbol, int size) {
    label->setPixmap(SymbolIcon::icon(symbol).pixmap(size, size));
    label->setObjectName(QStringLiteral("symbol:") + symbol);
}

// The power source as the card shows it, in the chosen language.
QString shownPowerSource(PhoneBatteryMonitor::BatteryInfo::PowerSource source) {
    using PowerSource = PhoneBatteryMonitor::BatteryInfo::PowerSource;
    // All four sources are handled; any other value falls through to an empty string.
    switch (source) {
    case PowerSource::ac: return MenuDeviceCard::tr("AC Fast Charger");
    case PowerSource::usb: return MenuDeviceCard::tr("Computer USB");
    case PowerSource::wireless: return MenuDeviceCard::tr("Wireless");
    case PowerSource::battery: return MenuDeviceCard::tr("On Battery");
    }
    return {};
}

} // namespace

// ---- MenuDeviceCard ----

QSet<QString>& MenuDeviceCard::hotspotRunning() {
    // A function-local static shared by every card: the ids of devices whose hotspot toggle is
    // still running. Because it outlives any one card, a card rebuilt during a toggle still keeps
    // its button disabled.
    static QSet<QString> running;
    return running;
}

MenuDeviceCard::MenuDeviceCard(const Device& device, MenuBarBackend& backend, QWidget* parent)
    : QFrame(parent), device_(device), backend_(backend) {
    setObjectName(QStringLiteral("card:") + device.id);
    // The name holds ':' and may hold '.' from the device id, both of which mean something in a
    // style sheet selector, so they are escaped: "card:a.b" becomes "#card\:a\.b". The rule then
    // paints only this frame, not its children.
    setStyleSheet(QStringLiteral("#%1 { background: rgba(128,128,128,0.10); border-radius: 10px; }")
                      .arg(QString(objectName()).replace(QLatin1Char(':'), QStringLiteral("\\:")).replace(QLatin1Char('.'), QStringLiteral("\\."))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    // Identity row.
    auto* identity = new QHBoxLayout;
    identity->setSpacing(8);
    transport_ = symbolLabel(MenuBarModel::transportSymbol(device), 14, this);
    identity->addWidget(transport_);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("name"));
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    names->addWidget(name_);
    maker_ = smallLabel(QString(), this);
    maker_->setObjectName(QStringLiteral("maker"));
    // Monospace at the same point size the label already had.
    maker_->setFont(QFont(QStringLiteral("monospace"), maker_->font().pointSize()));
    names->addWidget(maker_);
    // The power source and the temperature on one line under the maker: in
    // the tools row beside the two buttons they had room only stacked.
    readings_ = new QWidget(this);
    auto* readings = new QHBoxLayout(readings_);
    readings->setContentsMargins(0, 0, 0, 0);
    readings->setSpacing(4);
    powerSource_ = smallLabel(QString(), readings_);
    powerSource_->setObjectName(QStringLiteral("powerSource"));
    readings->addWidget(powerSource_);
    temperature_ = smallLabel(QString(), readings_);
    temperature_->setObjectName(QStringLiteral("temperature"));
    readings->addWidget(temperature_);
    readings->addStretch(1);
    names->addWidget(readings_);
    identity->addLayout(names, 1);
    batteryBox_ = new QFrame(this);
    batteryBox_->setObjectName(QStringLiteral("battery"));
    batteryBox_->setStyleSheet(QStringLiteral("#battery { background: rgba(128,128,128,0.12); border-radius: 8px; }"));
    auto* row = new QHBoxLayout(batteryBox_);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(4);
    // Placeholder only; refresh replaces it with the battery's own symbol.
    batterySymbol_ = symbolLabel(QStringLiteral("battery.100"), 14, batteryBox_);
    row->addWidget(batterySymbol_);
    level_ = smallLabel(QString(), batteryBox_, false);
    level_->setObjectName(QStringLiteral("level"));
    row->addWidget(level_);
    identity->addWidget(batteryBox_);
    column->addLayout(identity);

    // Tools row.
    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    tools->addStretch(1);
    ring_ = capsule(QStringLiteral("bell.fill"), tr("Ring Phone"), tr("Ring phone at full volume (even in Silent mode) to find it"),
                    idleCapsuleText, QStringLiteral("rgba(128,128,128,0.10)"), this);
    ring_->setObjectName(QStringLiteral("ringButton"));
    // One button serves both directions; refresh swaps its icon, text and colours according to
    // isRinging.
    connect(ring_, &QToolButton::clicked, this, [this] { backend_.toggleRing(device_.id, MenuBarModel::deviceName(device_)); });
    tools->addWidget(ring_);
    hotspot_ = capsule(QStringLiteral("personalhotspot"), tr("Hotspot"), tr("Toggle Instant Wi-Fi Hotspot on phone"),
                       idleCapsuleText, QStringLiteral("rgba(128,128,128,0.10)"), this);
    hotspot_->setObjectName(QStringLiteral("hotspotButton"));
    connect(hotspot_, &QToolButton::clicked, this, [this] {
        // A click while this device's toggle is still running is dropped. Otherwise the id goes
        // into the shared set and the button is disabled until the coroutine ends.
        if (hotspotRunning().contains(device_.id)) return;
        hotspotRunning().insert(device_.id);
        hotspot_->setEnabled(false);
        // The coroutine takes the backend and the id by value, not the card, because refreshCards
        // can delete the card while the toggle is still awaited.
        detach([](MenuBarBackend* backend, QString serial) -> QCoro::Task<void> {
            // The guard tells whether the backend still exists once the await returns.
            QPointer<MenuBarBackend> guard(backend);
            try {
                co_await backend->toggleHotspot(serial);
            } catch (...) {
                // The hotspot manager reports its own failures as toasts.
            }
            // The id is removed whether the toggle succeeded or threw, so a later refresh can
            // enable the button again.
            hotspotRunning().remove(serial);
            // Emitting changed triggers a panel refresh, and this card's refresh then re-enables
            // the button now that the id has left the set.
            if (guard) emit guard->changed();
        }(&backend_, device_.id));
    });
    tools->addWidget(hotspot_);
    column->addLayout(tools);
    column->addWidget(divider(this));

    // Operating modes.
    auto* caption = new QLabel(tr("OPERATING MODES"), this);
    QFont captionFont = caption->font();
    captionFont.setPointSize(7);
    captionFont.setBold(true);
    caption->setFont(captionFont);
    // Room for CJK glyphs, which reach past the small font's ascent.
    caption->setContentsMargins(0, 2, 0, 1);
    caption->setStyleSheet(QStringLiteral("color: palette(mid);"));
    column->addWidget(caption);
    auto* modes = new QHBoxLayout;
    modes->setSpacing(6);
    struct Mode {
        QString title, symbol, badge, name;
        std::function<QCoro::Task<void>(MenuBarBackend&, Device)> call;
    };
    // Each entry holds the tile's title, symbol, badge line, object name and the backend call that
    // returns a task; the loop builds one tile per entry.
    const QList<Mode> table{
        {tr("Phone View"), QStringLiteral("iphone"), tr("Mirror"), QStringLiteral("modeMirror"),
         [](MenuBarBackend& b, Device d) { return b.startMirror(std::move(d), true); }},
        {tr("Pop-up"), QStringLiteral("arrow.up.right.square"), tr("DeX Apps"), QStringLiteral("modePopup"),
         [](MenuBarBackend& b, Device d) { return b.enterSeamlessMode(std::move(d)); }},
        {tr("DeX Mode"), QStringLiteral("display.2"), tr("Desktop"), QStringLiteral("modeDesktop"),
         [](MenuBarBackend& b, Device d) { return b.openDesktop(std::move(d), QSize(1920, 1080), std::nullopt); }},
    };
    for (const Mode& mode : table) {
        auto* tile = new QToolButton(this);
        tile->setObjectName(mode.name);
        tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tile->setIcon(SymbolIcon::icon(mode.symbol));
        tile->setIconSize(QSize(18, 18));
        // Title and badge sit on two lines under the icon.
        tile->setText(mode.title + QLatin1Char('\n') + mode.badge);
        tile->setAutoRaise(true);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        tile->setStyleSheet(QStringLiteral("QToolButton { background: rgba(128,128,128,0.10); border-radius: 8px; padding: 6px 0; font-size: 11px; }"
                                           "QToolButton:hover { background: rgba(128,128,128,0.22); }"));
        // The call is captured by value, while device_ is read at click time, so a card refreshed
        // since its creation launches with the latest Device.
        connect(tile, &QToolButton::clicked, this, [this, call = mode.call] { detach(call(backend_, device_)); });
        modes->addWidget(tile, 1);
    }
    column->addLayout(modes);

    // Action row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    const QString fill = QStringLiteral("QToolButton { background: rgba(128,128,128,0.10); border-radius: 6px; padding: 5px 6px; }");
    auto* camera = new QToolButton(this);
    camera->setObjectName(QStringLiteral("cameraButton"));
    camera->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    camera->setIcon(SymbolIcon::icon(QStringLiteral("video.fill")));
    camera->setText(tr("Studio Camera"));
    camera->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    camera->setAutoRaise(true);
    camera->setStyleSheet(fill);
    connect(camera, &QToolButton::clicked, this, [this] { detach(backend_.openCamera(device_)); });
    actions->addWidget(camera, 1);
    auto* files = new QToolButton(this);
    files->setObjectName(QStringLiteral("filesButton"));
    files->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    files->setIcon(SymbolIcon::icon(QStringLiteral("folder")));
    files->setText(tr("Files"));
    files->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    files->setAutoRaise(true);
    files->setStyleSheet(fill);
    connect(files, &QToolButton::clicked, this, [this] { backend_.openFiles(device_); });
    actions->addWidget(files, 1);
    lock_ = new QToolButton(this);
    lock_->setObjectName(QStringLiteral("lockButton"));
    lock_->setAutoRaise(true);
    lock_->setStyleSheet(fill);
    // The click does what the button shows.
    connect(lock_, &QToolButton::clicked, this, [this] {
        // The "locked" property set in refresh chooses the action, so a click does what the icon
        // shows even if the backend has changed since.
        if (lock_->property("locked").toBool()) backend_.requestUnlock();
        else backend_.engagePrivacyLock(QStringLiteral("Locked from Menu Bar"), true);
    });
    actions->addWidget(lock_);
    wifi_ = new QToolButton(this);
    wifi_->setObjectName(QStringLiteral("wifiButton"));
    wifi_->setAutoRaise(true);
    wifi_->setStyleSheet(fill);
    connect(wifi_, &QToolButton::clicked, this, [this] {
        // Uses the same model test as refresh, so the action matches the wifi or eject symbol the
        // button currently shows.
        detach(MenuBarModel::wifiButtonSwitchesToWireless(device_) ? backend_.switchToWireless(device_)
                                                                   : backend_.disconnectWirelessDevice(device_));
    });
    actions->addWidget(wifi_);
    column->addLayout(actions);
    // Fills everything that can change; the code above set up only the fixed parts.
    refresh(device);
}

void MenuDeviceCard::refresh(const Device& device) {
    device_ = device;
    // The transport symbol can change, for example between cable and wireless, so it is reset on
    // every refresh.
    setSymbol(transport_, MenuBarModel::transportSymbol(device), 14);
    name_->setText(MenuBarModel::deviceName(device));
    maker_->setText(MenuBarModel::makerLine(device));

    const auto battery = backend_.battery(device.id);
    // Without a reading, the battery box and the readings line both hide. The fields below are
    // only updated when a reading exists, so hidden labels keep their last text.
    batteryBox_->setVisible(battery.has_value());
    readings_->setVisible(battery.has_value());
    if (battery) {
        setSymbol(batterySymbol_, battery->sfSymbol(), 14);
        const auto tint = MenuBarModel::batteryTint(*battery);
        // The tint is recorded as a string property as well as painted into the pixmap.
        batterySymbol_->setProperty("tint", tint == MenuBarModel::BatteryTint::green ? QStringLiteral("green")
                                            : tint == MenuBarModel::BatteryTint::red ? QStringLiteral("red")
                                                                                     : QStringLiteral("primary"));
        // A symbol that did not load stays as it is: there is nothing to tint.
        if (tint != MenuBarModel::BatteryTint::primary && !batterySymbol_->pixmap().isNull()) {
            QPixmap pixmap = batterySymbol_->pixmap();
            QPainter painter(&pixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), tint == MenuBarModel::BatteryTint::green ? QColor(0x34, 0xc7, 0x59)
                                                                                       : QColor(0xff, 0x3b, 0x30));
            painter.end();
            batterySymbol_->setPixmap(pixmap);
        }
        level_->setText(QString::number(battery->level) + QStringLiteral("%"));
        // Charging names the power source; otherwise the tooltip gives the level, for example "On
        // Battery (45%)".
        batteryBox_->setToolTip(battery->isCharging
                                    ? tr("Charging (%1)").arg(shownPowerSource(battery->powerSource))
                                    : tr("On Battery (%1%)").arg(battery->level));
        powerSource_->setText(shownPowerSource(battery->powerSource));
        temperature_->setVisible(battery->temperatureC.has_value());
        if (battery->temperatureC) {
            // One decimal in the current locale after a middle dot: 36.5 reads "· 36.5°C", or
            // "36,5" where the comma is the decimal separator.
            const QString reading =
                QStringLiteral("\u00b7 ") + QLocale().toString(*battery->temperatureC, 'f', 1) + QStringLiteral("\u00b0C");
            temperature_->setText(reading);
        }
    }

    const bool ringing = backend_.isRinging(device.id);
    ring_->setIcon(SymbolIcon::icon(ringing ? QStringLiteral("bell.and.waves.left.and.right.fill") : QStringLiteral("bell.fill")));
    ring_->setText(ringing ? tr("Stop Ring") : tr("Ring Phone"));
    ring_->setStyleSheet(capsuleStyle(ringing ? QStringLiteral("#ff9500") : idleCapsuleText,
                                      ringing ? QStringLiteral("rgba(255,149,0,0.15)") : QStringLiteral("rgba(128,128,128,0.10)")));
    // Without the findMyPhone service the button is disabled and explains why in its tooltip.
    const bool canRing = backend_.has(MenuBarBackend::Service::findMyPhone);
    ring_->setEnabled(canRing);
    ring_->setToolTip(canRing ? tr("Ring phone at full volume (even in Silent mode) to find it") : missingTooltip());

    const bool hotspotOn = backend_.isHotspotActive(device.id);
    hotspot_->setText(hotspotOn ? tr("Hotspot On") : tr("Hotspot"));
    hotspot_->setStyleSheet(capsuleStyle(hotspotOn ? QStringLiteral("#34c759") : idleCapsuleText,
                                         hotspotOn ? QStringLiteral("rgba(52,199,89,0.12)") : QStringLiteral("rgba(128,128,128,0.10)")));
    const bool canSwitch = backend_.has(MenuBarBackend::Service::hotspot);
    // Even with the service present, the button stays disabled while this device's toggle is still
    // running.
    hotspot_->setEnabled(canSwitch && !hotspotRunning().contains(device.id));
    hotspot_->setToolTip(canSwitch ? tr("Toggle Instant Wi-Fi Hotspot on phone") : missingTooltip());

    const bool locked = backend_.isPrivacyLocked();
    lock_->setIcon(SymbolIcon::icon(locked ? QStringLiteral("lock.shield.fill") : QStringLiteral("lock.shield")));
    lock_->setProperty("locked", locked);
    const bool canLock = backend_.has(MenuBarBackend::Service::privacyLock);
    lock_->setEnabled(canLock);
    lock_->setToolTip(!canLock ? missingTooltip()
                      : locked ? tr("Unlock Mirror (Password)")
                               : tr("Lock Mirror for Privacy (%1)")
                                     .arg(QKeySequence(QStringLiteral("Ctrl+Meta+L")).toString(QKeySequence::NativeText)));

    const bool toWireless = MenuBarModel::wifiButtonSwitchesToWireless(device);
    const QString wifiSymbol = toWireless ? QStringLiteral("wifi") : QStringLiteral("eject.circle");
    wifi_->setIcon(SymbolIcon::icon(wifiSymbol));
    wifi_->setProperty("symbol", wifiSymbol);
    wifi_->setToolTip(toWireless ? tr("Switch to Wireless Mode") : tr("Disconnect Wireless Device"));
}

// ---- MenuBarPanel ----

MenuBarPanel::MenuBarPanel(MenuBarBackend& backend, QWidget* parent) : QWidget(parent), backend_(backend) {
    setObjectName(QStringLiteral("menuBarPanel"));
    setWindowTitle(QStringLiteral("Lumrick Mirror"));
    // The width is fixed; fittedSize widens it only by a scroll bar's width, and only when the
    // content must scroll.
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("panelScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area resizes the content vertically, and the content's own fixed width keeps the
    // layout at panelWidth.
    scroll_->setWidgetResizable(true);
    content_ = new QWidget(scroll_);
    content_->setObjectName(QStringLiteral("panelContent"));
    // A fixed content width lets fittedSize ask the layout for its height at exactly panelWidth.
    content_->setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    column->addWidget(header());
    column->addWidget(divider(content_));
    column->addWidget(statusRow());
    cardsBox_ = new QWidget(content_);
    cardsLayout_ = new QVBoxLayout(cardsBox_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(10);
    column->addWidget(cardsBox_);
    column->addWidget(emptyState());
    column->addWidget(divider(content_));
    column->addWidget(actionList());
    // Hidden until showRestartError receives non-empty text.
    restartError_ = smallLabel(QString(), content_);
    restartError_->setObjectName(QStringLiteral("restartError"));
    restartError_->setWordWrap(true);
    restartError_->setStyleSheet(QStringLiteral("color: #d70015;"));
    restartError_->hide();
    column->addWidget(restartError_);
    column->addWidget(divider(content_));
    QPushButton* quit = actionButton(QStringLiteral("power"), L10n(QStringLiteral("Quit Lumrick Mirror")), QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QPushButton::clicked, this, [this] { backend_.quit(); });
    column->addWidget(quit);
    scroll_->setWidget(content_);
    layout->addWidget(scroll_);
    // Queued, so refreshCards never deletes a card while one of that card's own click handlers is
    // still on the stack.
    connect(&backend_, &MenuBarBackend::changed, this, &MenuBarPanel::refresh, Qt::QueuedConnection);
    // Fills the count, status and cards before the first showing.
    refresh();
}

void MenuBarPanel::refresh() {
    const QList<Device> online = MenuBarModel::onlineDevices(backend_.devices());
    // The count covers online devices only, the same list the cards are built from.
    countLine_->setText(MenuBarModel::countLine(int(online.size())));
    refreshStatus();
    refreshCards();
    // Fitting comes last, after status and cards have been shown or hidden, since those changes
    // alter the height.
    fitHeight();
}

QSize MenuBarPanel::fittedSize(const QScreen* screen) const {
    // Word-wrapped labels make the height depend on width, so the layout's height for panelWidth
    // is preferred; sizeHint is used when the layout reports none.
    const int wanted = content_->layout()->totalHeightForWidth(panelWidth) > 0
                           ? content_->layout()->totalHeightForWidth(panelWidth)
                           : content_->sizeHint().height();
    // Without a screen there is no cap and the full height is returned.
    if (!screen) return {panelWidth, wanted};
    // The title bar of the window without a tray is on the screen too.
    const QMargins around = frameAround();
    // The room is the screen's available height minus the frame's top and bottom, but never under
    // 120 px. With 800 px available and a 30 px title bar, the room is 770; 900 px of content then
    // gives panelWidth plus a scroll bar's width by 770.
    const int room = std::max(screen->availableGeometry().height() - around.top() - around.bottom(), 120);
    if (wanted <= room) return {panelWidth, wanted};
    return {panelWidth + scroll_->verticalScrollBar()->sizeHint().width(), room};
}

QMargins MenuBarPanel::frameAround() const {
    // A popup has no frame, so nothing is taken off for it.
    return isPopup() ? QMargins() : WindowPlacement::frameMargins(*this);
}

void MenuBarPanel::fitHeight() {
    // The parts just shown or hidden have their layouts asked for; settle
    // them first, or the height would be that of the old content.
    if (isVisible()) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    content_->layout()->activate();
    const QSize size = fittedSize(screen());
    // Remembers the frame this fit used; moveEvent compares against it to detect a frame that
    // arrived later.
    sizedForFrame_ = frameAround();
    // A window that is up keeps its place: a resize that also moved it would
    // make the window manager place it anew, and never is it shown or raised here.
    if (size != this->size()) {
        setFixedWidth(size.width());
        setMaximumHeight(size.height());
        resize(size);
    }
    if (isVisible()) return;
    // A hidden window's widgets get their resize events only when it is
    // shown: lay them out now, top down, so they have their places already.
    QList<QWidget*> pending{this};
    // A breadth-first walk from the panel down; children that are windows of their own are left
    // alone.
    while (!pending.isEmpty()) {
        QWidget* widget = pending.takeFirst();
        if (widget->layout()) widget->layout()->setGeometry(widget->rect());
        for (QObject* child : widget->children())
            if (auto* inner = qobject_cast<QWidget*>(child); inner && !inner->isWindow()) pending.append(inner);
    }
}

void MenuBarPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown as a window, its title bar is known only now: it takes room of
    // the screen as well.
    QPointer<MenuBarPanel> self(this);
    // Queued so it runs after the show has finished; the QPointer skips the call if the panel is
    // deleted first.
    QMetaObject::invokeMethod(this, [self] { if (self) self->fitHeight(); }, Qt::QueuedConnection);
}

void MenuBarPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A window manager tells its frame only once it has framed the window,
    // which can be after the window was shown: the height follows it.
    if (isPopup() || !isVisible() || frameAround() == sizedForFrame_) return;
    QPointer<MenuBarPanel> self(this);
    QMetaObject::invokeMethod(this, [self] { if (self) self->fitHeight(); }, Qt::QueuedConnection);
}

QWidget* MenuBarPanel::header() {
    auto* box = new QWidget(content_);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("display.and.smartphone"), 28, box));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* title = new QLabel(tr("Lumrick Mirror"), box);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    lines->addWidget(title);
    // refresh fills this line with the count of online devices.
    countLine_ = smallLabel(QString(), box);
    countLine_->setObjectName(QStringLiteral("countLine"));
    countLine_->setFont(QFont(QStringLiteral("monospace"), countLine_->font().pointSize()));
    lines->addWidget(countLine_);
    row->addLayout(lines);
    row->addStretch(1);
    return box;
}

QWidget* MenuBarPanel::statusRow() {
    statusBox_ = new QFrame(content_);
    statusBox_->setObjectName(QStringLiteral("statusBox"));
    statusBox_->setStyleSheet(QStringLiteral("#statusBox { background: rgba(128,128,128,0.12); border-radius: 8px; }"));
    auto* column = new QVBoxLayout(statusBox_);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    // Placeholder; refreshStatus sets the status's own symbol.
    statusSymbol_ = symbolLabel(QStringLiteral("exclamationmark.triangle"), 16, statusBox_);
    first->addWidget(statusSymbol_);
    statusTitle_ = new QLabel(statusBox_);
    statusTitle_->setObjectName(QStringLiteral("statusTitle"));
    statusTitle_->setWordWrap(true);
    first->addWidget(statusTitle_, 1);
    column->addLayout(first);
    statusDetail_ = smallLabel(QString(), statusBox_);
    statusDetail_->setObjectName(QStringLiteral("statusDetail"));
    statusDetail_->setWordWrap(true);
    column->addWidget(statusDetail_);
    auto* buttons = new QHBoxLayout;
    auto* tryAgain = new QPushButton(tr("Try Again"), statusBox_);
    tryAgain->setObjectName(QStringLiteral("tryAgain"));
    // A phone that needs its cable is retried alone; a broken server is
    // reset, and its healthy return reconnects the saved phones.
    connect(tryAgain, &QPushButton::clicked, this, [this] {
        // statusNeedsCable_ holds the kind of the last status shown, as set by refreshStatus.
        if (statusNeedsCable_) backend_.reconnectNow();
        else backend_.restartServer();
    });
    buttons->addWidget(tryAgain);
    auto* setUp = new QPushButton(tr("Set Up Phone\u2026"), statusBox_);
    setUp->setObjectName(QStringLiteral("setUpPhone"));
    // Checked once at build time: the button's state does not follow later service changes.
    if (!backend_.has(MenuBarBackend::Service::setup)) {
        setUp->setEnabled(false);
        setUp->setToolTip(missingTooltip());
    }
    connect(setUp, &QPushButton::clicked, this, [this] { backend_.openWindow(WindowKind::setup); });
    buttons->addWidget(setUp);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Kept together so refreshStatus can show or hide both buttons in one step.
    statusButtons_ = {tryAgain, setUp};
    return statusBox_;
}

void MenuBarPanel::refreshStatus() {
    const ConnectionStatus status = backend_.connectionStatus();
    statusBox_->setVisible(MenuBarModel::showsStatusRow(status));
    // When the row is hidden nothing below runs, so its texts and statusNeedsCable_ keep the
    // values of the last status shown.
    if (!MenuBarModel::showsStatusRow(status)) return;
    setSymbol(statusSymbol_, status.symbol(), 16);
    statusTitle_->setText(status.title());
    const auto detail = status.detail();
    statusDetail_->setVisible(detail.has_value());
    // An absent detail hides the label and also clears its text.
    statusDetail_->setText(detail.value_or(QString()));
    for (QPushButton* button : statusButtons_) button->setVisible(MenuBarModel::statusRowHasButtons(status));
    statusNeedsCable_ = status.kind == ConnectionStatus::Kind::needsCable;
}

void MenuBarPanel::refreshCards() {
    const QList<Device> online = MenuBarModel::onlineDevices(backend_.devices());
    QList<MenuDeviceCard*> shown;
    for (const Device& device : online) {
        // Cards are matched by device id. A known id refreshes its existing card with the new
        // Device; an unknown id gets a new card parented to cardsBox_.
        const auto same = std::find_if(cards_.cbegin(), cards_.cend(),
                                       [&](const MenuDeviceCard* card) { return card->device().id == device.id; });
        MenuDeviceCard* card = same == cards_.cend() ? new MenuDeviceCard(device, backend_, cardsBox_) : *same;
        if (same != cards_.cend()) card->refresh(device);
        shown.append(card);
    }
    // Cards whose device is no longer online are removed from the layout and deleted.
    for (MenuDeviceCard* card : std::as_const(cards_))
        if (!shown.contains(card)) {
            cardsLayout_->removeWidget(card);
            // Changes arrive queued, never inside one of the card's own clicks.
            delete card;
        }
    // Puts each card at its place in the online order; a new card has index -1 and is always
    // inserted. For layout [A, B] and online [B, A], B moves to 0 and A is then already at 1.
    for (qsizetype index = 0; index < shown.size(); ++index)
        if (cardsLayout_->indexOf(shown[index]) != index) {
            cardsLayout_->removeWidget(shown[index]);
            cardsLayout_->insertWidget(int(index), shown[index]);
            // At once, not when the layout gets round to it: the panel's
            // height is measured with the card in it.
            shown[index]->show();
        }
    // From here on cards_ lists exactly the online devices' cards, in order.
    cards_ = shown;
    // Exactly one of the cards box and the empty state is visible.
    cardsBox_->setVisible(!online.isEmpty());
    emptyState_->setVisible(online.isEmpty());
}

QWidget* MenuBarPanel::emptyState() {
    auto* box = new QWidget(content_);
    // Kept so refreshCards can show or hide the empty state.
    emptyState_ = box;
    box->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(box);
    // The extra space above and below belongs to the block.
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("iphone.slash"), 22, box));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(new QLabel(tr("No Device Connected"), box));
    auto* hint = smallLabel(tr("Plug in via USB for 3 sec or connect wirelessly"), box);
    hint->setWordWrap(true);
    lines->addWidget(hint);
    row->addLayout(lines, 1);
    column->addLayout(row);
    // The text brings its own "⚡": no bolt symbol beside it.
    auto* quickSetup = new QPushButton(tr("\u26a1 Quick Setup (Plug in 3 sec)"), box);
    quickSetup->setObjectName(QStringLiteral("emptyQuickSetup"));
    // The default button, so it is the one pressed by Enter within the panel.
    quickSetup->setDefault(true);
    quickSetup->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
    // As with the status row, the setup service is checked only once, here.
    if (!backend_.has(MenuBarBackend::Service::setup)) {
        quickSetup->setEnabled(false);
        quickSetup->setToolTip(missingTooltip());
    }
    connect(quickSetup, &QPushButton::clicked, this, [this] { backend_.openWindow(WindowKind::setup); });
    column->addWidget(quickSetup);
    return box;
}

void MenuBarPanel::showRestartError(const QString& text) {
    restartError_->setText(text);
    // An empty text both clears and hides the label.
    restartError_->setVisible(!text.isEmpty());
    // The label's height changes with its text, so the panel is refitted.
    fitHeight();
}

QPushButton* MenuBarPanel::actionButton(const QString& symbol, const QString& text, const QString& name) {
    // A text that starts with its own symbol ("⚡") has none beside it, but
    // keeps the place of one so the texts of the list line up.
    QIcon icon;
    if (symbol.isEmpty()) {
        // A transparent 16×16 pixmap keeps the icon column the same width as the rows that have a
        // symbol.
        QPixmap blank(16, 16);
        blank.fill(Qt::transparent);
        icon = QIcon(blank);
    } else {
        icon = SymbolIcon::icon(symbol);
    }
    // A button reads "&" as a mnemonic mark.
    auto* button = new QPushButton(icon, mnemonicFree(text), content_);
    button->setObjectName(name);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 3px 2px; border: none; }"
                                         "QPushButton:hover { background: rgba(128,128,128,0.15); border-radius: 5px; }"));
    return button;
}

QWidget* MenuBarPanel::actionList() {
    auto* box = new QWidget(content_);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto add = [&](const QString& symbol, const QString& text, const QString& name,
                   std::optional<MenuBarBackend::Service> needs, std::function<void()> action) {
        QPushButton* button = actionButton(symbol, text, name);
        // Moved from content_ into the list box, whose layout holds it.
        button->setParent(box);
        // A row tied to a missing service is disabled with the shared tooltip; std::nullopt means
        // the row is always enabled.
        if (needs && !backend_.has(*needs)) {
            button->setEnabled(false);
            button->setToolTip(missingTooltip());
        }
        connect(button, &QPushButton::clicked, this, std::move(action));
        column->addWidget(button);
    };
    using S = MenuBarBackend::Service;
    // A row that opens a window of its own closes the popup first: the
    // window is where the person goes on, and a popup left open over it keeps
    // the keyboard and the mouse (the dialer, a tool window, never takes them
    // from it).
    auto leaving = [this](std::function<void()> action) {
        // Wraps an action so the popup hides first; in window form the panel stays open.
        return [this, action = std::move(action)] {
            if (isPopup()) hide();
            action();
        };
    };
    add(QStringLiteral("rotate.right"), tr("Rotate (Landscape / Portrait)"), QStringLiteral("rotate"), std::nullopt,
        [this] { backend_.rotateFirstMirrorWindow(); });
    add(QStringLiteral("phone.fill"), L10n(QStringLiteral("Make Phone Call\u2026")), QStringLiteral("dial"), S::calls,
        leaving([this] { backend_.showDialer(); }));
    add(QString(), tr("\u26a1 Quick Setup (Plug in for 3 sec)\u2026"), QStringLiteral("quickSetup"), S::setup,
        leaving([this] { backend_.openWindow(WindowKind::setup); }));
    add(QStringLiteral("wifi"), tr("Connect Wirelessly without Cable\u2026"), QStringLiteral("pairing"), S::pairing,
        leaving([this] { backend_.openWindow(WindowKind::pairing); }));
    add(QStringLiteral("gearshape"), L10n(QStringLiteral("Settings\u2026")), QStringLiteral("settings"), std::nullopt,
        leaving([this] { backend_.openSettings(); }));
    add(QStringLiteral("arrow.triangle.2.circlepath"), L10n(QStringLiteral("Check for Updates\u2026")), QStringLiteral("updates"),
        S::updates, leaving([this] { backend_.checkForUpdates(); }));
    add(QStringLiteral("arrow.clockwise"), tr("Restart ADB Server & Clean Ports"), QStringLiteral("restartAdb"), std::nullopt, [this] {
        // The coroutine holds a QPointer to the panel and a plain pointer to the backend. A
        // failure becomes text through errorDescription; a success passes an empty string, which
        // hides an earlier error.
        detach([](QPointer<MenuBarPanel> panel, MenuBarBackend* backend) -> QCoro::Task<void> {
            QString error;
            try {
                co_await backend->restartAdbServer();
            } catch (...) {
                error = errorDescription(std::current_exception());
            }
            // A panel deleted during the restart gets no message.
            if (!panel) co_return;
            panel->showRestartError(error.isEmpty() ? QString() : tr("Couldn't restart the adb server: %1").arg(error));
        }(QPointer<MenuBarPanel>(this), &backend_));
    });
    add(QStringLiteral("bell.slash"), tr("Clear All Notifications"), QStringLiteral("clearNotifications"), S::notifications,
        [this] { backend_.clearAllNotifications(); });
    add(QStringLiteral("doc.on.clipboard"), tr("Copy Diagnostics"), QStringLiteral("diagnostics"), S::diagnostics,
        [this] { backend_.copyDiagnostics(); });
    add(QStringLiteral("text.alignleft"), tr("Open Logcat Viewer\u2026"), QStringLiteral("logcat"), std::nullopt, [this] {
        const QList<Device> online = MenuBarModel::onlineDevices(backend_.devices());
        // Nothing happens with no device online, and the popup stays open; otherwise the first
        // online device is used.
        if (online.isEmpty()) return;
        if (isPopup()) hide();
        backend_.openLogcat(online.first());
    });
    return box;
}

void MenuBarPanel::popUp(const QRect& trayGeometry, const QPoint& cursor) {
    // Switches the widget to popup form each time, since showAsWindow may have made it a framed
    // window.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Just below the icon: a QRect's bottom is its last row.
    const QPoint anchor = trayGeometry.isValid() ? trayGeometry.bottomLeft() + QPoint(0, 1) : cursor;
    QScreen* screen = QGuiApplication::screenAt(anchor);
    // An anchor off every screen falls back to the primary screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    content_->layout()->activate();
    const QSize size = fittedSize(screen);
    setFixedWidth(size.width());
    setMaximumHeight(size.height());
    resize(size);
    QPoint at = anchor;
    if (screen) {
        const QRect area = screen->availableGeometry();
        // A tray at the bottom of the screen opens the panel above the icon.
        if (at.y() + height() > area.bottom() + 1)
            at.setY((trayGeometry.isValid() ? trayGeometry.top() : anchor.y()) - height());
        // Without tray geometry the panel is centred horizontally on the cursor.
        at.setX(at.x() - (trayGeometry.isValid() ? 0 : width() / 2));
        // The final rect is passed through WindowPlacement::keptWithin against the screen's
        // available area.
        at = WindowPlacement::keptWithin(QRect(at, size), area).topLeft();
    }
    move(at);
    // Each opening starts at the top: rows left scrolled from the last one
    // would stand where others were, under a click aimed at those.
    scroll_->verticalScrollBar()->setValue(0);
    show();
    raise();
    // The popup is shown, raised and activated so it receives keyboard and mouse input.
    activateWindow();
}

void MenuBarPanel::showAsWindow(bool activate) {
    // The window is rebuilt only when coming from the popup form or from hidden; a visible window
    // just comes forward.
    if (isPopup() || !isVisible()) {
        // The window is made anew each time, as at its first showing: one
        // framed before would keep its old frame in Qt, which then places it
        // a title bar higher than asked, with the title bar off the screen.
        if (isPopup()) setWindowFlags(Qt::Window);
        else if (testAttribute(Qt::WA_WState_Created)) destroy();
        content_->layout()->activate();
        // The size is fitted to the screen that WindowPlacement::screenFor picks for no given
        // widget.
        const QSize size = fittedSize(WindowPlacement::screenFor(nullptr));
        // The frame is recorded before placement, so a frame that arrives later is noticed by
        // moveEvent.
        sizedForFrame_ = frameAround();
        setFixedWidth(size.width());
        setMaximumHeight(size.height());
        WindowPlacement::fitOnScreenOf(*this, size, nullptr);
        scroll_->verticalScrollBar()->setValue(0);
    }
    // A minimised panel comes back too: without a tray it is the only way to
    // Settings and Quit.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // The attribute applies to this show only and is cleared after it, so later shows activate as
    // usual.
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    // A window shown without activation is neither raised nor focused.
    if (!activate) return;
    raise();
    activateWindow();
}

} // namespace veltrane
