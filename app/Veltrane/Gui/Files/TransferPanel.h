#pragma once

#include "Veltrane/Core/Files/TransferState.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrane {

// The strip in place of the status row while a batch runs: verb, current
// file, position in the queue, a bar, byte counts and percentage, Cancel.
class TransferPanel : public QWidget {
    Q_OBJECT
public:
    explicit TransferPanel(QWidget* parent = nullptr);

    void setState(const TransferState& state);
    const TransferState& state() const { return state_; }

    // "Uploading" / "Downloading", or what the batch waits for.
    static QString verb(const TransferState& state);
    // "2 of 5"; empty with an empty queue.
    static QString position(const TransferState& state);
    // "1.2 MB / 3 MB"; empty while the current file's size is 0.
    static QString bytes(const TransferState& state);
    // "42%".
    static QString percentage(const TransferState& state);

    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

private:
    TransferState state_;
    QLabel* symbol_ = nullptr;
    QLabel* verb_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* position_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* percent_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace veltrane
