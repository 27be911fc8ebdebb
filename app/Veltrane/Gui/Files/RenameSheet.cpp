#include "Veltrane/Gui/Files/RenameSheet.h"

#include "SharedModels/ByteName.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrane {

RenameSheet::RenameSheet(QString name, QString initial, bool isDirectory, const QSet<QString>& taken, QWidget* parent)
    : QDialog(parent), name_(std::move(name)), initial_(std::move(initial)), edit_(name_, initial_) {
    for (const QString& listed : taken) {
        takenKeys_.insert(storageKey(listed));
        takenNames_.insert(storageKey(listed), listed);
    }
    setWindowModality(Qt::WindowModal);
    const QString title = isDirectory ? L10n(QStringLiteral("Rename Folder")) : L10n(QStringLiteral("Rename File"));
    setWindowTitle(title);
    setFixedWidth(360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* symbol = new QLabel;
    symbol->setPixmap(SymbolIcon::icon(isDirectory ? QStringLiteral("folder") : QStringLiteral("doc")).pixmap(24, 24));
    auto* heading = new QLabel(title);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    header->addWidget(symbol);
    header->addWidget(heading, 1);
    column->addLayout(header);

    field_ = new QLineEdit(initial_);
    field_->setPlaceholderText(L10n(QStringLiteral("New name")));
    column->addWidget(field_);
    // Why Rename is off when the name is taken: in another spelling the
    // listed name may not be plain to see.
    note_ = new QLabel;
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    note_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(L10n(QStringLiteral("Cancel")));
    rename_ = new QPushButton(L10n(QStringLiteral("Rename")));
    rename_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(rename_);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &RenameSheet::reject);
    connect(rename_, &QPushButton::clicked, this, &RenameSheet::commit);
    connect(field_, &QLineEdit::returnPressed, this, &RenameSheet::commit);
    // The field tells of its selection and cursor after it tells of the
    // text: at each change of text they are still where the edit began.
    noteSelection();
    connect(field_, &QLineEdit::selectionChanged, this, &RenameSheet::noteSelection);
    connect(field_, &QLineEdit::cursorPositionChanged, this, &RenameSheet::noteSelection);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Undo and redo go back to the steps as they were; after an undo the
        // field has something to redo.
        if (!edit_.redone(text) && !(field_->isRedoAvailable() && edit_.undone(text)))
            edit_.edited(text, editFrom_, editLength_);
        if (!field_->isRedoAvailable()) edit_.forgetRedo();
        noteSelection();
        refresh();
    });
    refresh();
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
}

void RenameSheet::noteSelection() {
    editFrom_ = field_->hasSelectedText() ? field_->selectionStart() : field_->cursorPosition();
    editLength_ = field_->hasSelectedText() ? field_->selectionLength() : 0;
}

bool RenameSheet::isRefused(const QString& text, const QString& initial, const QString& name, const QString& meant,
                            const QSet<QString>& takenKeys) {
    const QString shown = text.trimmed();
    // Unchanged: the text as it started, or meaning the entry's own name
    // ("notes " still reads "notes " however it is trimmed).
    return shown.isEmpty() || text == initial || meant == name || shown.contains(QLatin1Char('/'))
        || shown == QLatin1String(".") || shown == QLatin1String("..") || takenKeys.contains(storageKey(meant));
}

void RenameSheet::refresh() {
    const QString meant = edit_.name();
    rename_->setEnabled(!isRefused(field_->text(), initial_, name_, meant, takenKeys_));
    const QString shown = field_->text().trimmed();
    const auto listed = takenNames_.constFind(storageKey(meant));
    const bool taken = !shown.isEmpty() && listed != takenNames_.cend();
    note_->setText(taken ? L10n(QStringLiteral("“%1” already exists.")).arg(printableName(*listed)) : QString());
    note_->setVisible(taken);
}

QString RenameSheet::noteText() const { return note_->isVisibleTo(this) ? note_->text() : QString(); }

void RenameSheet::commit() {
    if (isRefused(field_->text(), initial_, name_, edit_.name(), takenKeys_)) return;
    emit committed(edit_.name());
    accept();
}

void RenameSheet::reject() {
    emit cancelled();
    QDialog::reject();
}

} // namespace veltrane
