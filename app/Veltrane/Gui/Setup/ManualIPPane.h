#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace veltrane {

class PairingPaneHost;

// The "Manual IP" tab: a typed address and port, and the code for a first
// pairing; without a code it only connects a phone paired before.
class ManualIPPane : public QWidget {
    Q_OBJECT
public:
    explicit ManualIPPane(PairingPaneHost& window);

    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* codeField() const { return code_; }
    QPushButton* button() const { return button_; }
    void go();

private:
    void refreshButton();

    PairingPaneHost& window_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* code_;
    QPushButton* button_;
};

} // namespace veltrane
