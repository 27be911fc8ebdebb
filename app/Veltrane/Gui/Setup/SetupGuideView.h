#pragma once

#include <QWidget>

#include <functional>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrane {

class Clock;
class GuideIllustration;
class GuideProgress;

// The developer-options guide: a maker picker, "Step n of m" with a bar, the
// step's picture beside its heading and instruction, and Back / Next / Done.
// Back on the first step and Done close it (`onClose`). Starts on the Pixel
// list's first step.
class SetupGuideView : public QWidget {
    Q_OBJECT
public:
    SetupGuideView(Clock& clock, std::function<void()> onClose, QWidget* parent = nullptr);
    ~SetupGuideView() override;

    GuideProgress& progress() const { return *progress_; }
    GuideIllustration* illustration() const { return illustration_; }

private:
    void refresh();

    Clock& clock_;
    std::function<void()> onClose_;
    GuideProgress* progress_;
    QButtonGroup* brands_;
    QLabel* stepLine_;
    QProgressBar* bar_;
    QHBoxLayout* stepRow_;
    GuideIllustration* illustration_ = nullptr;
    QLabel* title_;
    QLabel* text_;
    QLabel* note_;
    QPushButton* back_;
    QPushButton* next_;
};

} // namespace veltrane
