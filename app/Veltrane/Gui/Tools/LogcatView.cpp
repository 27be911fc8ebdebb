/*
 * Builds the logcat pane and binds it both ways to a LogcatViewModel. The pane has a toolbar, the
 * LogcatTextView and a status bar. Every user action is forwarded to the model. Each of the
 * model's change signals runs sync, which rewrites every control from the model's state. The text
 * view is handed to the model once the first sync has run, and the model fills it with lines. The
 * destructor takes it back, and each show event starts the stream.
 */
#include "Veltrane/Gui/Tools/LogcatView.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Tools/LogcatViewModel.h"
#include "Veltrane/Gui/Tools/LogcatTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

QToolButton* toolButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcon::icon(symbol));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setAutoRaise(true);
    return button;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

LogcatView::LogcatView(LogcatViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setMinimumSize(560, 320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 8, 8, 8);
    toolbar->setSpacing(8);
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(L10n(QStringLiteral("Package (com.example.app) or text")));
    filter_->addAction(SymbolIcon::icon(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
    // Qt's clear button shows only while there is text, as the field asks.
    filter_->setClearButtonEnabled(true);
    // Seeded before textChanged is connected, so this first fill is not echoed back to the model.
    filter_->setText(model_.filterText());
    toolbar->addWidget(filter_, 1);

    level_ = new QComboBox(this);
    level_->setFixedWidth(130);
    level_->setToolTip(L10n(QStringLiteral("Minimum level to show")));
    level_->setAccessibleName(L10n(QStringLiteral("Level")));
    // Each item's data is the level's integer value; sync finds items by it and the picker's
    // handler turns it back into a level.
    for (LogcatLine::Level level : LogcatLine::allLevels)
        level_->addItem(QStringLiteral("%1  %2+").arg(LogcatLine::letter(level), L10n(LogcatLine::name(level))),
                        static_cast<int>(level));
    toolbar->addWidget(level_);

    // Only the starting look: sync swaps icon and help text between Pause and Resume as the
    // model's paused state changes.
    pause_ = toolButton(QStringLiteral("pause.fill"), L10n(QStringLiteral("Pause")), this);
    autoScroll_ = toolButton(QStringLiteral("arrow.down.to.line"), L10n(QStringLiteral("Auto-scroll to newest")), this);
    autoScroll_->setCheckable(true);
    clear_ = toolButton(QStringLiteral("trash"), L10n(QStringLiteral("Clear")), this);
    copy_ = toolButton(QStringLiteral("doc.on.doc"), L10n(QStringLiteral("Copy selection (or everything shown)")), this);
    for (QToolButton* button : {pause_, autoScroll_, clear_, copy_}) toolbar->addWidget(button);
    column->addLayout(toolbar);
    column->addWidget(divider(this));

    text_ = new LogcatTextView(this);
    text_->setFrameShape(QFrame::NoFrame);
    column->addWidget(text_, 1);
    column->addWidget(divider(this));

    auto* statusBar = new QHBoxLayout;
    statusBar->setContentsMargins(10, 5, 10, 5);
    statusBar->setSpacing(8);
    light_ = new QLabel(this);
    light_->setFixedSize(7, 7);
    status_ = new QLabel(this);
    restart_ = new QPushButton(L10n(QStringLiteral("Restart")), this);
    restart_->setAttribute(Qt::WA_MacSmallSize);
    count_ = new QLabel(this);
    QFont caption = font();
    // The status text is 85% of the pane's font, so a 13-point font gives 11.05 points; the count
    // uses the same size in a fixed-width family, so its digits all take the same width.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    status_->setFont(caption);
    QFont digits = caption;
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({QStringLiteral("monospace")});
    count_->setFont(digits);
    for (QLabel* label : {status_, count_}) label->setForegroundRole(QPalette::PlaceholderText);
    statusBar->addWidget(light_);
    statusBar->addWidget(status_);
    statusBar->addWidget(restart_);
    statusBar->addStretch(1);
    statusBar->addWidget(count_);
    column->addLayout(statusBar);

    // Every edit, the clear button's included, goes straight to the model; sync sets the field
    // only when it differs, which stops the round trip.
    connect(filter_, &QLineEdit::textChanged, &model_, &LogcatViewModel::setFilterText);
    // A stored value that levelFromRaw does not accept sets nothing.
    connect(level_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (const auto level = LogcatLine::levelFromRaw(level_->itemData(index).toInt())) model_.setMinLevel(*level);
    });
    // Toggles from the model's state, not the button's, since the button itself is not checkable.
    connect(pause_, &QToolButton::clicked, this, [this] { model_.setPaused(!model_.paused()); });
    connect(autoScroll_, &QToolButton::toggled, &model_, &LogcatViewModel::setAutoScroll);
    connect(clear_, &QToolButton::clicked, &model_, &LogcatViewModel::clear);
    connect(copy_, &QToolButton::clicked, this, &LogcatView::copy);
    // Restart stops the stream before starting it again; sync shows the button only while the
    // stream is not running.
    connect(restart_, &QPushButton::clicked, this, [this] {
        model_.stop();
        model_.start();
    });
    // All seven signals go to the same full sync, so no control depends on which property changed.
    for (auto signal : {&LogcatViewModel::filterTextChanged, &LogcatViewModel::minLevelChanged,
                        &LogcatViewModel::pausedChanged, &LogcatViewModel::autoScrollChanged,
                        &LogcatViewModel::statusChanged, &LogcatViewModel::shownCountChanged,
                        &LogcatViewModel::runningChanged})
        connect(&model_, signal, this, &LogcatView::sync);
    sync();
    // Done last, after every control exists and shows the model's state.
    model_.setTextView(text_);
}

LogcatView::~LogcatView() {
    // Cleared only if the model still holds this pane's text view, so one attached later by
    // another pane stays in place.
    if (model_.textView() == text_) model_.setTextView(nullptr);
}

void LogcatView::sync() {
    if (filter_->text() != model_.filterText()) filter_->setText(model_.filterText());
    const int levelIndex = level_->findData(static_cast<int>(model_.minLevel()));
    // If no item carries the model's level, findData gives -1 and the picker shows no selection.
    if (level_->currentIndex() != levelIndex) level_->setCurrentIndex(levelIndex);
    const bool paused = model_.paused();
    pause_->setIcon(SymbolIcon::icon(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill")));
    const QString pauseHelp = L10n(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    pause_->setToolTip(pauseHelp);
    pause_->setAccessibleName(pauseHelp);
    autoScroll_->setChecked(model_.autoScroll());
    const bool running = model_.running();
    const QColor lightColour = running ? QColor(0x34, 0xC7, 0x59) : palette().color(QPalette::PlaceholderText);
    // A 7 × 7 label with 3-pixel rounded corners draws the running light as a small dot.
    light_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(lightColour.name()));
    // Shown as the stream tells it.
    status_->setText(model_.status());
    restart_->setVisible(!running);
    // The template is translated first and the count is filled in after, so translations must keep
    // %1.
    count_->setText(L10n(QStringLiteral("%1 lines")).arg(model_.shownCount()));
}

void LogcatView::copy() {
    QApplication::clipboard()->setText(text_->copyText());
}

void LogcatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Called on every show, including when the pane is shown again after being hidden.
    model_.start();
}

} // namespace veltrane
