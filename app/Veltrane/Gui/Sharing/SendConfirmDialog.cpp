/*
 * Builds and shows the desktop prompts of a send to the phone. SendConfirmDialog puts an icon
 * beside a column holding a title, plain text, an optional phone chooser and Send/Cancel, and
 * makes the preferred button the default. DialogSendPrompt::confirm shows that dialog without
 * blocking and reports the answer through its callback. inform shows a message box the same way.
 * Both go through bringForward so they appear above the window that was active.
 */
#include "Veltrane/Gui/Sharing/SendConfirmDialog.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// In front of the file manager that handed the files over.
void bringForward(QWidget* window) {
    // raise and activateWindow act on a window that is on screen, so show comes first.
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

SendConfirmDialog::SendConfirmDialog(const SendPrompt::Confirmation& confirmation, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(L10n(QStringLiteral("Send to Phone")));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(16);
    row->setContentsMargins(20, 20, 20, 16);

    auto* icon = new QLabel;
    // The warning icon appears when the safer answer is Cancel, and the question icon otherwise;
    // the same flag picks the default button below.
    const QStyle::StandardPixmap kind =
        confirmation.cancelByDefault ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion;
    icon->setPixmap(style()->standardIcon(kind).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    auto* title = new QLabel(confirmation.title);
    title->setObjectName(QStringLiteral("sendTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    title->setFont(bold);
    title->setWordWrap(true);
    column->addWidget(title);
    auto* text = new QLabel(confirmation.text);
    text->setObjectName(QStringLiteral("sendText"));
    // The text is plain, so names in the message that look like markup are shown as typed.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumWidth(340);
    text->setMaximumWidth(520);
    column->addWidget(text);

    // With no phones listed, no chooser is made and phones_ stays null, which chosenPhone checks
    // for.
    if (!confirmation.phones.isEmpty()) {
        phones_ = new QComboBox;
        phones_->setObjectName(QStringLiteral("sendPhone"));
        phones_->addItems(confirmation.phones);
        phones_->setFixedSize(260, 26);
        column->addWidget(phones_);
    }

    auto* buttons = new QDialogButtonBox;
    send_ = buttons->addButton(L10n(QStringLiteral("Send")), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(L10n(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    QPushButton* preferred = confirmation.cancelByDefault ? cancel_ : send_;
    // Buttons in a dialog otherwise become the default when they take focus; turning that off on
    // both keeps Return bound to the preferred button.
    send_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    preferred->setDefault(true);
    preferred->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addSpacing(4);
    column->addWidget(buttons);
    row->addLayout(column, 1);
    setSizeGripEnabled(false);
    // The dialog keeps its layout's size hint and can't be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// currentIndex is -1 for an empty chooser; std::max turns that into 0, the same answer as having
// no chooser.
int SendConfirmDialog::chosenPhone() const { return phones_ ? std::max(0, phones_->currentIndex()) : 0; }

void DialogSendPrompt::confirm(const Confirmation& confirmation, std::function<void(std::optional<int> phone)> done) {
    // The dialog has no parent and is shown rather than run with exec, so confirm returns at once
    // and done runs later, when the dialog finishes.
    auto* dialog = new SendConfirmDialog(confirmation);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda runs with the dialog as context. finished comes before the deferred delete of
    // WA_DeleteOnClose, so chosenPhone still reads a live chooser. Any result but Accepted,
    // including closing the window, counts as cancelled.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        if (result == QDialog::Accepted) done(dialog->chosenPhone());
        else done(std::nullopt);
    });
    bringForward(dialog);
}

void DialogSendPrompt::inform(const QString& title, const QString& text, bool warning) {
    // The title goes in the main text and the details in the informative text; nothing waits for
    // the box, and it deletes itself once closed.
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, L10n(QStringLiteral("Send to Phone")),
                                title);
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QMessageBox::Ok);
    bringForward(box);
}

} // namespace veltrane
