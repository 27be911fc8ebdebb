#include "Veltrane/Gui/MenuBar/MenuBarPanel.h"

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
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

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
    label->setObjectName(QStringLiteral("symbol:") + symbol);
    return label;
}

QLabel* smallLabel(const QString& text, QWidget* parent, bool secondary = true) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    if (secondary) label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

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
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border-radius: 9px; padding: 2px 5px; font-size: 11px; }")
                              .arg(color, fill));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

// ---- MenuDeviceCard ----

QSet<QString>& MenuDeviceCard::hotspotRunning() {
    static QSet<QString> running;
    return running;
}

MenuDeviceCard::MenuDeviceCard(const Device& device, MenuBarBackend& backend, QWidget* parent)
    : QFrame(parent), device_(device), backend_(backend) {
    setObjectName(QStringLiteral("card:") + device.id);
    setStyleSheet(QStringLiteral("#%1 { background: rgba(128,128,128,0.10); border-radius: 10px; }")
                      .arg(QString(objectName()).replace(QLatin1Char(':'), QStringLiteral("\\:")).replace(QLatin1Char('.'), QStringLiteral("\\."))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    const QString name = MenuBarModel::deviceName(device);
    const auto battery = backend.battery(device.id);

    // Identity row.
    auto* identity = new QHBoxLayout;
    identity->setSpacing(8);
    identity->addWidget(symbolLabel(MenuBarModel::transportSymbol(device), 14, this));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* nameLabel = new QLabel(name, this);
    nameLabel->setObjectName(QStringLiteral("name"));
    QFont bold = nameLabel->font();
    bold.setBold(true);
    nameLabel->setFont(bold);
    names->addWidget(nameLabel);
    auto* maker = smallLabel(MenuBarModel::makerLine(device), this);
    maker->setObjectName(QStringLiteral("maker"));
    maker->setFont(QFont(QStringLiteral("monospace"), maker->font().pointSize()));
    names->addWidget(maker);
    identity->addLayout(names);
    identity->addStretch(1);
    if (battery) {
        auto* capsuleBox = new QFrame(this);
        capsuleBox->setObjectName(QStringLiteral("battery"));
        capsuleBox->setStyleSheet(QStringLiteral("#battery { background: rgba(128,128,128,0.12); border-radius: 8px; }"));
        auto* row = new QHBoxLayout(capsuleBox);
        row->setContentsMargins(6, 3, 6, 3);
        row->setSpacing(4);
        QLabel* symbol = symbolLabel(battery->sfSymbol(), 14, capsuleBox);
        const auto tint = MenuBarModel::batteryTint(*battery);
        symbol->setProperty("tint", tint == MenuBarModel::BatteryTint::green ? QStringLiteral("green")
                                    : tint == MenuBarModel::BatteryTint::red ? QStringLiteral("red")
                                                                             : QStringLiteral("primary"));
        if (tint != MenuBarModel::BatteryTint::primary) {
            QPixmap pixmap = symbol->pixmap();
            QPainter painter(&pixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), tint == MenuBarModel::BatteryTint::green ? QColor(0x34, 0xc7, 0x59)
                                                                                       : QColor(0xff, 0x3b, 0x30));
            painter.end();
            symbol->setPixmap(pixmap);
        }
        row->addWidget(symbol);
        auto* level = smallLabel(QString::number(battery->level) + QStringLiteral("%"), capsuleBox, false);
        level->setObjectName(QStringLiteral("level"));
        row->addWidget(level);
        capsuleBox->setToolTip(battery->isCharging
                                   ? tr("Charging (%1)").arg(PhoneBatteryMonitor::BatteryInfo::rawValue(battery->powerSource))
                                   : tr("On Battery (%1%)").arg(battery->level));
        identity->addWidget(capsuleBox);
    }
    column->addLayout(identity);

    // Tools row.
    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    if (battery) {
        // The two readings one above the other: side by side beside the two
        // buttons they would not fit the card and were cut ("Computer · 30.5°").
        auto* readings = new QVBoxLayout;
        readings->setSpacing(0);
        auto* source = smallLabel(PhoneBatteryMonitor::BatteryInfo::rawValue(battery->powerSource), this);
        source->setObjectName(QStringLiteral("powerSource"));
        readings->addWidget(source);
        if (battery->temperatureC) {
            auto* temperature =
                smallLabel(QStringLiteral("\u00b7 ") + QString::asprintf("%.1f", *battery->temperatureC) + QStringLiteral("\u00b0C"), this);
            temperature->setObjectName(QStringLiteral("temperature"));
            readings->addWidget(temperature);
        }
        tools->addLayout(readings);
    }
    tools->addStretch(1);
    const bool ringing = backend.isRinging(device.id);
    auto* ring = capsule(ringing ? QStringLiteral("bell.and.waves.left.and.right.fill") : QStringLiteral("bell.fill"),
                         ringing ? tr("Stop Ring") : tr("Ring Phone"),
                         tr("Ring phone at full volume (even in Silent mode) to find it"),
                         ringing ? QStringLiteral("#ff9500") : QStringLiteral("palette(mid)"),
                         ringing ? QStringLiteral("rgba(255,149,0,0.15)") : QStringLiteral("rgba(128,128,128,0.10)"), this);
    ring->setObjectName(QStringLiteral("ringButton"));
    if (!backend.has(MenuBarBackend::Service::findMyPhone)) {
        ring->setEnabled(false);
        ring->setToolTip(missingTooltip());
    }
    connect(ring, &QToolButton::clicked, this, [this, name] { backend_.toggleRing(device_.id, name); });
    tools->addWidget(ring);
    const bool hotspotOn = backend.isHotspotActive(device.id);
    auto* hotspot = capsule(QStringLiteral("personalhotspot"), hotspotOn ? tr("Hotspot On") : tr("Hotspot"),
                            tr("Toggle Instant Wi-Fi Hotspot on phone"),
                            hotspotOn ? QStringLiteral("#34c759") : QStringLiteral("palette(mid)"),
                            hotspotOn ? QStringLiteral("rgba(52,199,89,0.12)") : QStringLiteral("rgba(128,128,128,0.10)"), this);
    hotspot->setObjectName(QStringLiteral("hotspotButton"));
    if (!backend.has(MenuBarBackend::Service::hotspot)) {
        hotspot->setEnabled(false);
        hotspot->setToolTip(missingTooltip());
    } else if (hotspotRunning().contains(device.id)) {
        hotspot->setEnabled(false);
    }
    connect(hotspot, &QToolButton::clicked, this, [this, hotspot] {
        if (hotspotRunning().contains(device_.id)) return;
        hotspotRunning().insert(device_.id);
        hotspot->setEnabled(false);
        detach([](MenuBarBackend* backend, QString serial) -> QCoro::Task<void> {
            QPointer<MenuBarBackend> guard(backend);
            try {
                co_await backend->toggleHotspot(serial);
            } catch (...) {
                // The hotspot manager reports its own failures as toasts.
            }
            hotspotRunning().remove(serial);
            if (guard) emit guard->changed();
        }(&backend_, device_.id));
    });
    tools->addWidget(hotspot);
    column->addLayout(tools);
    column->addWidget(divider(this));

    // Operating modes.
    auto* caption = new QLabel(tr("OPERATING MODES"), this);
    QFont captionFont = caption->font();
    captionFont.setPointSize(7);
    captionFont.setBold(true);
    caption->setFont(captionFont);
    caption->setStyleSheet(QStringLiteral("color: palette(mid);"));
    column->addWidget(caption);
    auto* modes = new QHBoxLayout;
    modes->setSpacing(6);
    struct Mode {
        QString title, symbol, badge, name;
        std::function<QCoro::Task<void>(MenuBarBackend&, Device)> call;
    };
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
        tile->setText(mode.title + QLatin1Char('\n') + mode.badge);
        tile->setAutoRaise(true);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        tile->setStyleSheet(QStringLiteral("QToolButton { background: rgba(128,128,128,0.10); border-radius: 8px; padding: 6px 0; font-size: 11px; }"
                                           "QToolButton:hover { background: rgba(128,128,128,0.22); }"));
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
    const bool locked = backend.isPrivacyLocked();
    auto* lock = new QToolButton(this);
    lock->setObjectName(QStringLiteral("lockButton"));
    lock->setIcon(SymbolIcon::icon(locked ? QStringLiteral("lock.shield.fill") : QStringLiteral("lock.shield")));
    lock->setProperty("locked", locked);
    lock->setToolTip(locked ? tr("Unlock Mirror (Password)")
                            : tr("Lock Mirror for Privacy (%1)")
                                  .arg(QKeySequence(QStringLiteral("Ctrl+Meta+L")).toString(QKeySequence::NativeText)));
    lock->setAutoRaise(true);
    lock->setStyleSheet(fill);
    if (!backend.has(MenuBarBackend::Service::privacyLock)) {
        lock->setEnabled(false);
        lock->setToolTip(missingTooltip());
    }
    connect(lock, &QToolButton::clicked, this, [this, locked] {
        if (locked) backend_.requestUnlock();
        else backend_.engagePrivacyLock(QStringLiteral("Locked from Menu Bar"), true);
    });
    actions->addWidget(lock);
    const bool toWireless = MenuBarModel::wifiButtonSwitchesToWireless(device);
    auto* wifi = new QToolButton(this);
    wifi->setObjectName(QStringLiteral("wifiButton"));
    wifi->setIcon(SymbolIcon::icon(toWireless ? QStringLiteral("wifi") : QStringLiteral("eject.circle")));
    wifi->setProperty("symbol", toWireless ? QStringLiteral("wifi") : QStringLiteral("eject.circle"));
    wifi->setToolTip(toWireless ? tr("Switch to Wireless Mode") : tr("Disconnect Wireless Device"));
    wifi->setAutoRaise(true);
    wifi->setStyleSheet(fill);
    connect(wifi, &QToolButton::clicked, this, [this, toWireless] {
        detach(toWireless ? backend_.switchToWireless(device_) : backend_.disconnectWirelessDevice(device_));
    });
    actions->addWidget(wifi);
    column->addLayout(actions);
}

// ---- MenuBarPanel ----

MenuBarPanel::MenuBarPanel(MenuBarBackend& backend, QWidget* parent) : QWidget(parent), backend_(backend) {
    setObjectName(QStringLiteral("menuBarPanel"));
    setWindowTitle(QStringLiteral("Lumrick Mirror"));
    setFixedWidth(panelWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    connect(&backend_, &MenuBarBackend::changed, this, &MenuBarPanel::rebuild, Qt::QueuedConnection);
    rebuild();
}

void MenuBarPanel::rebuild() {
    const QString restartError = content_ ? content_->property("restartError").toString() : QString();
    if (content_) {
        // Out of the panel at once; deleted later, since a click of one of
        // its buttons may be what asked for the rebuild.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    auto* content = new QWidget(this);
    content_ = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    column->addWidget(header());
    column->addWidget(divider(content));
    if (QWidget* status = statusRow()) column->addWidget(status);
    const QList<Device> online = MenuBarModel::onlineDevices(backend_.devices());
    if (online.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(emptyState());
        column->addSpacing(8);
    } else {
        for (const Device& device : online) column->addWidget(new MenuDeviceCard(device, backend_, content));
    }
    column->addWidget(divider(content));
    column->addWidget(actionList());
    if (!restartError.isEmpty()) {
        auto* error = smallLabel(restartError, content);
        error->setObjectName(QStringLiteral("restartError"));
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #d70015;"));
        column->addWidget(error);
        content->setProperty("restartError", restartError);
    }
    column->addWidget(divider(content));
    QPushButton* quit = actionButton(QStringLiteral("power"), L10n(QStringLiteral("Quit Lumrick Mirror")), QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QPushButton::clicked, this, [this] { backend_.quit(); });
    column->addWidget(quit);
    layout_->addWidget(content);
    adjustSize();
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
    auto* count = smallLabel(MenuBarModel::countLine(int(MenuBarModel::onlineDevices(backend_.devices()).size())), box);
    count->setObjectName(QStringLiteral("countLine"));
    count->setFont(QFont(QStringLiteral("monospace"), count->font().pointSize()));
    lines->addWidget(count);
    row->addLayout(lines);
    row->addStretch(1);
    return box;
}

QWidget* MenuBarPanel::statusRow() {
    const ConnectionStatus status = backend_.connectionStatus();
    if (!MenuBarModel::showsStatusRow(status)) return nullptr;
    auto* box = new QFrame(content_);
    box->setObjectName(QStringLiteral("statusBox"));
    box->setStyleSheet(QStringLiteral("#statusBox { background: rgba(128,128,128,0.12); border-radius: 8px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->addWidget(symbolLabel(status.symbol(), 16, box));
    auto* title = new QLabel(status.title(), box);
    title->setObjectName(QStringLiteral("statusTitle"));
    title->setWordWrap(true);
    first->addWidget(title, 1);
    column->addLayout(first);
    if (const auto detail = status.detail()) {
        auto* second = smallLabel(*detail, box);
        second->setObjectName(QStringLiteral("statusDetail"));
        second->setWordWrap(true);
        column->addWidget(second);
    }
    if (MenuBarModel::statusRowHasButtons(status)) {
        auto* buttons = new QHBoxLayout;
        auto* tryAgain = new QPushButton(tr("Try Again"), box);
        tryAgain->setObjectName(QStringLiteral("tryAgain"));
        // A phone that needs its cable is retried alone; a broken server is
        // reset, and its healthy return reconnects the saved phones.
        const bool cable = status.kind == ConnectionStatus::Kind::needsCable;
        connect(tryAgain, &QPushButton::clicked, this, [this, cable] {
            if (cable) backend_.reconnectNow();
            else backend_.restartServer();
        });
        buttons->addWidget(tryAgain);
        auto* setUp = new QPushButton(tr("Set Up Phone\u2026"), box);
        setUp->setObjectName(QStringLiteral("setUpPhone"));
        if (!backend_.has(MenuBarBackend::Service::setup)) {
            setUp->setEnabled(false);
            setUp->setToolTip(missingTooltip());
        }
        connect(setUp, &QPushButton::clicked, this, [this] { backend_.openWindow(WindowKind::setup); });
        buttons->addWidget(setUp);
        buttons->addStretch(1);
        column->addLayout(buttons);
    }
    return box;
}

QWidget* MenuBarPanel::emptyState() {
    auto* box = new QWidget(content_);
    box->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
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
    quickSetup->setDefault(true);
    quickSetup->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
    if (!backend_.has(MenuBarBackend::Service::setup)) {
        quickSetup->setEnabled(false);
        quickSetup->setToolTip(missingTooltip());
    }
    connect(quickSetup, &QPushButton::clicked, this, [this] { backend_.openWindow(WindowKind::setup); });
    column->addWidget(quickSetup);
    return box;
}

QPushButton* MenuBarPanel::actionButton(const QString& symbol, const QString& text, const QString& name) {
    // A text that starts with its own symbol ("⚡") has none beside it, but
    // keeps the place of one so the texts of the list line up.
    QIcon icon;
    if (symbol.isEmpty()) {
        QPixmap blank(16, 16);
        blank.fill(Qt::transparent);
        icon = QIcon(blank);
    } else {
        icon = SymbolIcon::icon(symbol);
    }
    // A button reads "&" as a mnemonic mark.
    auto* button = new QPushButton(icon, QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")), content_);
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
        button->setParent(box);
        if (needs && !backend_.has(*needs)) {
            button->setEnabled(false);
            button->setToolTip(missingTooltip());
        }
        connect(button, &QPushButton::clicked, this, std::move(action));
        column->addWidget(button);
    };
    using S = MenuBarBackend::Service;
    add(QStringLiteral("rotate.right"), tr("Rotate (Landscape / Portrait)"), QStringLiteral("rotate"), std::nullopt,
        [this] { backend_.rotateFirstMirrorWindow(); });
    add(QStringLiteral("phone.fill"), L10n(QStringLiteral("Make Phone Call\u2026")), QStringLiteral("dial"), S::calls,
        [this] { backend_.showDialer(); });
    add(QString(), tr("\u26a1 Quick Setup (Plug in for 3 sec)\u2026"), QStringLiteral("quickSetup"), S::setup,
        [this] { backend_.openWindow(WindowKind::setup); });
    add(QStringLiteral("wifi"), tr("Connect Wirelessly without Cable\u2026"), QStringLiteral("pairing"), S::pairing,
        [this] { backend_.openWindow(WindowKind::pairing); });
    add(QStringLiteral("gearshape"), L10n(QStringLiteral("Settings\u2026")), QStringLiteral("settings"), std::nullopt,
        [this] { backend_.openSettings(); });
    add(QStringLiteral("arrow.triangle.2.circlepath"), L10n(QStringLiteral("Check for Updates\u2026")), QStringLiteral("updates"),
        S::updates, [this] { backend_.checkForUpdates(); });
    add(QStringLiteral("arrow.clockwise"), tr("Restart ADB Server & Clean Ports"), QStringLiteral("restartAdb"), std::nullopt, [this] {
        detach([](QPointer<MenuBarPanel> panel, MenuBarBackend* backend) -> QCoro::Task<void> {
            QString error;
            try {
                co_await backend->restartAdbServer();
            } catch (...) {
                error = errorDescription(std::current_exception());
            }
            if (!panel || !panel->content_) co_return;
            panel->content_->setProperty("restartError",
                                         error.isEmpty() ? QString() : tr("Couldn't restart the adb server: %1").arg(error));
            panel->rebuild();
        }(QPointer<MenuBarPanel>(this), &backend_));
    });
    add(QStringLiteral("bell.slash"), tr("Clear All Notifications"), QStringLiteral("clearNotifications"), S::notifications,
        [this] { backend_.clearAllNotifications(); });
    add(QStringLiteral("doc.on.clipboard"), tr("Copy Diagnostics"), QStringLiteral("diagnostics"), S::diagnostics,
        [this] { backend_.copyDiagnostics(); });
    add(QStringLiteral("text.alignleft"), tr("Open Logcat Viewer\u2026"), QStringLiteral("logcat"), std::nullopt, [this] {
        const QList<Device> online = MenuBarModel::onlineDevices(backend_.devices());
        if (!online.isEmpty()) backend_.openLogcat(online.first());
    });
    return box;
}

void MenuBarPanel::popUp(const QRect& trayGeometry, const QPoint& cursor) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    adjustSize();
    const QPoint anchor = trayGeometry.isValid() ? trayGeometry.bottomLeft() : cursor;
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    QPoint at = anchor;
    if (screen) {
        const QRect area = screen->availableGeometry();
        // A tray at the bottom of the screen opens the panel above the icon.
        if (at.y() + height() > area.bottom())
            at.setY((trayGeometry.isValid() ? trayGeometry.top() : anchor.y()) - height());
        at.setX(std::clamp(at.x() - (trayGeometry.isValid() ? 0 : width() / 2), area.left(), area.right() - width()));
        at.setY(std::clamp(at.y(), area.top(), area.bottom() - height()));
    }
    move(at);
    show();
    raise();
    activateWindow();
}

} // namespace veltrane
