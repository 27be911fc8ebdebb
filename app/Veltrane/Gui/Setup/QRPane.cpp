/*
 * Builds the QR tab. The constructor draws a random session name and password from the system
 * generator and renders them as a QR image. It also lays out three steps, a three-page waiting
 * indicator and a New QR Code button. Two host signals drive the pane: a change of the host's busy
 * flag refreshes the indicator, and a change of the browser's endpoints refreshes it and, while
 * the pane is visible, offers the browser's pairing candidates to considerPairing. The
 * pairingTriggered_ guard lets at most one pairing start per code; regenerate and a failed pairing
 * clear it. The pairing itself runs detached and holds the pane only through a QPointer.
 */
#include "Veltrane/Gui/Setup/QRPane.h"

#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/DetachedTask.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Setup/PairingFlows.h"
#include "Veltrane/Core/Setup/PairingRules.h"
#include "Veltrane/Core/Setup/QrCode.h"
#include "Veltrane/Gui/Setup/BusySpinner.h"
#include "Veltrane/Gui/Setup/PairingStepRow.h"
#include "Veltrane/Gui/Setup/PairingPaneHost.h"
#include "Veltrane/Gui/Setup/SetupSymbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Gives a wrapped, placeholder-coloured label at 85 % of the parent font's point size; for
// example, a 12 pt font gives 10.2 pt.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    return label;
}

} // namespace

QRPane::QRPane(PairingPaneHost& window) : QWidget(&window), window_(window) {
    setObjectName(QStringLiteral("qrPane"));
    // The session name later picks the phone's advertised service out of the candidates. The
    // password goes only into the code and into the pairing call.
    QRandomGenerator& generator = *QRandomGenerator::system();
    sessionName_ = PairingRules::newSessionName(generator);
    sessionPassword_ = PairingRules::newSessionPassword(generator);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("qrFrame"));
    frame->setStyleSheet(QStringLiteral("#qrFrame { background: white; border-radius: 8px; }"));
    auto* frameBox = new QVBoxLayout(frame);
    frameBox->setContentsMargins(8, 8, 8, 8);
    code_ = new QLabel(frame);
    code_->setObjectName(QStringLiteral("qrCode"));
    // 220 is also the side refreshCode scales the image to, so the pixmap fills the label exactly.
    code_->setFixedSize(220, 220);
    code_->setAlignment(Qt::AlignCenter);
    frameBox->addWidget(code_);
    row->addWidget(frame, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(PairingStepRow::make(
        1, L10n(QStringLiteral("On Android, tap **Pair device with QR code** in Wireless debugging.")), this));
    column->addWidget(PairingStepRow::make(2, L10n(QStringLiteral("Point the camera at this QR code.")), this));
    column->addWidget(
        PairingStepRow::make(3, L10n(QStringLiteral("Sarnolt pairs automatically once the phone scans it.")), this));

    // The page order is what refreshWaiting indexes into: the pairing bar first, then the scanning
    // hint, then an empty widget.
    waiting_ = new QStackedWidget(this);
    auto* pairing = new QWidget(waiting_);
    auto* pairingBox = new QVBoxLayout(pairing);
    pairingBox->setContentsMargins(0, 0, 0, 0);
    pairingBox->addWidget(new QLabel(L10n(QStringLiteral("Pairing…")), pairing));
    auto* bar = new QProgressBar(pairing);
    // A 0..0 range makes the bar an indeterminate busy indicator with no value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    pairingBox->addWidget(bar);
    auto* scanning = new QWidget(waiting_);
    auto* scanningRow = new QHBoxLayout(scanning);
    scanningRow->setContentsMargins(0, 0, 0, 0);
    scanningRow->addWidget(SetupSymbols::label(QStringLiteral("viewfinder"), 14, SetupSymbols::label(this, 0.6), scanning));
    scanningRow->addWidget(caption(L10n(QStringLiteral("Waiting for the phone to scan…")), scanning), 1);
    waiting_->addWidget(pairing);
    waiting_->addWidget(scanning);
    waiting_->addWidget(new QWidget(waiting_));
    column->addWidget(waiting_);
    column->addWidget(caption(L10n(QStringLiteral("Not working? Try the USB or Pairing Code tab.")), this));
    newCode_ = new QPushButton(L10n(QStringLiteral("New QR Code")), this);
    newCode_->setObjectName(QStringLiteral("newQrCode"));
    newCode_->setAutoDefault(false);
    connect(newCode_, &QPushButton::clicked, this, &QRPane::regenerate);
    column->addWidget(newCode_, 0, Qt::AlignLeft);
    column->addStretch(1);
    row->addLayout(column, 1);

    // Busy changes from any tab, not only this one, switch the indicator and enable or disable New
    // QR Code.
    connect(&window_, &PairingPaneHost::workingChanged, this, [this] { refreshWaiting(); });
    connect(&window_.browser(), &WirelessBrowser::endpointsChanged, this, [this] {
        refreshWaiting();
        // Only a visible pane pairs. A hidden pane catches up in showEvent, which runs the same
        // check.
        if (isVisible()) considerPairing(window_.browser().pairingCandidates());
    });
    refreshCode();
    refreshWaiting();
}

QString QRPane::qrPayload() const { return PairingRules::qrPayload(sessionName_, sessionPassword_); }

void QRPane::refreshCode() {
    // When QrCode::image yields a null image, a generic qrcode symbol of the same 220 size is
    // shown, so the layout keeps its shape.
    qrImage_ = QrCode::image(qrPayload());
    if (qrImage_.isNull()) {
        SetupSymbols::set(code_, QStringLiteral("qrcode"), 220, Qt::black);
        return;
    }
    // Sharp modules: scaled to fit without smoothing.
    const qreal ratio = devicePixelRatioF();
    // Scaling happens in device pixels: on a 2.0 ratio screen the side is 440, and setting the
    // ratio on the pixmap shows it at 220 logical pixels.
    const int side = static_cast<int>(220 * ratio);
    QPixmap pixmap = QPixmap::fromImage(
        qrImage_.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(ratio);
    code_->setPixmap(pixmap);
    // SetupSymbols::set tagged the label with a "symbol" name. Clearing that property marks the
    // label as showing the real code rather than the fallback symbol.
    code_->setProperty("symbol", QVariant());
}

void QRPane::refreshWaiting() {
    const bool working = window_.working();
    // Working gives page 0 (Pairing…). Idle with no candidates gives page 1 (waiting for the
    // scan). Idle with candidates gives page 2 (blank).
    waiting_->setCurrentIndex(working ? 0 : window_.browser().pairingCandidates().isEmpty() ? 1 : 2);
    newCode_->setEnabled(!working);
}

void QRPane::regenerate() {
    QRandomGenerator& generator = *QRandomGenerator::system();
    sessionName_ = PairingRules::newSessionName(generator);
    sessionPassword_ = PairingRules::newSessionPassword(generator);
    // A new session name needs a new match, so the one-shot guard is reset. The indicator is not
    // refreshed here and keeps its page until the next signal.
    pairingTriggered_ = false;
    refreshCode();
}

void QRPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Candidates that arrived while the pane was hidden are offered here, because the
    // endpointsChanged handler skips hidden panes.
    considerPairing(window_.browser().pairingCandidates());
}

void QRPane::considerPairing(const QList<WirelessEndpoint>& candidates) {
    // Three gates apply: one pairing per code, none while the host is busy with any tab, and
    // nothing to do on an empty list. PairingRules::considerPairing then returns the candidate
    // matching this session name, or nothing.
    if (pairingTriggered_ || window_.working() || candidates.isEmpty()) return;
    const std::optional<WirelessEndpoint> candidate = PairingRules::considerPairing(candidates, sessionName_);
    if (!candidate) return;
    // The guard is set before autoPair, so another endpointsChanged during the pairing cannot
    // start a second one.
    pairingTriggered_ = true;
    autoPair(*candidate);
}

void QRPane::autoPair(const WirelessEndpoint& candidate) {
    // The coroutine takes its context, candidate and password as by-value parameters and the pane
    // only as a QPointer. If the pane is deleted mid-pairing, self is null and the guard reset is
    // skipped.
    QPointer<QRPane> self(this);
    detach([](QPointer<QRPane> self, PairingFlows::Context context, WirelessEndpoint candidate,
              QString password) -> QCoro::Task<void> {
        // A success leaves pairingTriggered_ set, so this code never starts another pairing.
        // Status and busy state reach the host through the flow context.
        const bool connected = co_await PairingFlows::qrPair(std::move(context), std::move(candidate), std::move(password));
        // A failure lets the same code be taken again on the next change of the list.
        if (!connected && self) self->pairingTriggered_ = false;
    }(self, window_.flowContext(), candidate, sessionPassword_));
}

} // namespace veltrane
