/*
 * Sorts the table by reading FileTableModel's entries rather than cell values: folders before
 * files in either direction, then FilePaths::columnLess on the Size, Modified or Name column.
 * Without a FileTableModel source it falls back to comparing sortRole values.
 */
#include "Veltrane/Gui/Files/FileSortProxy.h"

#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Gui/Files/FileTableModel.h"

namespace veltrane {

FileSortProxy::FileSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(FileTableModel::sortRole);
    // A reset or data change in the source re-sorts at once, so each new listing arrives in order.
    setDynamicSortFilter(true);
}

bool FileSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    auto* table = qobject_cast<FileTableModel*>(sourceModel());
    if (!table) return QSortFilterProxyModel::lessThan(left, right);
    const SyncEntry& a = table->entry(left.row());
    const SyncEntry& b = table->entry(right.row());
    if (a.isDirectory() != b.isDirectory()) {
        // Qt sorts descending with lessThan(b, a): answer so that folders
        // still come first.
        return sortOrder() == Qt::AscendingOrder ? a.isDirectory() : b.isDirectory();
    }
    const auto column = left.column() == FileTableModel::size       ? FilePaths::Column::size
                      : left.column() == FileTableModel::modified ? FilePaths::Column::modified
                                                                  : FilePaths::Column::name;
    return FilePaths::columnLess(a, b, column);
}

} // namespace veltrane
