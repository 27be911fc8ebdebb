/*
 * Lays out the path bar's row in this order: the root button, a chevron and "…" button (both
 * hidden at first), a chevron and button per folder, a stretch, then the tip. setComponents
 * rebuilds the folder widgets and calls fit, which restores whole names, hides or shortens what
 * the current width cannot hold and sizes the tip. Resizes, font changes and style changes call
 * fit again. Clicks emit chosen with the folder's absolute path, or currentChosen for the last
 * folder.
 */
#include "Veltrane/Gui/Files/PathBar.h"

#include "SharedModels/ByteName.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

namespace veltrane {

namespace {

// The least the current folder's button is shortened to, and the least
// width the tip is shown at (on its one line, shortened at its end).
constexpr int leastFolderWidth = 60;
constexpr int leastTipWidth = 160;
// The dynamic property in which each folder button keeps its whole printable name, so fit can put
// it back after shortening the shown text.
constexpr char fullNameProperty[] = "fullName";

} // namespace

PathBar::PathBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 8, 16, 8);
    row_->setSpacing(4);
    root_ = new QToolButton;
    root_->setIcon(SymbolIcon::icon(QStringLiteral("macwindow")));
    root_->setAutoRaise(true);
    root_->setToolTip(L10n(QStringLiteral("Root")));
    // The root's button always emits "/" itself; pathTo never yields it.
    connect(root_, &QToolButton::clicked, this, [this] { emit chosen(QStringLiteral("/")); });
    row_->addWidget(root_);

    overflowChevron_ = makeChevron();
    row_->addWidget(overflowChevron_);
    overflow_ = new QToolButton;
    overflow_->setText(QStringLiteral("…"));
    overflow_->setAutoRaise(true);
    overflow_->setForegroundRole(QPalette::PlaceholderText);
    overflow_->setPopupMode(QToolButton::InstantPopup);
    overflow_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(overflow_);
    // Rebuilt on every opening, so the menu lists exactly the folders that hidden_ hides after the
    // last fit, each by its last path section.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (const QString& path : overflowPaths()) {
            const QString name = path.section(QLatin1Char('/'), -1);
            menu->addAction(SymbolIcon::icon(QStringLiteral("folder")), printableName(name), this,
                            [this, path] { emit chosen(path); });
        }
    });
    overflow_->setMenu(menu);
    row_->addWidget(overflow_);
    // Shown again only by fit, once some folder has to give way.
    overflowChevron_->hide();
    overflow_->hide();

    row_->addStretch(1);
    tip_ = new QLabel(L10n(QStringLiteral("Tip: Double-click folders to open · Check boxes to multi-select")));
    tip_->setForegroundRole(QPalette::PlaceholderText);
    QFont small = tip_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    tip_->setFont(small);
    // One line always: a tip that wrapped would make the bar taller at some
    // depths than at others, and the table below it would jump.
    tip_->setWordWrap(false);
    // The tooltip keeps the whole tip; fit reads its text from here, since the label's own text
    // may be shortened.
    tip_->setToolTip(tip_->text());
    row_->addWidget(tip_);
}

QAbstractButton* PathBar::rootButton() const { return root_; }

QLabel* PathBar::makeChevron() {
    auto* chevron = new QLabel;
    chevron->setPixmap(SymbolIcon::icon(QStringLiteral("chevron.right")).pixmap(10, 10));
    return chevron;
}

int PathBar::chevronWidth() const { return overflowChevron_->sizeHint().width(); }

// Joins the first index + 1 components under a leading slash: for {"sdcard", "DCIM", "Camera"},
// index 1 gives "/sdcard/DCIM".
QString PathBar::pathTo(qsizetype index) const {
    return QLatin1Char('/') + components_.mid(0, index + 1).join(QLatin1Char('/'));
}

void PathBar::setComponents(const QStringList& components) {
    // Deleting the old widgets also takes them out of the row's layout.
    for (QLabel* chevron : std::as_const(chevrons_)) delete chevron;
    for (QAbstractButton* folder : std::as_const(folders_)) delete folder;
    chevrons_.clear();
    folders_.clear();
    components_ = components;
    // Chevrons and folders go after the root, the overflow chevron and "…".
    int at = 3;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i == components.size() - 1;
        QLabel* chevron = makeChevron();
        row_->insertWidget(at++, chevron);
        auto* button = new QToolButton;
        const QString name = printableName(components[i]);
        button->setText(name);
        // The printable name, not the raw component, is what fit restores and measures.
        button->setProperty(fullNameProperty, name);
        button->setAutoRaise(true);
        QFont font = button->font();
        font.setBold(last);
        button->setFont(font);
        if (!last) button->setForegroundRole(QPalette::PlaceholderText);
        const QString target = pathTo(i);
        connect(button, &QToolButton::clicked, this, [this, target, last] {
            if (last) emit currentChosen(target);
            else emit chosen(target);
        });
        row_->insertWidget(at++, button);
        chevrons_.append(chevron);
        folders_.append(button);
    }
    // A new path starts with nothing hidden; fit then decides.
    hidden_ = 0;
    fit();
}

QStringList PathBar::overflowPaths() const {
    QStringList paths;
    for (qsizetype i = 0; i < hidden_; ++i) paths << pathTo(i);
    return paths;
}

bool PathBar::isTipShown() const { return !tip_->isHidden(); }

void PathBar::fit() {
    // Guards against a nested fit started by the resizes and changes that its own setText,
    // setVisible and setFixedWidth calls can cause.
    if (fitting_) return;
    fitting_ = true;
    const QMargins margins = row_->contentsMargins();
    const int spacing = row_->spacing();
    // The row's spacing also stands before its stretch.
    const int room = width() - margins.left() - margins.right() - spacing;
    const int chevron = chevronWidth();
    // Each folder's button at its whole name.
    QList<int> widths;
    for (QAbstractButton* folder : std::as_const(folders_)) {
        const QString full = folder->property(fullNameProperty).toString();
        // The whole name is put back before measuring, so sizeHint gives the unshortened width.
        if (folder->text() != full) {
            folder->setText(full);
            folder->setToolTip({});
        }
        widths.append(spacing + chevron + spacing + folder->sizeHint().width());
    }
    const int overflowStep = spacing + chevron + spacing + overflow_->sizeHint().width();
    const auto pathWidth = [&](qsizetype hidden) {
        int width = root_->sizeHint().width() + (hidden > 0 ? overflowStep : 0);
        for (qsizetype i = hidden; i < widths.size(); ++i) width += widths[i];
        return width;
    };
    qsizetype hidden = 0;
    while (hidden < qsizetype(folders_.size()) - 1 && pathWidth(hidden) > room) ++hidden;
    hidden_ = hidden;
    int used = pathWidth(hidden);
    // Not even the current folder fits whole: shortened in the middle.
    if (!folders_.isEmpty() && used > room) {
        QAbstractButton* current = folders_.last();
        const QString full = current->property(fullNameProperty).toString();
        // The current name loses only the excess, and keeps at least leastFolderWidth. For
        // example, a 200 px name that overflows by 50 gets 150 px.
        const int textRoom = std::max(leastFolderWidth, current->fontMetrics().horizontalAdvance(full) - (used - room));
        current->setText(current->fontMetrics().elidedText(full, Qt::ElideMiddle, textRoom));
        current->setToolTip(full);
        // Recomputed with the shortened button in place of its whole width, so the tip gets what
        // is really left.
        used = pathWidth(hidden) - widths.last() + spacing + chevron + spacing + current->sizeHint().width();
    }
    for (qsizetype i = 0; i < folders_.size(); ++i) {
        chevrons_[i]->setVisible(i >= hidden);
        folders_[i]->setVisible(i >= hidden);
    }
    overflowChevron_->setVisible(hidden > 0);
    overflow_->setVisible(hidden > 0);
    // The hidden folders' joined path, as one printable string, becomes the "…" button's tooltip.
    if (hidden > 0)
        overflow_->setToolTip(printableName(QLatin1Char('/') + components_.mid(0, hidden).join(QLatin1Char('/'))));
    // The tip has what the path leaves: whole where that is enough, else
    // shortened at its end (whole in its tooltip), else not shown.
    const int tipRoom = room - used - spacing;
    const QString tip = tip_->toolTip();
    // The 2 px allowance is also taken off again when the tip is shortened.
    const int tipLine = tip_->fontMetrics().horizontalAdvance(tip) + 2;
    // The tip shows if the room is at least its full line or 160 px, whichever is smaller. It gets
    // its full line when that fits, and is shortened at its end otherwise.
    if (tipRoom >= std::min(tipLine, leastTipWidth)) {
        const int width = std::min(tipLine, tipRoom);
        tip_->setText(width < tipLine ? tip_->fontMetrics().elidedText(tip, Qt::ElideRight, width - 2) : tip);
        tip_->setFixedWidth(width);
        tip_->show();
    } else {
        tip_->hide();
    }
    fitting_ = false;
}

// Room for the root, two chevron steps (the "…" one and the current folder's), the "…" button and
// a folder at its least width, plus 12 px slack.
QSize PathBar::minimumSizeHint() const {
    const QMargins margins = row_->contentsMargins();
    const int spacing = row_->spacing();
    const int chevron = overflowChevron_->sizeHint().width();
    const int width = margins.left() + margins.right() + root_->sizeHint().width()
                    + 2 * (spacing + chevron + spacing) + overflow_->sizeHint().width() + leastFolderWidth + 12;
    return {width, barHeight()};
}

// The preferred width equals the minimum, so a deep path never widens the window.
QSize PathBar::sizeHint() const { return {minimumSizeHint().width(), barHeight()}; }

int PathBar::barHeight() const {
    // The same at every depth: the root's button, a folder's (as tall as
    // "…"), the tip's one line, whichever of them show.
    const QMargins margins = row_->contentsMargins();
    const int line = std::max({root_->sizeHint().height(), overflow_->sizeHint().height(),
                               tip_->fontMetrics().height() + 2});
    return margins.top() + line + margins.bottom();
}

void PathBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void PathBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Font and style changes alter every sizeHint that fit measures.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

} // namespace veltrane
