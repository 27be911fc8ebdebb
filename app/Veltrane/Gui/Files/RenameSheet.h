#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace veltrane {

// The sheet in which one phone entry gets a new name: opened over the files
// window (window-modal), it hands back the name its text means (read as every
// name is shown, nameFromPrintable: "\xHH" is the byte HH, "\\" one
// backslash; trimmed) and never closes by itself before its host has it.
class RenameSheet : public QDialog {
    Q_OBJECT
public:
    // `name`: the entry's own name; `initial`: the field's first text (the
    // name as the window shows it); `taken`: the names listed in the folder
    // (the entry's own among them or not), which a rename must not hit in any
    // spelling that the phone's storage takes for them.
    RenameSheet(QString name, QString initial, bool isDirectory, const QSet<QString>& taken, QWidget* parent = nullptr);

    // The name `text` means: its reading (nameFromPrintable) without white
    // space at its ends. The text alone decides it.
    static QString meantName(const QString& text);
    // Whether `text` may not be committed: meaning an empty name, unchanged
    // (the first text, or meaning the entry's own name `name`), meaning a
    // name that holds "/" or NUL or is "." or "..", or meaning a name already
    // listed. `takenKeys` are the storage keys of the listed names (storageKey).
    static bool isRefused(const QString& text, const QString& initial, const QString& name,
                          const QSet<QString>& takenKeys);

    // The folder's names as its table lists them now, the entry's own among
    // them while it is there. The note and Rename follow them, also for a
    // name already typed; an entry no longer listed cannot be renamed.
    void setListed(const QSet<QString>& listed);

    // Cancel and Escape: tells the host, then closes.
    void reject() override;

    QLineEdit* field() const { return field_; }
    QPushButton* renameButton() const { return rename_; }
    // The note under the field: which listed name the text hits, or that the
    // entry itself is no longer listed; empty when neither.
    QString noteText() const;
    QLabel* note() const { return note_; }

signals:
    void committed(const QString& name);
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void commit();
    void setTaken(const QSet<QString>& names);
    bool refused() const;
    void refresh();
    void fitHeight();

    QString name_;
    QString initial_;
    QSet<QString> takenKeys_;
    QHash<QString, QString> takenNames_; // by storage key
    bool listed_ = true;
    QLabel* note_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* rename_ = nullptr;
};

} // namespace veltrane
