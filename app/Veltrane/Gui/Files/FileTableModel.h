#pragma once

#include "ADBKit/SyncEntry.h"

#include <QAbstractTableModel>

#include <functional>

namespace veltrane {

class FilesViewModel;

// The rows of the file table, one per listed entry in the model's order:
// Name (icon, check box for the selection), Size, Modified.
class FileTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { name, size, modified, columnCount_ };
    // The entry's raw value for sorting, and whether it is a folder.
    static constexpr int sortRole = Qt::UserRole;
    static constexpr int isFolderRole = Qt::UserRole + 1;
    // The entry's name as listed (its identity); the display shows it with
    // bytes that are not UTF-8 escaped.
    static constexpr int nameRole = Qt::UserRole + 2;

    explicit FileTableModel(FilesViewModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const SyncEntry& entry(int row) const;
    // The current time for the Modified column (seconds since 1970).
    void setNow(std::function<qint64()> now) { now_ = std::move(now); }

private:
    FilesViewModel& model_;
    std::function<qint64()> now_;
};

} // namespace veltrane
