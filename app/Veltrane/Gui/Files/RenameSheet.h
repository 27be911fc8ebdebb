#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

class QLineEdit;
class QPushButton;

namespace veltrane {

// The sheet in which one phone entry gets a new name: opened over the files
// window (window-modal), it hands back the trimmed name and never closes by
// itself before its host has it.
class RenameSheet : public QDialog {
    Q_OBJECT
public:
    // `taken`: the names listed in the folder, which a rename must not hit.
    RenameSheet(QString initial, bool isDirectory, QSet<QString> taken, QWidget* parent = nullptr);

    // Whether `text` may not be committed: empty once trimmed, unchanged,
    // holding "/", "." or "..", or a name already listed.
    static bool isRefused(const QString& text, const QString& initial, const QSet<QString>& taken);

    // Cancel and Escape: tells the host, then closes.
    void reject() override;

    QLineEdit* field() const { return field_; }
    QPushButton* renameButton() const { return rename_; }

signals:
    void committed(const QString& name);
    void cancelled();

private:
    void commit();
    void refresh();

    QString initial_;
    QSet<QString> taken_;
    QLineEdit* field_ = nullptr;
    QPushButton* rename_ = nullptr;
};

} // namespace veltrane
