#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace veltrane {

class LogcatTextView;
class LogcatViewModel;

// The logcat window's content: the toolbar (filter, level, pause,
// auto-scroll, clear, copy), the coloured log and the status bar (running
// light, status, Restart, line count). Everything comes from its model.
class LogcatView : public QWidget {
    Q_OBJECT
public:
    explicit LogcatView(LogcatViewModel& model, QWidget* parent = nullptr);
    ~LogcatView() override;

    LogcatTextView* textView() const { return text_; }
    QLineEdit* filterField() const { return filter_; }
    QComboBox* levelPicker() const { return level_; }
    QToolButton* pauseButton() const { return pause_; }
    QToolButton* autoScrollButton() const { return autoScroll_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* copyButton() const { return copy_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* runningLight() const { return light_; }
    QPushButton* restartButton() const { return restart_; }
    QLabel* countLabel() const { return count_; }

    // The selection, or every line shown, onto the clipboard.
    void copy();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();

    LogcatViewModel& model_;
    LogcatTextView* text_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QComboBox* level_ = nullptr;
    QToolButton* pause_ = nullptr;
    QToolButton* autoScroll_ = nullptr;
    QToolButton* clear_ = nullptr;
    QToolButton* copy_ = nullptr;
    QLabel* light_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* restart_ = nullptr;
    QLabel* count_ = nullptr;
};

} // namespace veltrane
