#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace veltrane {

// The Name cell's own button at its right end: an "Open" capsule on a folder,
// a download arrow on a file.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Action = std::function<void(const QModelIndex& index)>;

    FileRowDelegate(Action open, Action download, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the button of a row sits inside its cell.
    QRect buttonRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    Action open_;
    Action download_;
};

} // namespace veltrane
