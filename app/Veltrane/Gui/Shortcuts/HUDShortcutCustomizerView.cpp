/*
 * Builds the Quick Bar editor and the sheet that holds it. The customizer keeps a copy of the
 * bar's actions, dock position and always-visible flag taken from HUDShortcutManager. The
 * constructor builds the fixed parts once, and rebuild redraws the parts that follow that state:
 * the dock and preset selection, the preview strip, the active list and the available list. Every
 * edit is written to HUDShortcutManager at once. Dock and preset changes rebuild directly, while
 * move, remove and add don't; they are redrawn by reload, which runs on the manager's change
 * notification. HUDShortcutPickerSheet wraps the customizer in a scrolling sheet with a Done
 * button.
 */
#include "Veltrane/Gui/Shortcuts/HUDShortcutCustomizerView.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Secondary text takes the palette's placeholder colour, so it follows the active theme.
QString secondaryStyle() { return QStringLiteral("color: palette(placeholder-text);"); }

// Used for section headings and captions: 85% of the default size, optionally bold, in the
// secondary colour.
QLabel* smallLabel(const QString& text, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(bold);
    label->setFont(font);
    // Room for marks above capitals and for CJK glyphs, which reach past the
    // small font's ascent and descent ("VERFÜGBARE").
    label->setContentsMargins(0, 2, 0, 1);
    label->setStyleSheet(secondaryStyle());
    return label;
}

QFrame* tintedBox(QWidget* parent) {
    // The selector names only this frame's object name, so the grey rounded background doesn't
    // spread to its children.
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("tintedBox"));
    box->setStyleSheet(QStringLiteral("#tintedBox { background: rgba(127,127,127,0.10); border-radius: 10px; }"));
    return box;
}

// The symbol drawn in one colour (white on the dark preview strip).
QPixmap tinted(const QString& symbol, int size, const QColor& colour) {
    QPixmap pixmap = SymbolIcon::icon(symbol).pixmap(size, size);
    // A symbol without an icon gives a null pixmap, which is returned as it is instead of being
    // painted on.
    if (pixmap.isNull()) return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces every colour with the fill, giving a flat
    // silhouette in one colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

QLabel* iconLabel(const QString& symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::icon(symbol).pixmap(size, size));
    // The label has a fixed square size so the icon column keeps one width from row to row.
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* hintBadge(const QString& hint, QWidget* parent) {
    auto* badge = new QLabel(hint, parent);
    badge->setObjectName(QStringLiteral("hint"));
    // The badge uses the fixed-width system font at 80% of the label's size, on a faint rounded
    // backing.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(badge->font().pointSizeF() * 0.8);
    badge->setFont(font);
    badge->setStyleSheet(QStringLiteral("#hint { background: rgba(127,127,127,0.18); border-radius: 4px; "
                                        "padding: 1px 5px; }"));
    return badge;
}

QToolButton* symbolButton(const QString& objectName, const QString& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    // autoRaise draws the button flat until the pointer is over it.
    button->setAutoRaise(true);
    button->setIcon(SymbolIcon::icon(symbol));
    return button;
}

// An action's symbol, title and, when it has one, its hotkey badge.
void addActionLabels(QHBoxLayout* line, HUDShortcutAction action, QWidget* row) {
    line->addWidget(iconLabel(HUDShortcutActions::symbol(action), 16, row));
    auto* title = new QLabel(HUDShortcutActions::title(action), row);
    title->setObjectName(QStringLiteral("title"));
    // Long titles wrap instead of widening the sheet.
    title->setWordWrap(true);
    line->addWidget(title, 1);
    const QString hint = HUDShortcutActions::shortcutHint(action);
    // An action without a hotkey gets no badge.
    if (!hint.isEmpty()) line->addWidget(hintBadge(hint, row));
}

void clear(QLayout* layout) {
    // takeAt(0) is called until it returns null, which empties the layout front to back; each
    // layout item is deleted at once and its widget later.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Rebuilds run inside the click of a button in the list.
            widget->hide();
            // hide takes the widget off screen at once, while deleteLater waits for the event
            // loop, after the handler of the clicked button in these rows has returned.
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

// The three members start from the stored settings, so the first rebuild already shows them.
HUDShortcutCustomizerView::HUDShortcutCustomizerView(QWidget* parent)
    : QWidget(parent),
      selectedActions_(HUDShortcutManager::loadActions()),
      dockPosition_(HUDShortcutManager::dockPosition()),
      alwaysVisible_(HUDShortcutManager::alwaysVisible()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* intro = smallLabel(
        L10n(QStringLiteral("Customize the Quick Bar on the phone mirror window. Dock it horizontally along the top or "
                            "vertically down the left or right side for power-user access to up to 16 tools.")),
        false, this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    // Position and mode.
    QFrame* positionBox = tintedBox(this);
    auto* positionColumn = new QVBoxLayout(positionBox);
    positionColumn->setContentsMargins(10, 10, 10, 10);
    auto* headingRow = new QHBoxLayout;
    headingRow->addWidget(smallLabel(L10n(QStringLiteral("BAR POSITION & MODE")), true, positionBox));
    headingRow->addStretch(1);
    alwaysVisibleSwitch_ = new QCheckBox(L10n(QStringLiteral("Always Keep Visible")), positionBox);
    alwaysVisibleSwitch_->setObjectName(QStringLiteral("alwaysVisibleSwitch"));
    // A toggle that matches the stored value writes nothing. rebuild sets the box with signals
    // blocked, so only the user's toggles reach the manager.
    connect(alwaysVisibleSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (on == alwaysVisible_) return;
        alwaysVisible_ = on;
        HUDShortcutManager::setAlwaysVisible(on);
    });
    headingRow->addWidget(alwaysVisibleSwitch_);
    positionColumn->addLayout(headingRow);

    auto* dockRow = new QHBoxLayout;
    // dockButtons_ is filled in allCases order, and rebuild relies on that order to match button i
    // with position i.
    for (HUDDockPosition position : HUDDockPositions::allCases()) {
        auto* button = new QToolButton(positionBox);
        button->setObjectName(QStringLiteral("dock.") + HUDDockPositions::rawValue(position));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(SymbolIcon::icon(HUDDockPositions::symbol(position)));
        // Three to a row in a narrow sheet: the part in brackets goes on a line of its own.
        QString title = HUDDockPositions::title(position);
        // The " (" becomes a line break, so a bracketed part of the title starts the second line
        // under the icon.
        title.replace(QStringLiteral(" ("), QStringLiteral("\n("));
        button->setText(title);
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        button->setFont(small);
        // The button is checkable so the chosen position shows as checked; rebuild sets that state
        // together with the highlight style.
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A click stores the position and rebuilds at once, so the selection and the preview
        // heading follow it.
        connect(button, &QToolButton::clicked, this, [this, position] {
            dockPosition_ = position;
            HUDShortcutManager::setDockPosition(position);
            rebuild();
        });
        dockButtons_.append(button);
        dockRow->addWidget(button, 1);
    }
    positionColumn->addLayout(dockRow);

    positionColumn->addWidget(smallLabel(L10n(QStringLiteral("Quick Presets:")), false, positionBox));
    auto* presetRow = new QHBoxLayout;
    // The count in the label is read from the preset list itself, so it matches whatever
    // defaultActions returns.
    auto* standard = new QPushButton(
        L10n(QStringLiteral("Standard (%1 Buttons)")).arg(HUDShortcutManager::defaultActions().size()), positionBox);
    standard->setObjectName(QStringLiteral("presetStandard"));
    standard->setAutoDefault(false);
    // Standard passes false, so the dock stays where it is.
    connect(standard, &QPushButton::clicked, this,
            [this] { applyPreset(HUDShortcutManager::defaultActions(), false); });
    auto* powerUser = new QPushButton(
        L10n(QStringLiteral("Power User Vertical (%1 Buttons)")).arg(HUDShortcutManager::powerUserActions().size()),
        positionBox);
    powerUser->setObjectName(QStringLiteral("presetPowerUser"));
    powerUser->setAutoDefault(false);
    for (QPushButton* preset : {standard, powerUser}) {
        QFont small = preset->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        preset->setFont(small);
    }
    // Power User passes true, which moves a top bar to the right side; any other dock position is
    // kept.
    connect(powerUser, &QPushButton::clicked, this,
            [this] { applyPreset(HUDShortcutManager::powerUserActions(), true); });
    // Both buttons are kept so rebuild can mark the preset whose list the bar holds.
    standardPreset_ = standard;
    powerUserPreset_ = powerUser;
    presetRow->addWidget(standard);
    presetRow->addWidget(powerUser);
    presetRow->addStretch(1);
    positionColumn->addLayout(presetRow);
    column->addWidget(positionBox);

    // Preview.
    QFrame* previewBox = tintedBox(this);
    auto* previewColumn = new QVBoxLayout(previewBox);
    previewColumn->setContentsMargins(10, 10, 10, 10);
    previewHeading_ = smallLabel(QString(), true, previewBox);
    previewHeading_->setObjectName(QStringLiteral("previewHeading"));
    previewHeading_->setAlignment(Qt::AlignCenter);
    previewColumn->addWidget(previewHeading_);
    auto* scroll = new QScrollArea(previewBox);
    scroll->setFrameShape(QFrame::NoFrame);
    // A single row of tiles 64 px high, which scrolls only sideways when the bar is wider than the
    // box.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(64);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* stripHolder = new QWidget(scroll);
    auto* holderRow = new QHBoxLayout(stripHolder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    auto* strip = new QFrame(stripHolder);
    strip->setObjectName(QStringLiteral("previewStrip"));
    strip->setStyleSheet(QStringLiteral("#previewStrip { background: rgba(31,31,31,0.92); border: 1px solid "
                                        "rgba(255,255,255,0.2); border-radius: 9px; }"));
    // Tiles go into this layout; its parent widget is the dark strip, which rebuildPreview uses as
    // the tiles' parent.
    previewStrip_ = new QHBoxLayout(strip);
    previewStrip_->setContentsMargins(8, 6, 8, 6);
    previewStrip_->setSpacing(4);
    // The stretches on both sides centre the strip while it is narrower than the box.
    holderRow->addStretch(1);
    holderRow->addWidget(strip);
    holderRow->addStretch(1);
    scroll->setWidget(stripHolder);
    previewColumn->addWidget(scroll);
    column->addWidget(previewBox);

    // Active list.
    auto* activeHeadingRow = new QHBoxLayout;
    activeHeading_ = smallLabel(QString(), true, this);
    activeHeading_->setObjectName(QStringLiteral("activeHeading"));
    activeHeadingRow->addWidget(activeHeading_);
    activeHeadingRow->addStretch(1);
    auto* reorderHint = smallLabel(L10n(QStringLiteral("Use arrows to reorder")), false, this);
    reorderHint->setStyleSheet(QStringLiteral("color: rgba(127,127,127,0.7);"));
    activeHeadingRow->addWidget(reorderHint);
    column->addLayout(activeHeadingRow);
    // activeList_ and availableList_ stay empty until rebuild fills them.
    activeList_ = new QVBoxLayout;
    activeList_->setSpacing(4);
    column->addLayout(activeList_);

    // Available list.
    column->addWidget(smallLabel(L10n(QStringLiteral("AVAILABLE ACTIONS")), true, this));
    availableList_ = new QVBoxLayout;
    availableList_->setSpacing(2);
    column->addLayout(availableList_);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->addWidget(smallLabel(L10n(QStringLiteral("More (⋯) is always included at the end.")), false, this));
    footer->addStretch(1);
    auto* reset = new QPushButton(L10n(QStringLiteral("Reset to Defaults")), this);
    reset->setObjectName(QStringLiteral("resetButton"));
    reset->setAutoDefault(false);
    // Reset does the same as the Standard preset: the default list, with the dock unchanged.
    connect(reset, &QPushButton::clicked, this, [this] { applyPreset(HUDShortcutManager::defaultActions(), false); });
    footer->addWidget(reset);
    column->addLayout(footer);
    column->addStretch(1);

    // Every change notification reloads all three values and rebuilds, including those that follow
    // this view's own saves.
    NotificationCenter::shared().observe(HUDShortcutManager::didChangeNotification, this,
                                         [this](QObject*, const QVariantMap&) { reload(); });
    // Fills the parts that depend on state; the constructor only builds their containers.
    rebuild();
}

void HUDShortcutCustomizerView::move(int from, int to) {
    const int count = static_cast<int>(selectedActions_.size());
    // Indexes out of range are ignored. With [A, B, C], move(2, 1) gives [A, C, B], and move(0,
    // −1) does nothing.
    if (from < 0 || from >= count || to < 0 || to >= count) return;
    QList<HUDShortcutAction> list = selectedActions_;
    list.move(from, to);
    selectedActions_ = list;
    // The list is only saved here; the redraw comes through reload.
    HUDShortcutManager::saveActions(list);
}

void HUDShortcutCustomizerView::remove(HUDShortcutAction action) {
    // A bar with one action keeps it, and an action not on the bar is ignored; removeOne drops the
    // first match.
    if (selectedActions_.size() < 2 || !selectedActions_.contains(action)) return;
    QList<HUDShortcutAction> list = selectedActions_;
    list.removeOne(action);
    selectedActions_ = list;
    HUDShortcutManager::saveActions(list);
}

void HUDShortcutCustomizerView::add(HUDShortcutAction action) {
    // A full bar (maxShortcuts actions) or an action already on the bar is ignored, so add never
    // creates a duplicate.
    if (selectedActions_.size() >= HUDShortcutManager::maxShortcuts || selectedActions_.contains(action)) return;
    QList<HUDShortcutAction> list = selectedActions_;
    list.append(action);
    selectedActions_ = list;
    HUDShortcutManager::saveActions(list);
}

void HUDShortcutCustomizerView::applyPreset(const QList<HUDShortcutAction>& actions, bool moveTopBarRight) {
    // The preset list replaces the bar's list whole, order included.
    selectedActions_ = actions;
    HUDShortcutManager::saveActions(actions);
    if (moveTopBarRight && dockPosition_ == HUDDockPosition::top) {
        dockPosition_ = HUDDockPosition::right;
        HUDShortcutManager::setDockPosition(HUDDockPosition::right);
    }
    rebuild();
}

void HUDShortcutCustomizerView::reload() {
    // All three values are taken again from the manager, replacing the local copies, and then
    // everything is redrawn.
    selectedActions_ = HUDShortcutManager::loadActions();
    dockPosition_ = HUDShortcutManager::dockPosition();
    alwaysVisible_ = HUDShortcutManager::alwaysVisible();
    rebuild();
}

void HUDShortcutCustomizerView::rebuild() {
    {
        // Signals are blocked so setting the box doesn't fire toggled and write the value back;
        // the blocker ends with the braces.
        const QSignalBlocker blocker(alwaysVisibleSwitch_);
        alwaysVisibleSwitch_->setChecked(alwaysVisible_);
    }
    for (int i = 0; i < dockButtons_.size(); ++i) {
        // i indexes both dockButtons_ and allCases, which were built in the same order.
        const bool current = HUDDockPositions::allCases().at(i) == dockPosition_;
        dockButtons_[i]->setChecked(current);
        dockButtons_[i]->setStyleSheet(
            current ? QStringLiteral("QToolButton { border: 1.5px solid palette(highlight); border-radius: 6px; "
                                     "background: rgba(48,140,255,0.15); color: palette(highlight); padding: 4px; }")
                    : QStringLiteral("QToolButton { border: 1px solid rgba(127,127,127,0.35); border-radius: 6px; "
                                     "padding: 4px; }"));
    }
    // A preset is a choice like the dock position: drawn as chosen only
    // while the bar holds its list, never merely to stand out.
    const std::pair<QPushButton*, const QList<HUDShortcutAction>&> presets[] = {
        {standardPreset_, HUDShortcutManager::defaultActions()},
        {powerUserPreset_, HUDShortcutManager::powerUserActions()}};
    for (const auto& [button, actions] : presets) {
        // Whole lists are compared, order included: the standard actions in a different order mark
        // neither preset as chosen.
        const bool current = selectedActions_ == actions;
        button->setProperty("current", current);
        button->setStyleSheet(current ? QStringLiteral("QPushButton { border: 1.5px solid palette(highlight); "
                                                       "border-radius: 5px; background: rgba(48,140,255,0.15); "
                                                       "color: palette(highlight); padding: 3px 10px; }")
                                      : QStringLiteral("QPushButton { border: 1px solid rgba(127,127,127,0.35); "
                                                       "border-radius: 5px; padding: 3px 10px; }"));
    }
    // All three lists are rebuilt from scratch on every call.
    rebuildPreview();
    rebuildActiveList();
    rebuildAvailableList();
}

void HUDShortcutCustomizerView::rebuildPreview() {
    // The heading reads PREVIEW, then the dock title in capitals in brackets.
    previewHeading_->setText(L10n(QStringLiteral("PREVIEW")) + QStringLiteral(" (") +
                             HUDDockPositions::title(dockPosition_).toUpper() + QStringLiteral(")"));
    clear(previewStrip_);
    QWidget* strip = previewStrip_->parentWidget();
    QStringList symbols;
    for (HUDShortcutAction action : selectedActions_) symbols << HUDShortcutActions::symbol(action);
    // The ellipsis is added last, after the chosen actions, as the footer text says of More.
    symbols << QStringLiteral("ellipsis");
    for (const QString& symbol : symbols) {
        QLabel* tile = iconLabel(symbol, 18, strip);
        // The pixmap from iconLabel is replaced with a white silhouette for the dark strip, and
        // the tile grows to 26 px around the 18 px icon.
        tile->setPixmap(tinted(symbol, 18, Qt::white));
        tile->setFixedSize(26, 26);
        tile->setObjectName(QStringLiteral("previewTile"));
        // Each tile carries its symbol name as a property.
        tile->setProperty("symbol", symbol);
        tile->setStyleSheet(QStringLiteral("#previewTile { background: rgba(255,255,255,0.10); border-radius: 6px; }"));
        previewStrip_->addWidget(tile);
    }
}

void HUDShortcutCustomizerView::rebuildActiveList() {
    // With 5 actions the heading reads ACTIVE BUTTONS (5 / N), where N is maxShortcuts.
    activeHeading_->setText(L10n(QStringLiteral("ACTIVE BUTTONS")) + QStringLiteral(" (") +
                            QString::number(selectedActions_.size()) + QStringLiteral(" / ") +
                            QString::number(HUDShortcutManager::maxShortcuts) + QStringLiteral(")"));
    clear(activeList_);
    const int count = static_cast<int>(selectedActions_.size());
    for (int i = 0; i < count; ++i) {
        const HUDShortcutAction action = selectedActions_.at(i);
        QFrame* row = tintedBox(this);
        row->setObjectName(QStringLiteral("activeRow"));
        row->setStyleSheet(QStringLiteral("#activeRow { background: rgba(48,140,255,0.08); border-radius: 7px; }"));
        row->setProperty("action", HUDShortcutActions::rawValue(action));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 3, 4, 3);
        auto* number = new QLabel(QString::number(i + 1) + QLatin1Char('.'), row);
        number->setObjectName(QStringLiteral("number"));
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        number->setFont(digits);
        // The number column is as wide as "16.", so one- and two-digit numbers keep the titles in
        // a single column.
        number->setMinimumWidth(number->fontMetrics().horizontalAdvance(QStringLiteral("16.")));
        line->addWidget(number);
        addActionLabels(line, action, row);
        QToolButton* up = symbolButton(QStringLiteral("up"), QStringLiteral("arrow.up"), row);
        // The first row can't move up and the last can't move down, so the arrows only ask move
        // for indexes in range.
        up->setEnabled(i > 0);
        // The lambda captures the row index as built; each rebuild makes new rows with fresh
        // indexes.
        connect(up, &QToolButton::clicked, this, [this, i] { move(i, i - 1); });
        QToolButton* down = symbolButton(QStringLiteral("down"), QStringLiteral("arrow.down"), row);
        down->setEnabled(i < count - 1);
        connect(down, &QToolButton::clicked, this, [this, i] { move(i, i + 1); });
        QToolButton* removeButton = symbolButton(QStringLiteral("remove"), QStringLiteral("xmark.circle.fill"), row);
        removeButton->setToolTip(L10n(QStringLiteral("Remove from Quick Bar")));
        // Removal is offered only while there are more rows than minShortcuts.
        removeButton->setEnabled(count > HUDShortcutManager::minShortcuts);
        // The action is captured by value rather than by index, so remove finds it wherever it now
        // sits.
        connect(removeButton, &QToolButton::clicked, this, [this, action] { remove(action); });
        line->addWidget(up);
        line->addWidget(down);
        line->addWidget(removeButton);
        activeList_->addWidget(row);
    }
}

void HUDShortcutCustomizerView::rebuildAvailableList() {
    clear(availableList_);
    // Whether the bar is full is worked out once, for all rows.
    const bool full = selectedActions_.size() >= HUDShortcutManager::maxShortcuts;
    for (HUDShortcutAction action : HUDShortcutActions::allCases()) {
        // Only actions not on the bar are listed, in allCases order.
        if (selectedActions_.contains(action)) continue;
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("availableRow"));
        row->setProperty("action", HUDShortcutActions::rawValue(action));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 1, 4, 1);
        addActionLabels(line, action, row);
        auto* addButton = new QToolButton(row);
        addButton->setObjectName(QStringLiteral("add"));
        addButton->setAutoRaise(true);
        addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        addButton->setIcon(SymbolIcon::icon(QStringLiteral("plus.circle.fill")));
        addButton->setText(L10n(QStringLiteral("Add")));
        // When the bar is full, every Add button is disabled and greyed, matching the limit that
        // add checks itself.
        addButton->setEnabled(!full);
        addButton->setStyleSheet(full ? QStringLiteral("QToolButton { color: rgba(127,127,127,0.5); }")
                                      : QStringLiteral("QToolButton { color: palette(highlight); }"));
        connect(addButton, &QToolButton::clicked, this, [this, action] { add(action); });
        line->addWidget(addButton);
        availableList_->addWidget(row);
    }
}

HUDShortcutPickerSheet::HUDShortcutPickerSheet(std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), onDone_(std::move(onDone)) {
    // The sheet has a fixed width of 440, and the customizer's long labels wrap within it.
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(L10n(QStringLiteral("Customize Quick Bar")), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title->setFont(headline);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto* doneButton = new QPushButton(L10n(QStringLiteral("Done")), this);
    doneButton->setObjectName(QStringLiteral("doneButton"));
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, [this] { done(); });
    titleRow->addWidget(doneButton);
    column->addLayout(titleRow);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical scroll bar is always shown, so the content keeps the same width whether or not
    // the list grows past 520 px.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setMaximumHeight(520);
    auto* holder = new QWidget(scroll);
    auto* holderLayout = new QVBoxLayout(holder);
    // The 4 px right margin keeps the content clear of the scroll bar.
    holderLayout->setContentsMargins(0, 0, 4, 0);
    customizer_ = new HUDShortcutCustomizerView(holder);
    holderLayout->addWidget(customizer_);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);

    // Return presses Done, as a sheet's default button does.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // WidgetWithChildrenShortcut makes Return and Enter act only while the focus is in the
        // sheet or one of its children.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { done(); });
    }
}

void HUDShortcutPickerSheet::done() {
    // The owner's callback comes first; without one, the sheet closes its own top-level window.
    if (onDone_)
        onDone_();
    else if (QWidget* top = window())
        top->close();
}

} // namespace veltrane
