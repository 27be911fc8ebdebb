#pragma once

#include <QSortFilterProxyModel>

namespace veltrane {

// The table's sorting: folders first whichever way a column is sorted (a
// descending sort reverses each group, never the groups), names by plain
// string order, sizes and times as numbers; equal rows keep the model's order.
class FileSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FileSortProxy(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace veltrane
