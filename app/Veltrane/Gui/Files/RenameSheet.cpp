#include "Veltrane/Gui/Files/RenameSheet.h"

#include "SharedModels/ByteName.h"
#include "SharedModels/SafeFileName.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"
#include "Veltrane/Gui/Common/WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane {

RenameSheet::RenameSheet(QString name, QString initial, bool isDirectory, const QSet<QString>& taken, QWidget* parent)
    : QDialog(parent), name_(std::move(name)), initial_(std::move(initial)) {
    setTaken(taken);
    setWindowModality(Qt::WindowModal);
    const QString title = isDirectory ? L10n(QStringLiteral("Rename Folder")) : L10n(QStringLiteral("Rename File"));
    setWindowTitle(title);
    // Wider only where the title bar would cut the title ("Cambiar nombre
    // del archivo — …" beside the window manager's buttons).
    setFixedWidth(std::max(360, WindowPlacement::titleBarWidth(*this)));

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
    field_->setToolTip(L10n(QStringLiteral("\\xHH is the byte HH (two hexadecimal digits), so \\xE9 writes the byte E9; "
                                           "\\\\ is one backslash.")));
    column->addWidget(field_);
    // Why Rename is off when the name is taken: in another spelling the
    // listed name may not be plain to see. A long name wraps inside itself.
    note_ = new WrappingLabel;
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
    connect(field_, &QLineEdit::textChanged, this, &RenameSheet::refresh);
    refresh();
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
}

QString RenameSheet::meantName(const QString& text) { return nameFromPrintable(text).trimmed(); }

bool RenameSheet::isRefused(const QString& text, const QString& initial, const QString& name,
                            const QSet<QString>& takenKeys) {
    const QString meant = meantName(text);
    // Unchanged: the text as it started, or meaning the entry's own name
    // ("notes " still reads "notes " however it is trimmed). A slash or a
    // dot may also come from an escape ("\x2F").
    return text == initial || meant == name || !isSafeLocalFileName(meant) || takenKeys.contains(storageKey(meant));
}

void RenameSheet::setTaken(const QSet<QString>& names) {
    takenKeys_.clear();
    takenNames_.clear();
    // The entry's own name is never taken; another spelling of it listed
    // beside it is (a storage that tells cases apart lists both).
    for (const QString& other : names) {
        if (other == name_) continue;
        takenKeys_.insert(storageKey(other));
        takenNames_.insert(storageKey(other), other);
    }
}

void RenameSheet::setListed(const QSet<QString>& listed) {
    listed_ = listed.contains(name_);
    setTaken(listed);
    refresh();
}

bool RenameSheet::refused() const {
    return !listed_ || isRefused(field_->text(), initial_, name_, takenKeys_);
}

void RenameSheet::refresh() {
    const QString meant = meantName(field_->text());
    rename_->setEnabled(!refused());
    const auto listed = takenNames_.constFind(storageKey(meant));
    const bool taken = !meant.isEmpty() && listed != takenNames_.cend();
    // The entry gone says more than a taken name: no name would do.
    QString note;
    if (!listed_)
        note = L10n(QStringLiteral("“%1” is no longer in this folder.")).arg(printableName(name_));
    else if (taken)
        note = L10n(QStringLiteral("“%1” already exists.")).arg(printableName(*listed));
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    fitHeight();
}

void RenameSheet::fitHeight() {
    // As high as what the sheet holds at its width, set anew whenever that
    // changes: a window keeps the height it was given, so the note would
    // otherwise appear with no room, squeezed between the field and the
    // buttons.
    layout()->invalidate();
    const int height = heightForWidth(width());
    setFixedHeight(height > 0 ? height : sizeHint().height());
}

void RenameSheet::showEvent(QShowEvent* event) {
    // Again once the style has set its fonts and sizes, before the sheet is
    // placed by its height.
    fitHeight();
    QDialog::showEvent(event);
}

QString RenameSheet::noteText() const { return note_->isVisibleTo(this) ? note_->text() : QString(); }

void RenameSheet::commit() {
    if (refused()) return;
    emit committed(meantName(field_->text()));
    accept();
}

void RenameSheet::reject() {
    emit cancelled();
    QDialog::reject();
}

} // namespace veltrane
