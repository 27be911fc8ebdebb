/*
 * Shows a recording badge: a pulsing red dot, an elapsed-time label, a four-bar level meter and a
 * Stop button that calls onStop. The constructor builds everything and starts a chain of clock
 * ticks, each of which counts one more step and schedules the next. updateAudioLevel queues
 * applyLevel through the event loop. applyLevel restyles only the bars whose look differs from
 * looks_, which mirrors what each bar currently shows.
 */
#include "Veltrane/Gui/Mirror/RecordingBadgeView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>

#include <cmath>

namespace veltrane {

namespace {

const QColor systemRed(255, 59, 48);
const QColor systemGreen(52, 199, 89);
const QColor systemYellow(255, 204, 0);

QString barStyle(const QColor& color) {
    return QStringLiteral("background: %1; border-radius: 1px;").arg(color.name());
}

} // namespace

// A non-finite level gives no looks, so applyLevel leaves the meter as it is. With four bars,
// level 0.6 gives round(2.4) = 2, lighting bars 0 and 1 green. Level 0.9 gives round(3.6) = 4,
// lighting all four as green, green, yellow and red.
std::optional<std::array<RecordingBadgeView::BarLook, 4>> RecordingBadgeView::barsForLevel(float level) {
    if (!std::isfinite(level)) return std::nullopt;
    constexpr int n = int(barHeights.size());
    // Halves away from zero, as std::round does.
    const double lit = std::round(double(level) * n);
    std::array<BarLook, 4> looks{};
    for (int i = 0; i < n; ++i) {
        const bool on = i < lit;
        looks[i].opacity = on ? 1.0 : 0.25;
        // Unlit top bars fall back to green, so dimmed bars never show yellow or red.
        if (i == n - 1) looks[i].color = on ? systemRed : systemGreen;
        else if (i == n - 2) looks[i].color = on ? systemYellow : systemGreen;
        else looks[i].color = systemGreen;
    }
    return looks;
}

// Minutes are never folded into hours, so 3725 seconds reads "REC 62:05".
QString RecordingBadgeView::timeText(qint64 seconds) {
    return QStringLiteral("REC %1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

RecordingBadgeView::RecordingBadgeView(std::function<void()> onStop, Clock& clock, QWidget* parent)
    : QFrame(parent), onStop_(std::move(onStop)), clock_(clock), dot_(new QWidget(this)),
      timeLabel_(new QLabel(QStringLiteral("REC 00:00"), this)), stop_(new QPushButton(L10n(QStringLiteral("Stop")), this)) {
    setObjectName(QStringLiteral("recordingBadge"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QFrame#recordingBadge { background: rgba(26, 26, 31, 235);"
                                 " border: 1px solid rgba(255, 59, 48, 153); border-radius: 16px; }"));
    setFixedHeight(32);

    dot_->setFixedSize(10, 10);
    dot_->setAttribute(Qt::WA_StyledBackground);
    dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(systemRed.name()));
    auto* pulse = new QGraphicsOpacityEffect(dot_);
    dot_->setGraphicsEffect(pulse);
    // The animation is parented to the dot, so it stops with the dot. With no loop limit, it
    // cycles from full to quarter to full opacity every 1600 ms.
    auto* animation = new QPropertyAnimation(pulse, "opacity", dot_);
    animation->setDuration(1600);
    animation->setKeyValueAt(0, 1.0);
    animation->setKeyValueAt(0.5, 0.25);
    animation->setKeyValueAt(1, 1.0);
    animation->setLoopCount(-1);
    animation->start();

    QFont labelFont = timeLabel_->font();
    labelFont.setPixelSize(12);
    labelFont.setWeight(QFont::DemiBold);
    labelFont.setStyleHint(QFont::Monospace);
    labelFont.setFamily(QStringLiteral("monospace"));
    timeLabel_->setFont(labelFont);
    timeLabel_->setStyleSheet(QStringLiteral("color: white; background: transparent; border: none;"));

    auto* meter = new QHBoxLayout;
    meter->setSpacing(2);
    meter->setContentsMargins(0, 0, 0, 0);
    // Each bar starts dim green, and looks_ is seeded to match. This lets the first applyLevel
    // compare against what is really drawn.
    for (std::size_t i = 0; i < barHeights.size(); ++i) {
        auto* bar = new QWidget(this);
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setFixedSize(3, barHeights[i]);
        bar->setStyleSheet(barStyle(systemGreen));
        auto* opacity = new QGraphicsOpacityEffect(bar);
        opacity->setOpacity(0.25);
        bar->setGraphicsEffect(opacity);
        meter->addWidget(bar, 0, Qt::AlignBottom);
        vuBars_[i] = bar;
        looks_[i] = BarLook{0.25, systemGreen};
    }

    QFont stopFont = stop_->font();
    stopFont.setPixelSize(11);
    stopFont.setBold(true);
    stop_->setFont(stopFont);
    stop_->setCursor(Qt::PointingHandCursor);
    stop_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: rgba(255, 255, 255, 30);"
                                        " border: none; border-radius: 8px; padding: 2px 8px; }")
                             .arg(systemRed.name()));
    // With an empty onStop_, clicking Stop does nothing.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (onStop_) onStop_();
    });

    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(10, 4, 8, 4);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(timeLabel_, 0, Qt::AlignVCenter);
    row->addLayout(meter);
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    adjustSize();
    scheduleTick();
}

// seconds_ grows by one per tick. Each callback schedules the next, with this as the context, so
// the chain runs for the badge's lifetime.
void RecordingBadgeView::scheduleTick() {
    clock_.singleShot(tick, this, [this] {
        ++seconds_;
        timeLabel_->setText(timeText(seconds_));
        scheduleTick();
    });
}

QString RecordingBadgeView::text() const { return timeLabel_->text(); }

void RecordingBadgeView::updateAudioLevel(float level) {
    // If the badge is destroyed before the queued call runs, the guard turns that call into a
    // no-op.
    QPointer<RecordingBadgeView> self(this);
    QMetaObject::invokeMethod(
        this, [self, level] {
            if (self) self->applyLevel(level);
        },
        Qt::QueuedConnection);
}

void RecordingBadgeView::applyLevel(float level) {
    const auto looks = barsForLevel(level);
    if (!looks) return;
    for (std::size_t i = 0; i < vuBars_.size(); ++i) {
        // Restyling only the bars that changed avoids reapplying a stylesheet on every level
        // update. The cast depends on each bar keeping the opacity effect the constructor gave it.
        if ((*looks)[i] == looks_[i]) continue;
        looks_[i] = (*looks)[i];
        vuBars_[i]->setStyleSheet(barStyle(looks_[i].color));
        static_cast<QGraphicsOpacityEffect*>(vuBars_[i]->graphicsEffect())->setOpacity(looks_[i].opacity);
    }
}

} // namespace veltrane
