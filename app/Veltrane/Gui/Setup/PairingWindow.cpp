/*
 * Hosts the pairing tabs: a header with a close button, one checkable tab button per pairing mode,
 * a banner for when browsing is impossible, the current pane, and a footer with status, spinner
 * and Done. The window owns the wireless browser, started on each show and stopped on each hide,
 * and a shared cancellable wait cancelled when the window is destroyed. Panes reach the window
 * only through the host interface. Work they start gets a flow context whose status and busy
 * callbacks hold a QPointer, so those callbacks do nothing once the window is gone. Switching mode
 * discards the old pane and builds a new one.
 */
#include "Veltrane/Gui/Setup/PairingWindow.h"

#include "DeviceDiscovery/CancellableWait.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Gui/Setup/BusySpinner.h"
#include "Veltrane/Gui/Setup/ManualIPPane.h"
#include "Veltrane/Gui/Setup/PairingCodePane.h"
#include "Veltrane/Gui/Setup/QRPane.h"
#include "Veltrane/Gui/Setup/SetupSymbols.h"
#include "Veltrane/Gui/Setup/USBPane.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace veltrane {

namespace {

// Takes the font by value, scales its point size and sets its weight. The default weight is
// Normal, so a caller that passes no weight also drops any bold.
QFont scaled(QFont font, qreal by, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(font.pointSizeF() * by);
    font.setWeight(weight);
    return font;
}

} // namespace

// The browser reads parts_, so parts_ must be declared before browser_ for its value to be ready.
// With no dnsSd in the parts, the browser is built with its own default.
PairingWindow::PairingWindow(Parts parts, QWidget* parent)
    : PairingPaneHost(parent), parts_(std::move(parts)),
      browser_(parts_.dnsSd ? new WirelessBrowser(parts_.dnsSd, parts_.clock, this) : new WirelessBrowser(this)),
      wait_(std::make_shared<CancellableWait>()), tabs_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("pairingWindow"));
    setWindowTitle(L10n(QStringLiteral("Pair a wireless device")));
    // 560 high would not fit a 1024×600 screen with a panel, title bar included.
    setFixedSize(560, 536);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 16, 24, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(L10n(QStringLiteral("Add Wireless Device")), this);
    title->setFont(scaled(title->font(), 1.45, QFont::Bold));
    auto* where = new QLabel(L10n(QStringLiteral("On your Android device: Settings → Developer options → Wireless debugging")),
                             this);
    where->setFont(scaled(where->font(), 0.85));
    where->setForegroundRole(QPalette::PlaceholderText);
    where->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(where);
    header->addLayout(titles, 1);
    auto* closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setFlat(true);
    closeButton->setAutoDefault(false);
    closeButton->setIcon(QIcon(SetupSymbols::pixmap(QStringLiteral("xmark.circle.fill"), 20, SetupSymbols::label(this, 0.5))));
    closeButton->setIconSize(QSize(20, 20));
    closeButton->setToolTip(L10n(QStringLiteral("Close")));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    header->addWidget(closeButton, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* picker = new QHBoxLayout;
    picker->setContentsMargins(24, 0, 24, 16);
    picker->setSpacing(0);
    // Each tab's id in the group is its mode's integer value, so idClicked maps back to the mode
    // with a plain cast.
    for (Mode mode : PairingRules::modes()) {
        auto* tab = new QPushButton(PairingRules::label(mode), this);
        tab->setObjectName(QStringLiteral("tab%1").arg(static_cast<int>(mode)));
        tab->setCheckable(true);
        tab->setAutoDefault(false);
        tabs_->addButton(tab, static_cast<int>(mode));
        picker->addWidget(tab, 1);
    }
    tabs_->setExclusive(true);
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setMode(static_cast<Mode>(id)); });
    column->addLayout(picker);

    // Linux asks no permission to browse; only a stopped Avahi daemon keeps phones from being found.
    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("avahiBanner"));
    const QColor orange = SetupSymbols::orange();
    banner_->setStyleSheet(QStringLiteral("#avahiBanner { background: rgba(%1, %2, %3, 0.12); border-radius: 8px; }")
                               .arg(orange.red())
                               .arg(orange.green())
                               .arg(orange.blue()));
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(10, 10, 10, 10);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(SetupSymbols::label(QStringLiteral("network.slash"), 18, orange, banner_), 0, Qt::AlignTop);
    auto* bannerText = new QLabel(L10n(QStringLiteral("Can't look for phones on the network: the Avahi daemon isn't "
                                                      "running. The USB and Manual IP tabs work without it.")),
                                  banner_);
    bannerText->setWordWrap(true);
    bannerText->setFont(scaled(bannerText->font(), 0.9));
    bannerRow->addWidget(bannerText, 1);
    auto* bannerBox = new QHBoxLayout;
    bannerBox->setContentsMargins(24, 0, 24, 12);
    bannerBox->addWidget(banner_);
    column->addLayout(bannerBox);

    // Holds the current pane and takes all the spare height between picker and footer.
    paneArea_ = new QVBoxLayout;
    paneArea_->setContentsMargins(24, 0, 24, 0);
    column->addLayout(paneArea_, 1);

    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("pairingFooter"));
    footer->setStyleSheet(QStringLiteral("#pairingFooter { background: rgba(127, 127, 127, 0.12); }"));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 16, 16, 16);
    footerRow->setSpacing(8);
    statusSymbol_ = new QLabel(footer);
    statusSymbol_->setObjectName(QStringLiteral("statusSymbol"));
    statusText_ = new QLabel(footer);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setWordWrap(true);
    statusText_->setTextFormat(Qt::PlainText);
    statusText_->setForegroundRole(QPalette::PlaceholderText);
    spinner_ = new BusySpinner(16, footer);
    spinner_->setObjectName(QStringLiteral("busy"));
    done_ = new QPushButton(L10n(QStringLiteral("Done")), footer);
    done_->setObjectName(QStringLiteral("doneButton"));
    done_->setAutoDefault(false);
    connect(done_, &QPushButton::clicked, this, &QWidget::close);
    footerRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
    footerRow->addWidget(statusText_, 1);
    // Takes the room while no status shows, so Done keeps its size.
    footerRow->addStretch(0);
    footerRow->addWidget(spinner_);
    footerRow->addWidget(done_);
    column->addWidget(footer);
    // The footer starts with only Done showing; setStatus and setWorking reveal the rest.
    statusSymbol_->hide();
    statusText_->hide();
    spinner_->hide();

    connect(browser_, &WirelessBrowser::lastErrorChanged, this, &PairingWindow::refreshBanner);
    // The USB list is filled before the first pane is built, so a USB pane sees it from the start.
    if (parts_.devices) usbDevices_ = PairingRules::usbDevices(parts_.devices());
    // Builds the pane for mode_'s initial value.
    showPane();
}

PairingWindow::~PairingWindow() {
    // The window's browser goes with it: a follow-up still waiting for the
    // phone's connect service could find nothing more.
    wait_->cancel();
}

void PairingWindow::devicesChanged(const QList<Device>& devices) {
    const QList<Device> usb = PairingRules::usbDevices(devices);
    // An unchanged USB list emits nothing, so listeners react only to a real change.
    if (usb == usbDevices_) return;
    usbDevices_ = usb;
    emit usbDevicesChanged();
}

void PairingWindow::setMode(Mode mode) {
    if (QAbstractButton* tab = tabs_->button(static_cast<int>(mode))) tab->setChecked(true);
    // The tab is checked even when the mode is the same. Returning while a pane exists means
    // clicking the current tab keeps its pane, but a call before any pane exists still builds one.
    if (mode_ == mode && pane_) return;
    mode_ = mode;
    showPane();
}

void PairingWindow::showPane() {
    // Re-checking here covers the constructor, which reaches showPane without going through
    // setMode.
    if (QAbstractButton* tab = tabs_->button(static_cast<int>(mode_))) tab->setChecked(true);
    // A tab shows a fresh pane each time (a new QR code, an empty code field).
    if (pane_) {
        pane_->hide();
        // Hidden at once but deleted only on return to the event loop. Any detached flow holding a
        // QPointer to it then sees null.
        pane_->deleteLater();
    }
    switch (mode_) {
    case Mode::usb: pane_ = new USBPane(*this); break;
    case Mode::qr: pane_ = new QRPane(*this); break;
    case Mode::pairingCode: pane_ = new PairingCodePane(*this); break;
    case Mode::manualIP: pane_ = new ManualIPPane(*this); break;
    }
    paneArea_->addWidget(pane_);
    // The banner depends on the mode, so it is recomputed for the new pane.
    refreshBanner();
}

bool PairingWindow::bannerShown() const { return !banner_->isHidden(); }

void PairingWindow::refreshBanner() {
    const bool avahiDown = PairingRules::browsingImpossible(browser_->lastError());
    // For example, a browsing error while the USB tab is open keeps the banner hidden, because
    // that tab needs no network search.
    banner_->setVisible(avahiDown && mode_ != Mode::usb);
}

void PairingWindow::setWorking(bool working) {
    // A repeated value returns early, so workingChanged fires only on a real change.
    if (working_ == working) return;
    working_ = working;
    spinner_->setVisible(working);
    emit workingChanged(working);
}

void PairingWindow::setStatus(const std::optional<QString>& text, bool isError, bool success) {
    statusMessage_ = text;
    statusIsError_ = isError;
    // A null text hides the symbol and text, and the footer's stretch then takes up their room.
    statusSymbol_->setVisible(text.has_value());
    statusText_->setVisible(text.has_value());
    if (text) {
        SetupSymbols::set(statusSymbol_,
                          isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
                          16, isError ? SetupSymbols::red() : SetupSymbols::green());
        statusText_->setText(*text);
    }
    // Only this window closes, and only while it is open: the timer goes with it.
    if (success && !isError)
        parts_.clock.singleShot(std::chrono::milliseconds(closeDelayMilliseconds), this, [this] { close(); });
}

PairingFlows::Context PairingWindow::flowContext() {
    QPointer<PairingWindow> self(this);
    // The context carries the browser, an ADB client on the configured binary with the system
    // clock, pointers to the services and clock, and the shared wait. The two empty callbacks are
    // filled in just below.
    PairingFlows::Context context{browser_, ADBWirelessClient(parts_.adbBinary, Clock::system()), &parts_.services,
                                  &parts_.clock, wait_, {}, {}};
    context.status = [self](const std::optional<QString>& text, bool isError, bool success) {
        if (self) self->setStatus(text, isError, success);
    };
    context.setWorking = [self](bool working) {
        if (self) self->setWorking(working);
    };
    return context;
}

void PairingWindow::showEvent(QShowEvent* event) {
    PairingPaneHost::showEvent(event);
    // The browser runs only while the window is visible; hideEvent stops it again.
    browser_->start();
    // Only the first show may switch to USB, and only when a phone is on the cable. Later shows
    // keep whatever tab the user chose.
    if (!didPickInitialMode_) {
        didPickInitialMode_ = true;
        // The device list is read again because it may have changed between construction and the
        // first show.
        if (parts_.devices) usbDevices_ = PairingRules::usbDevices(parts_.devices());
        if (!usbDevices_.isEmpty()) setMode(Mode::usb);
    }
}

void PairingWindow::hideEvent(QHideEvent* event) {
    browser_->stop();
    PairingPaneHost::hideEvent(event);
}

void PairingWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return presses the tab's own button where it has one, else Done.
        if (auto* button = pane_ ? pane_->findChild<QPushButton*>(QStringLiteral("defaultButton")) : nullptr;
            button && button->isVisible()) {
            // A disabled default button swallows Return without falling back to Done.
            if (button->isEnabled()) button->click();
        } else {
            done_->click();
        }
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // All other keys go to the base class.
    QWidget::keyPressEvent(event);
}

} // namespace veltrane
