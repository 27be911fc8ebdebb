/*
 * Draws and handles a small button at the right end of each Name cell: a text capsule reading
 * "Open ›" on a folder row, a tinted download arrow on a file row. buttonRect alone decides where
 * the button sits, and paint, editorEvent and helpEvent all ask it with the same option and index,
 * so a click or tooltip lands on what was drawn. A left-button release inside it runs the open or
 * download callback given at construction; other events go to the base delegate.
 */
#include "Veltrane/Gui/Files/FileRowDelegate.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Gui/Files/FileTableModel.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace veltrane {

namespace {

// Read through isFolderRole, so an index from a sorting proxy over FileTableModel answers it as
// the source row would.
bool isFolder(const QModelIndex& index) { return index.data(FileTableModel::isFolderRole).toBool(); }

QString openText() { return L10n(QStringLiteral("Open")) + QStringLiteral(" ›"); }

} // namespace

FileRowDelegate::FileRowDelegate(Action open, Action download, QObject* parent)
    : QStyledItemDelegate(parent), open_(std::move(open)), download_(std::move(download)) {}

// Height is fixed at 22; a folder's capsule is its text's width plus 18, a file's arrow is square.
// For a file in a cell whose right edge is 400, the button starts at 400 - 8 - 22 = 370, is 22
// wide and is centred vertically.
QRect FileRowDelegate::buttonRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int height = 22;
    const int width = isFolder(index) ? option.fontMetrics.horizontalAdvance(openText()) + 18 : height;
    return QRect(option.rect.right() - 8 - width, option.rect.center().y() - height / 2, width, height);
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The base class draws the check box, icon and name into a rectangle that ends 6 short of the
    // button, so the elided name never runs under it.
    QStyleOptionViewItem shortened = option;
    const QRect button = buttonRect(option, index);
    // The name gives way to the button.
    shortened.rect.setRight(button.left() - 6);
    QStyledItemDelegate::paint(painter, shortened, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    // On a selected row the highlight is the background, so the accent turns to the
    // highlighted-text colour to stay visible.
    const QColor accent = selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Highlight);
    if (isFolder(index)) {
        QColor fill = accent;
        fill.setAlphaF(0.15f);
        QPainterPath capsule;
        capsule.addRoundedRect(button, button.height() / 2.0, button.height() / 2.0);
        painter->fillPath(capsule, fill);
        QFont font = option.font;
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(accent);
        painter->drawText(button, Qt::AlignCenter, openText());
    } else {
        const QColor tint = selected ? accent : option.palette.color(QPalette::PlaceholderText);
        // The symbol is rendered at the paint device's pixel ratio so it stays sharp on dense
        // screens.
        painter->drawPixmap(button.adjusted(2, 2, -2, -2),
                            SymbolIcon::tinted(QStringLiteral("arrow.down.circle"), button.height() - 4, tint,
                                               painter->device() ? painter->device()->devicePixelRatioF() : 1.0));
    }
    painter->restore();
}

bool FileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && buttonRect(option, index).contains(mouse->position().toPoint())) {
            // The release is consumed even when no callback was set, so it never reaches the base
            // delegate's handling of a click on the cell.
            const Action& action = isFolder(index) ? open_ : download_;
            if (action) action(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool FileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    if (event && buttonRect(option, index).contains(event->pos())) {
        QToolTip::showText(event->globalPos(),
                           isFolder(index) ? L10n(QStringLiteral("Open folder"))
                                           : L10n(QStringLiteral("Download this file to the computer")),
                           view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace veltrane
