#pragma once

#include <QWidget>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QLabel;
class QStackedWidget;

namespace veltrane {

class PairingPaneHost;

// The "Pairing Code" tab: the pairing services found on the network, and the
// six-digit code the phone shows.
class PairingCodePane : public QWidget {
    Q_OBJECT
public:
    explicit PairingCodePane(PairingPaneHost& window);

    const std::optional<QString>& selection() const { return selection_; }
    void select(const std::optional<QString>& id);
    QString code() const;
    void pair();

private:
    void refreshList();
    void refreshButton();

    PairingPaneHost& window_;
    std::optional<QString> selection_;
    QStackedWidget* listArea_;
    // The empty list's line: searching, or that no search is possible.
    QWidget* searchingSpinner_ = nullptr;
    QLabel* searchingText_ = nullptr;
    QListWidget* list_;
    QLineEdit* code_;
    QPushButton* button_;
};

} // namespace veltrane
