/*
 * Shows the listing model's entries as a three-column table, reading every value from
 * FilesViewModel when asked rather than keeping a copy. A new listing resets the whole model; a
 * selection change only announces new check states down the Name column. Relative dates use now_,
 * which setNow can replace.
 */
#include "Veltrane/Gui/Files/FileTableModel.h"

#include "SharedModels/ByteName.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Files/FileTexts.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Gui/Files/FileIcon.h"

#include <QDateTime>

namespace veltrane {

FileTableModel::FileTableModel(FilesViewModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model), now_([] { return QDateTime::currentSecsSinceEpoch(); }) {
    connect(&model_, &FilesViewModel::entriesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(&model_, &FilesViewModel::selectionChanged, this, [this] {
        // An empty listing emits nothing, since index(-1, name) would not be a valid index.
        if (rowCount() > 0) emit dataChanged(index(0, name), index(rowCount() - 1, name), {Qt::CheckStateRole});
    });
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(model_.entries().size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

const SyncEntry& FileTableModel::entry(int row) const { return model_.entries().at(row); }

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
    // Rows past the end of the current listing get an empty value instead of reaching
    // entries().at.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const SyncEntry& e = entry(index.row());
    if (role == isFolderRole) return e.isDirectory();
    switch (index.column()) {
    case name:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return printableName(e.name);
        if (role == nameRole) return e.name;
        if (role == Qt::DecorationRole) return FileIcon::icon(e);
        // The tick follows the model's selection of names, not row numbers, so it survives
        // re-sorting.
        if (role == Qt::CheckStateRole) return model_.selection().contains(e.name) ? Qt::Checked : Qt::Unchecked;
        if (role == sortRole) return e.name;
        break;
    case size:
        // A folder shows a dash but still sorts by its raw size; FileSortProxy keeps folders apart
        // from files in any case.
        if (role == Qt::DisplayRole) return e.isDirectory() ? QStringLiteral("—") : FileTexts::size(e.size);
        if (role == sortRole) return qulonglong(e.size);
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case modified:
        if (role == Qt::DisplayRole) return FileTexts::relativeDate(e.mtime, now_());
        if (role == Qt::ToolTipRole) return QDateTime::fromSecsSinceEpoch(e.mtime).toString(Qt::TextDate);
        if (role == sortRole) return qulonglong(e.mtime);
        break;
    default: break;
    }
    return {};
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case name: return L10n(QStringLiteral("Name"));
    case size: return L10n(QStringLiteral("Size"));
    case modified: return L10n(QStringLiteral("Modified"));
    default: return {};
    }
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex& index) const {
    // Every cell can start a drag, which FilesView turns into a staged copy; only Name carries a
    // check box.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
    if (index.column() == name) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

} // namespace veltrane
