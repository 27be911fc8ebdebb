/*
 * Builds the phone-controls popover: a scrolling panel with a header and its edit button, a grid
 * of tiles for window commands and frame rates, a Quick Bar dock row, and a two-by-two footer.
 * Each button gets its action from Actions through wire, and is disabled with a tooltip when no
 * action is given. tileLooks turns State plus three observed values (keymapper, privacy lock, any
 * phone ringing) into one TileLook per tile, in the same order as the commands in makeGrid, and
 * applyLooks pushes them onto the tiles again whenever the keymapper store signals a change. The
 * Quick Bar row repaints itself after its own clicks. The static helpers at the end size the
 * popover and place it beside an anchor rectangle according to the dock edge.
 */
#include "Veltrane/Gui/Mirror/MoreActionsPanel.h"

#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QStyle>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Every visible string in the panel goes through L10n.
QString localized(const char* key) { return L10n(QString::fromUtf8(key)); }

QString notAvailable() { return localized("Not available in this build"); }

// A button runs `action` when clicked; without one it is disabled and says
// why.
void wire(QAbstractButton* button, QObject* context, const std::function<void()>& action) {
    // An empty function disables the button for good; nothing here enables it again later.
    if (action) {
        // The action is copied into the lambda. The connection is tied to context and ends when
        // context is destroyed.
        QObject::connect(button, &QAbstractButton::clicked, context, [action] { action(); });
        return;
    }
    button->setEnabled(false);
    button->setToolTip(notAvailable());
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QString rgba(const QColor& colour) {
    // Alpha is written with three decimals, for style sheets: for example, alpha 0.6 gives
    // "rgba(r,g,b,0.600)".
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF(), 0, 'f', 3);
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The symbol at `side` pixels in one colour (a device-pixel ratio of two
// keeps it sharp on dense screens).
QPixmap tintedSymbol(const QString& symbol, int side, const QColor& colour) {
    const QIcon source = SymbolIcon::icon(symbol);
    if (source.isNull()) return {};
    // Rendered at twice the size, e.g. side 20 gives a 40×40 bitmap that is later drawn as 20×20.
    QPixmap pixmap = source.pixmap(QSize(side * 2, side * 2));
    if (pixmap.isNull()) return {};
    pixmap = pixmap.scaled(side * 2, side * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Ratio 1 while painting, so fillRect covers the whole double-size bitmap in pixel units.
    pixmap.setDevicePixelRatio(1.0);
    QPainter painter(&pixmap);
    // SourceIn keeps the symbol's alpha and replaces its colour, giving the symbol's shape in one
    // flat colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

QIcon tintedIcon(const QString& symbol, int side, const QColor& colour) {
    const QPixmap pixmap = tintedSymbol(symbol, side, colour);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

// A dynamic property holding each button's symbol name, so its icon can be tinted again later
// without re-reading the look.
const char* const symbolProperty = "moreSymbol";

// One button of the grid: a 44 by 44 rounded square holding the symbol (or a
// number), the label under it. The whole cell is the hit area.
class Tile : public QAbstractButton {
public:
    // Hover is enabled for enter/leave repaints. The tile expands to share its grid column, and
    // its minimum width of 10 lets columns shrink below sizeHint.
    explicit Tile(QWidget* parent) : QAbstractButton(parent) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(10);
    }

    void setLook(const MoreActionsPanel::TileLook& look) {
        look_ = look;
        setText(look.label);
        setProperty(symbolProperty, look.symbol);
        // Number tiles read their text before the label, e.g. "60 FPS"; symbol tiles read just the
        // label.
        setAccessibleName(look.text.isEmpty() ? look.label : look.text + QLatin1Char(' ') + look.label);
        update();
    }
    const MoreActionsPanel::TileLook& look() const { return look_; }
    bool hovering() const { return hovering_; }

    // As wide as the label's longest unbreakable piece at the smallest size
    // a label may take; the label takes up to two lines.
    QSize sizeHint() const override {
        // At least 60 px wide. The height is the 44 px square, 4 px spacing and two label lines at
        // the normal size.
        return {std::max(60, widestPiece(labelFont(smallestLabelPixels))), iconSide + spacing + labelHeight()};
    }
    QSize minimumSizeHint() const override { return {10, sizeHint().height()}; }

protected:
    void enterEvent(QEnterEvent* event) override {
        hovering_ = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovering_ = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Disabled tiles are drawn at 40% opacity.
        if (!isEnabled()) painter.setOpacity(0.4);
        const QColor primary = palette().color(QPalette::WindowText);
        const QRectF square((width() - iconSide) / 2.0, 0, iconSide, iconSide);
        QPainterPath path;
        path.addRoundedRect(square, 10, 10);
        // The square is filled at 18% of the text colour while hovered and enabled, otherwise 8%.
        painter.fillPath(path, withAlpha(primary, hovering_ && isEnabled() ? 0.18 : 0.08));
        const QColor colour = look_.tint.value_or(primary);
        // Tiles with text (the frame rates) draw that text in the square instead of a symbol.
        if (!look_.text.isEmpty()) {
            QFont font = systemFont(16, QFont::DemiBold);
            painter.setFont(font);
            painter.setPen(colour);
            painter.drawText(square, Qt::AlignCenter, look_.text);
        } else {
            const QPixmap symbol = tintedSymbol(look_.symbol, symbolSide, colour);
            if (!symbol.isNull()) {
                const QPointF corner(square.center().x() - symbolSide / 2.0, square.center().y() - symbolSide / 2.0);
                painter.drawPixmap(corner, symbol);
            }
        }
        painter.setFont(fittedLabelFont());
        painter.setPen(withAlpha(primary, 0.6));
        const QRect labelRect(0, iconSide + spacing, width(), labelHeight());
        // The label sits under the square at 60% alpha, word-wrapped. Anything past two lines is
        // clipped by the rect height.
        painter.drawText(labelRect, labelFlags, look_.label);
    }

private:
    static constexpr int iconSide = 44;
    static constexpr int symbolSide = 20;
    static constexpr int spacing = 4;
    static QFont labelFont() { return labelFont(labelPixels); }
    static constexpr int labelFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    static constexpr int labelPixels = 10;
    static constexpr int smallestLabelPixels = 8;
    static int labelHeight() { return 2 * QFontMetrics(labelFont()).height(); }
    static QFont labelFont(int pixels) { return systemFont(pixels, QFont::Normal); }
    int widestPiece(const QFont& font) const {
        // A rectangle 1 px wide forces a wrap at every break, so the bounding width is that of the
        // longest unbreakable piece.
        return QFontMetrics(font).boundingRect(QRect(0, 0, 1, 1000), labelFlags, look_.label).width();
    }
    // The label's size: smaller for a word longer than the tile is wide.
    QFont fittedLabelFont() const {
        int pixels = labelPixels;
        while (pixels > smallestLabelPixels && widestPiece(labelFont(pixels)) > width()) --pixels;
        return labelFont(pixels);
    }

    MoreActionsPanel::TileLook look_;
    bool hovering_ = false;
};

} // namespace

QColor MoreActionsPanel::accent() { return QColor(10, 132, 255); }

QColor MoreActionsPanel::tint(const char* name) { return MirrorOverlayBar::tint(name); }

// Width is fixed. Height comes from the content's size hint, capped at maximumHeight.
MoreActionsPanel::MoreActionsPanel(State state, Actions actions, Observed observed, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), actions_(std::move(actions)), observed_(std::move(observed)) {
    setObjectName(QStringLiteral("moreActionsPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    // A slim bar, as a scroll view's indicator.
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 1px; }"
        "QScrollBar::handle:vertical { background: rgba(128,128,128,0.55); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("moreContent"));
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);
    stack->addWidget(makeHeader());
    stack->addWidget(makeGrid());
    stack->addWidget(makeQuickBarRow());
    auto* divider = new QFrame(content);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(withAlpha(palette().color(QPalette::WindowText), 0.15))));
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(4, 0, 4, 0);
    dividerRow->addWidget(divider);
    stack->addLayout(dividerRow);
    stack->addWidget(makeFooter());
    scroll->setWidget(content);
    outer->addWidget(scroll);
    setFixedWidth(panelWidth);
    // As tall as the content needs, up to the panel's limit; the rest scrolls.
    content->setFixedWidth(panelWidth);
    const int wanted = content->sizeHint().height();
    fittingHeight_ = std::min(wanted, maximumHeight);
    setFixedHeight(fittingHeight_);
    // Past the cap the vertical bar appears, so the content is narrowed by the bar's width; the
    // horizontal bar is off and would otherwise be needed.
    if (wanted > maximumHeight) content->setFixedWidth(panelWidth - scroll->verticalScrollBar()->sizeHint().width());

    // Only keymapper changes are observed. Privacy lock and ringing are read again only when
    // applyLooks runs.
    if (observed_.keymapper) {
        connect(observed_.keymapper, &GameKeymapStore::isSessionActiveChanged, this, &MoreActionsPanel::refreshObserved);
        connect(observed_.keymapper, &GameKeymapStore::profilesChanged, this, &MoreActionsPanel::refreshObserved);
        connect(observed_.keymapper, &GameKeymapStore::currentProfileIndexChanged, this,
                &MoreActionsPanel::refreshObserved);
    }
}

MoreActionsPanel::~MoreActionsPanel() = default;

// Anything other than "mac" or "phone", including an empty string, shows Muted.
QString MoreActionsPanel::audioLabel(const QString& audioOutput) {
    if (audioOutput == QLatin1String("mac")) return localized("Computer");
    if (audioOutput == QLatin1String("phone")) return localized("Earphones");
    return localized("Muted");
}

QString MoreActionsPanel::audioLabel() const { return audioLabel(state_.audioOutput); }

bool MoreActionsPanel::keymapPlaying(GameKeymapStore* keymapper) {
    return keymapper && keymapper->isSessionActive() && keymapper->activeProfile().isEnabled;
}

// Entry i of the list styles tile i, so this order must match the commands array in makeGrid.
QList<MoreActionsPanel::TileLook> MoreActionsPanel::tileLooks(const State& s, bool keymapOn, bool privacyLocked,
                                                              bool anyRinging) {
    using Tint = std::optional<QColor>;
    const Tint none;
    auto sym = [](const char* name) { return QString::fromLatin1(name); };
    auto when = [](bool on, const char* yes, const char* no) { return QString::fromLatin1(on ? yes : no); };
    auto text = [](bool on, const char* yes, const char* no) { return localized(on ? yes : no); };
    const QString& audio = s.audioOutput;
    const bool mac = audio == QLatin1String("mac");
    const bool phone = audio == QLatin1String("phone");
    QList<TileLook> looks{
        {sym("chevron.backward"), localized("Back"), none, {}},
        {sym("circle"), localized("Home"), none, {}},
        {sym("square.stack"), localized("Recents"), none, {}},
        {sym("folder"), localized("Files"), none, {}},
        {sym("arrow.up.right.square"), localized("Pop-up (DeX)"), none, {}},
        {sym("display.2"), localized("DeX Monitor"), none, {}},
        {sym("camera"), localized("Capture"), none, {}},
        {when(s.isRecording, "stop.circle.fill", "record.circle"), text(s.isRecording, "Stop", "Record"),
         s.isRecording ? Tint(tint("red")) : none, {}},
        {sym("rotate.right"), localized("Rotate"), none, {}},
        {mac ? sym("speaker.wave.2.fill") : phone ? sym("headphones") : sym("speaker.slash.fill"), audioLabel(audio),
         mac ? accent() : phone ? tint("green") : tint("orange"), {}},
        {when(s.isScreenOff, "eye.slash.fill", "eye"), text(s.isScreenOff, "Show Screen", "Hide Screen"),
         s.isScreenOff ? Tint(tint("yellow")) : none, {}},
        {sym("rectangle.2.swap"), text(s.isForcedOpen, "Cover Display", "Inner Display"),
         s.isForcedOpen ? Tint(tint("green")) : none, {}},
        {when(s.isClipboardSyncing, "doc.on.clipboard.fill", "doc.on.clipboard"), localized("Clipboard"),
         s.isClipboardSyncing ? Tint(accent()) : none, {}},
        {when(s.isPinned, "pin.fill", "pin"), localized("Pin"), s.isPinned ? Tint(accent()) : none, {}},
        {when(s.isStayOn, "sun.max.fill", "sun.max"), text(s.isStayOn, "Stay Awake", "Allow Sleep"),
         s.isStayOn ? Tint(tint("orange")) : none, {}},
        {sym("power"), localized("Wake/Unlock"), none, {}},
        {sym("gamecontroller.fill"), text(keymapOn, "Gaming ON", "Gaming Mode"), keymapOn ? tint("green") : tint("indigo"),
         {}},
        {sym("globe"), localized("Language"), tint("cyan"), {}},
        {when(privacyLocked, "lock.open.fill", "lock.shield.fill"), text(privacyLocked, "Unlock Shield", "Privacy Lock"),
         privacyLocked ? tint("orange") : tint("purple"), {}},
        {when(anyRinging, "bell.slash.fill", "bell.and.waves.left.and.right.fill"),
         text(anyRinging, "Stop Ring", "Ring Phone"), anyRinging ? tint("red") : tint("orange"), {}},
    };
    // After the twenty fixed tiles comes one tile per frame rate, highlighted when it equals
    // currentFps.
    for (int fps : frameRates)
        looks << TileLook{QString(), QStringLiteral("FPS"), s.currentFps == fps ? Tint(accent()) : none,
                          QString::number(fps)};
    return looks;
}

MoreActionsPanel::TileLook MoreActionsPanel::lookOf(int tile) const {
    // tiles_ is filled only in makeGrid, with Tile objects, so the cast matches.
    return static_cast<const Tile*>(tiles_.at(tile))->look();
}

// MARK: parts

std::function<void()> MoreActionsPanel::command(WindowCommand command) const {
    // An empty function, and so a disabled button, unless perform and canPerform both exist and
    // canPerform accepts the command. This is checked once, when the button is built.
    if (!actions_.perform || !actions_.canPerform || !actions_.canPerform(command)) return {};
    return [perform = actions_.perform, command] { perform(command); };
}

QWidget* MoreActionsPanel::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 0, 4, 0);
    auto* symbol = new QLabel(header);
    symbol->setPixmap(tintedSymbol(QStringLiteral("slider.horizontal.3"), 14, accent()));
    row->addWidget(symbol);
    auto* title = new QLabel(localized("Phone Controls"), header);
    title->setObjectName(QStringLiteral("moreTitle"));
    title->setFont(systemFont(11, QFont::DemiBold));
    QPalette secondary = title->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(palette().color(QPalette::WindowText), 0.6));
    title->setPalette(secondary);
    // Long names wrap beside the edit button instead of pushing it off.
    title->setWordWrap(true);
    row->addWidget(title, 1);
    editButton_ = new QToolButton(header);
    editButton_->setObjectName(QStringLiteral("editQuickBar"));
    editButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    editButton_->setAutoRaise(true);
    editButton_->setCursor(Qt::PointingHandCursor);
    editButton_->setIcon(tintedIcon(QStringLiteral("pencil"), 11, accent()));
    editButton_->setIconSize(QSize(11, 11));
    editButton_->setText(localized("Edit Quick Bar…"));
    editButton_->setFont(systemFont(11, QFont::Medium));
    editButton_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    editButton_->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; background: transparent; padding: 0px; }").arg(rgba(accent())));
    wire(editButton_, this, command(WindowCommand::customize));
    row->addWidget(editButton_);
    // Where the title and the button do not fit side by side, the button
    // goes below the title, at the right.
    // (Less the scroll bar, which a tall panel shows.)
    const int inner = panelWidth - 2 * 12 - 2 * 4 - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Polished first so that sizeHint reflects the style sheet just set.
    editButton_->ensurePolished();
    // The three widths plus two row spacings are compared with the available width.
    if (symbol->sizeHint().width() + title->sizeHint().width() + editButton_->sizeHint().width() + 2 * row->spacing() > inner) {
        row->removeWidget(editButton_);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        row->removeWidget(title);
        column->addWidget(title);
        column->addWidget(editButton_, 0, Qt::AlignRight);
        row->addLayout(column, 1);
        // Keeps the symbol level with the title's first line once the column is taller.
        row->setAlignment(symbol, Qt::AlignTop);
    }
    return header;
}

QWidget* MoreActionsPanel::makeGrid() {
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("moreTiles"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(8);
    layout->setVerticalSpacing(8);
    // Equal stretch, so every column gets the same share of the width.
    for (int column = 0; column < columns; ++column) layout->setColumnStretch(column, 1);
    using C = WindowCommand;
    // The order here must match tileLooks, which styles tile i with look i.
    const WindowCommand commands[] = {
        C::sendBack,        C::sendHome,      C::sendRecents,         C::openFiles,        C::popOutCurrentApp,
        C::openDesktop,     C::takeScreenshot, C::toggleRecord,       C::rotateDevice,     C::cycleAudioOutput,
        C::toggleScreenOff, C::toggleFoldDisplay, C::toggleClipboardSync, C::togglePin,    C::toggleStayOn,
        C::wake,            C::toggleGameKeymapper, C::switchKeyboardLanguage, C::togglePrivacyLock, C::ringPhone,
    };
    QList<std::function<void()>> all;
    for (WindowCommand tile : commands) all << command(tile);
    // FPS tiles call changeFps with their own rate; without changeFps they are disabled.
    for (int fps : frameRates)
        all << (actions_.changeFps ? std::function<void()>([this, fps] { actions_.changeFps(fps); }) : std::function<void()>());
    for (int i = 0; i < all.size(); ++i) {
        auto* tile = new Tile(grid);
        // Object names are 1-based: tile1, tile2, and so on.
        tile->setObjectName(QStringLiteral("tile%1").arg(i + 1));
        wire(tile, this, all.at(i));
        // Filled row by row: tile i goes to row i / columns, column i % columns.
        layout->addWidget(tile, i / columns, i % columns);
        tiles_ << tile;
    }
    applyLooks();
    return grid;
}

void MoreActionsPanel::applyLooks() {
    const QList<TileLook> looks = tileLooks(state_, keymapPlaying(observed_.keymapper),
                                            observed_.isPrivacyLocked && observed_.isPrivacyLocked(),
                                            observed_.isAnyPhoneRinging && observed_.isAnyPhoneRinging());
    // Any tiles or looks past the shorter of the two lists are left alone.
    for (int i = 0; i < tiles_.size() && i < looks.size(); ++i) static_cast<Tile*>(tiles_.at(i))->setLook(looks.at(i));
}

void MoreActionsPanel::refreshObserved() { applyLooks(); }

QWidget* MoreActionsPanel::makeQuickBarRow() {
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("quickBarRow"));
    // The name above its buttons: side by side, long words would not fit.
    auto* column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(4, 0, 4, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    // The colour format "%1:" is itself localized, so each language can place its own separator.
    auto* label = new QLabel(localized("%1:").arg(localized("Quick Bar")), rowWidget);
    label->setFont(systemFont(11, QFont::Medium));
    QPalette secondary = label->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(palette().color(QPalette::WindowText), 0.6));
    label->setPalette(secondary);
    column->addWidget(label);
    column->addLayout(row);
    const std::tuple<HUDDockPosition, const char*, const char*> docks[] = {
        {HUDDockPosition::top, "rectangle.topthird.inset.filled", QT_TR_NOOP("Top")},
        {HUDDockPosition::left, "sidebar.left", QT_TR_NOOP("Left")},
        {HUDDockPosition::right, "sidebar.right", QT_TR_NOOP("Right")},
    };
    for (const auto& [position, symbol, title] : docks) {
        auto* button = new QToolButton(rowWidget);
        // The object name is the dock's raw value; refreshQuickBarRow compares it with the current
        // dock to find the selected button.
        button->setObjectName(HUDDockPositions::rawValue(position));
        button->setProperty(symbolProperty, QString::fromLatin1(symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCursor(Qt::PointingHandCursor);
        button->setText(localized(title));
        button->setIconSize(QSize(10, 10));
        // position is copied explicitly because structured bindings cannot be captured by name
        // before C++20.
        connect(button, &QToolButton::clicked, this, [this, position = position] {
            HUDShortcutManager::setDockPosition(position);
            // Shown at once, though the row is not otherwise told of changes.
            refreshQuickBarRow();
        });
        row->addWidget(button);
        dockButtons_ << button;
    }
    keepVisibleButton_ = new QToolButton(rowWidget);
    keepVisibleButton_->setObjectName(QStringLiteral("keepVisible"));
    keepVisibleButton_->setCursor(Qt::PointingHandCursor);
    keepVisibleButton_->setIconSize(QSize(10, 10));
    connect(keepVisibleButton_, &QToolButton::clicked, this, [this] {
        // Stored and announced, so every Quick Bar reads it again.
        HUDShortcutManager::setAlwaysVisible(!HUDShortcutManager::alwaysVisible());
        refreshQuickBarRow();
    });
    row->addWidget(keepVisibleButton_);
    row->addStretch(1);
    refreshQuickBarRow();
    return rowWidget;
}

void MoreActionsPanel::refreshQuickBarRow() {
    const HUDDockPosition current = HUDShortcutManager::dockPosition();
    const QColor primary = palette().color(QPalette::WindowText);
    for (QToolButton* button : std::as_const(dockButtons_)) {
        // Selected buttons get the accent colour, bold text and a 20% accent background; the
        // others get 6% of the text colour.
        const bool selected = button->objectName() == HUDDockPositions::rawValue(current);
        const QColor foreground = selected ? accent() : primary;
        button->setIcon(tintedIcon(button->property(symbolProperty).toString(), 10, foreground));
        button->setFont(systemFont(10, selected ? QFont::Bold : QFont::Normal));
        button->setChecked(selected);
        button->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 5px;"
                                             " padding: 3px 6px; }")
                                  .arg(rgba(foreground), rgba(withAlpha(selected ? accent() : primary, selected ? 0.2 : 0.06))));
    }
    const bool on = HUDShortcutManager::alwaysVisible();
    const QColor colour = on ? accent() : withAlpha(primary, 0.6);
    keepVisibleButton_->setIcon(tintedIcon(on ? QStringLiteral("pin.fill") : QStringLiteral("pin"), 10, colour));
    // The property is kept in step with the icon chosen above.
    keepVisibleButton_->setProperty(symbolProperty, on ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    keepVisibleButton_->setToolTip(localized(on ? "Always Keep Visible" : "Pin"));
    keepVisibleButton_->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: none; border-radius: 9px; padding: 4px; }")
            .arg(rgba(withAlpha(on ? accent() : primary, on ? 0.2 : 0.06))));
}

QToolButton* MoreActionsPanel::footerButton(const QString& symbol, const QString& title,
                                            const std::function<void()>& action) {
    // Footer buttons use 60% of the text colour for both icon and text.
    const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.6);
    // Made without a parent; adding it to the grid in makeFooter gives it one.
    auto* button = new QToolButton;
    button->setProperty(symbolProperty, symbol);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(tintedIcon(symbol, 11, secondary));
    button->setIconSize(QSize(11, 11));
    button->setText(title);
    button->setFont(systemFont(10, QFont::Medium));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent;"
                                         " padding: 4px 0px; }")
                              .arg(rgba(secondary)));
    wire(button, this, action);
    return button;
}

QWidget* MoreActionsPanel::makeFooter() {
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("moreFooter"));
    // Two by two: four names in one row do not fit in every language.
    auto* grid = new QGridLayout(footer);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    footerButtons_ = {
        footerButton(QStringLiteral("phone.fill"), localized("Call…"), command(WindowCommand::showDialer)),
        footerButton(QStringLiteral("square.grid.2x2"), localized("Apps…"), command(WindowCommand::openLauncher)),
        footerButton(QStringLiteral("photo.on.rectangle.angled"), localized("Photo Drop"),
                     command(WindowCommand::openPhotoStream)),
        footerButton(QStringLiteral("slider.horizontal.3"), localized("Quick Bar…"), command(WindowCommand::customize)),
    };
    // Two per row: Call and Apps in row 0, Photo Drop and Quick Bar in row 1.
    for (int i = 0; i < footerButtons_.size(); ++i) grid->addWidget(footerButtons_[i], i / 2, i % 2);
    return footer;
}

// MARK: the popover's geometry

QSize MoreActionsPanel::popoverSize(int fittingHeight) {
    // The width is always panelWidth; the height is clamped between the popover's minimum and
    // maximum.
    return {panelWidth, std::clamp(fittingHeight, minimumPopoverHeight, maximumPopoverHeight)};
}

QPoint MoreActionsPanel::popoverOrigin(const QRect& anchor, QSize size, HUDDockPosition dock, const QRect& area) {
    constexpr int gap = 4;
    QPoint origin;
    switch (dock) {
    case HUDDockPosition::top:
        // Centred under the anchor. QRect's bottom is inclusive, hence the +1: an anchor at y 10
        // with height 20 has bottom 29, so the popover starts at 29+1+4 = 34.
        origin = {anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + gap};
        break;
    case HUDDockPosition::left:
        // Opens to the right of a left-docked bar, centred vertically on the anchor.
        origin = {anchor.right() + 1 + gap, anchor.center().y() - size.height() / 2};
        break;
    case HUDDockPosition::right:
        // Opens to the left of a right-docked bar, with its right edge 4 px from the anchor.
        origin = {anchor.left() - gap - size.width(), anchor.center().y() - size.height() / 2};
        break;
    }
    // An invalid area skips clamping, and the raw origin is used.
    if (area.isValid()) {
        // Kept on the screen along the edge it does not open from.
        if (dock == HUDDockPosition::top)
            origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        else
            origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    return origin;
}

} // namespace veltrane
