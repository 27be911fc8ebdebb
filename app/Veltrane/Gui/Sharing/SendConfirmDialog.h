#pragma once

#include "Veltrane/Core/Sharing/SendPrompt.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace veltrane {

// The question before files go to the phone: what is sent, where it lands
// and, with two or more phones, which one. Raised above every other window,
// since the file manager is in front when the files arrive.
class SendConfirmDialog : public QDialog {
    Q_OBJECT
public:
    explicit SendConfirmDialog(const SendPrompt::Confirmation& confirmation, QWidget* parent = nullptr);

    // The chosen phone's index (0 without a chooser).
    int chosenPhone() const;
    QComboBox* phoneChooser() const { return phones_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QComboBox* phones_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The prompts of a send, as dialogs on the desktop.
class DialogSendPrompt final : public SendPrompt {
public:
    void confirm(const Confirmation& confirmation, std::function<void(std::optional<int> phone)> done) override;
    void inform(const QString& title, const QString& text, bool warning) override;
};

} // namespace veltrane
