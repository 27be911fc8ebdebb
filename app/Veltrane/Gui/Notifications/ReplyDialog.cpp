/*
 * Builds a text-input dialog that deletes itself, and opens it without blocking, for replying to a
 * notification. The result reaches the caller only through `done`, which runs once.
 */
#include "Veltrane/Gui/Notifications/ReplyDialog.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QInputDialog>

#include <memory>

namespace veltrane {

void showReplyDialog(const QString& title, const QString& body, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QInputDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(L10n(QStringLiteral("Reply")) + QStringLiteral(" \u2014 ") + title);
    dialog->setLabelText(title.isEmpty() ? body : title + QLatin1Char('\n') + body);
    dialog->setOkButtonText(L10n(QStringLiteral("Send")));
    dialog->setInputMode(QInputDialog::TextInput);
    // Accepting emits textValueSelected before finished. This shared flag stops finished from also
    // passing nothing, so a sent reply is never reported as a cancel.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog, [done, answered](const QString& text) {
        *answered = true;
        done(text);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
        if (!*answered) done(std::nullopt);
    });
    dialog->open();
}

} // namespace veltrane
