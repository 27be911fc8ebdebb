#pragma once

#include "SharedModels/Clock.h"

#include <QColor>
#include <QFrame>

#include <array>
#include <functional>

class QLabel;
class QPushButton;

namespace veltrane {

// The badge shown while a recording runs: a pulsing red dot, "REC mm:ss"
// counted on the clock each second, a four-bar sound-level meter and Stop.
class RecordingBadgeView : public QFrame {
    Q_OBJECT
public:
    static constexpr std::array<int, 4> barHeights{6, 9, 12, 15};
    static constexpr Clock::Duration tick{1000};

    struct BarLook {
        double opacity = 0.25;
        QColor color;
        bool operator==(const BarLook&) const = default;
    };
    // The meter rule: how each bar looks at `level` (0…1); none for a level
    // that is not a number.
    static std::optional<std::array<BarLook, 4>> barsForLevel(float level);
    static QString timeText(qint64 seconds);

    explicit RecordingBadgeView(std::function<void()> onStop, Clock& clock = Clock::system(),
                                QWidget* parent = nullptr);

    // From any thread: the work is queued to the badge's thread.
    void updateAudioLevel(float level);

    QString text() const;
    std::array<BarLook, 4> bars() const { return looks_; }
    QPushButton* stopButton() const { return stop_; }

private:
    void scheduleTick();
    void applyLevel(float level);

    std::function<void()> onStop_;
    Clock& clock_;
    QWidget* dot_;
    QLabel* timeLabel_;
    std::array<QWidget*, 4> vuBars_{};
    std::array<BarLook, 4> looks_{};
    QPushButton* stop_;
    qint64 seconds_ = 0;
};

} // namespace veltrane
