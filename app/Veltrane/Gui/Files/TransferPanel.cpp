/*
 * Builds the strip that shows a running batch transfer. It has a direction symbol, a verb, the
 * current file name, the queue position, a progress bar, byte counts, a percentage and a Cancel
 * button. The constructor lays out the widgets once and ends by applying the default-constructed
 * state_. Each later setState stores the state and rewrites every widget from it through the
 * static text helpers, which need no instance. Cancel only re-emits cancelRequested, so stopping
 * the batch is left to whoever listens.
 */
#include "Veltrane/Gui/Files/TransferPanel.h"

#include "SharedModels/ByteName.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Files/FileTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

TransferPanel::TransferPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    symbol_ = new QLabel;
    row->addWidget(symbol_);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    verb_ = new QLabel;
    QFont medium = verb_->font();
    medium.setWeight(QFont::Medium);
    verb_->setFont(medium);
    name_ = new QLabel;
    // The phone's file name, as it stands.
    name_->setTextFormat(Qt::PlainText);
    name_->setForegroundRole(QPalette::PlaceholderText);
    name_->setMinimumWidth(40);
    // The Ignored horizontal policy lets the name shrink below its text's width, so a long name
    // cannot widen the strip; setState elides the text to fit instead.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    position_ = new QLabel;
    position_->setForegroundRole(QPalette::PlaceholderText);
    top->addWidget(verb_);
    top->addWidget(name_, 1);
    top->addWidget(position_);
    column->addLayout(top);
    bar_ = new QProgressBar;
    // A 0–1000 range shows tenths of a percent: setState turns a fraction of 0.4567 into the value
    // 456.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setMaximumHeight(8);
    column->addWidget(bar_);
    auto* bottom = new QHBoxLayout;
    bytes_ = new QLabel;
    bytes_->setForegroundRole(QPalette::PlaceholderText);
    percent_ = new QLabel;
    bottom->addWidget(bytes_);
    bottom->addStretch(1);
    bottom->addWidget(percent_);
    column->addLayout(bottom);
    row->addLayout(column, 1);
    cancel_ = new QPushButton(L10n(QStringLiteral("Cancel")));
    row->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, &TransferPanel::cancelRequested);
    // Applies the default state so every label already agrees with state() before the first real
    // setState.
    setState(state_);
}

QString TransferPanel::verb(const TransferState& state) {
    if (state.waitingForPhone) return L10n(QStringLiteral("The connection to the phone was lost. Waiting for it to come back…"));
    return state.kind == TransferState::Kind::upload ? L10n(QStringLiteral("Uploading"))
                                                     : L10n(QStringLiteral("Downloading"));
}

QString TransferPanel::position(const TransferState& state) {
    if (state.queue.isEmpty()) return {};
    // currentIndex counts from zero: index 1 in a 5-file queue reads "2 of 5".
    return L10n(QStringLiteral("%1 of %2")).arg(state.currentIndex + 1).arg(state.queue.size());
}

QString TransferPanel::bytes(const TransferState& state) {
    // A total of 0 leaves the label empty rather than printing a zero total.
    if (state.currentTotal == 0) return {};
    return FileTexts::size(state.currentBytes) + QStringLiteral(" / ") + FileTexts::size(state.currentTotal);
}

QString TransferPanel::percentage(const TransferState& state) { return QStringLiteral("%1%").arg(state.percent()); }

void TransferPanel::setState(const TransferState& state) {
    state_ = state;
    symbol_->setPixmap(SymbolIcon::icon(state.kind == TransferState::Kind::upload ? QStringLiteral("arrow.up")
                                                                                   : QStringLiteral("arrow.down"))
                           .pixmap(22, 22));
    verb_->setText(verb(state));
    // While the batch waits for the phone, the verb label carries the long message, so the name
    // and its tooltip are blanked.
    const QString shown = state.waitingForPhone ? QString() : printableName(state.currentName);
    // The name is elided in the middle, keeping its start and its extension, to the label's
    // current width, but never below the 40 px minimum width set in the constructor.
    name_->setText(fontMetrics().elidedText(shown, Qt::ElideMiddle, qMax(40, name_->width())));
    name_->setToolTip(shown);
    position_->setText(position(state));
    bar_->setValue(int(state.fraction() * 1000));
    bytes_->setText(bytes(state));
    percent_->setText(percentage(state));
    // Cancel stays disabled for as long as the batch waits for the phone.
    cancel_->setEnabled(!state.waitingForPhone);
}

} // namespace veltrane
