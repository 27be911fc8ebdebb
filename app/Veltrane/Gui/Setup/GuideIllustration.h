#pragma once

#include "Veltrane/Core/Setup/GuideStep.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace veltrane {

class Clock;

// The picture of one guide step: its screenshot from "SetupGuide/<image>.png"
// in the resources (drawn for the screen's pixel ratio, shown pixel for
// pixel) with a pulsing highlight box (150 × 333), or, for a step
// without one, a drawn settings screen whose entry to tap pulses and counts
// the taps on a 0.45 s tick, or a drawn system dialog (190 × 320). A new
// step gets a new illustration, so the pulse and the counter start afresh.
class GuideIllustration : public QWidget {
    Q_OBJECT
public:
    static constexpr int tickMilliseconds = 450;

    GuideIllustration(GuideStep step, QString identity, Clock& clock, QWidget* parent = nullptr);

    const GuideStep& step() const { return step_; }
    // The brand's raw value and the step's id ("samsung3").
    const QString& identity() const { return identity_; }
    bool isScreenshot() const { return step_.image.has_value(); }
    bool screenshotLoaded() const { return !screenshot_.isNull(); }
    int tapCount() const { return tapCount_; }
    // The count the tap hint shows.
    int shownTaps() const { return std::min(tapCount_, step_.taps); }
    qreal pulse() const { return pulse_; }

    // The picture drawn for screens of `pixelRatio` device pixels to the
    // point: "<image>.png" at the frame's size, "<image>@2x.png" at twice it.
    static QString screenshotPath(const QString& image, qreal pixelRatio = 1);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void tick();
    void paintScreenshot(QPainter& painter);
    void paintScreen(QPainter& painter);
    void paintDialog(QPainter& painter, const QRectF& area);
    void paintTapHint(QPainter& painter, const QPointF& centre);
    void paintEntry(QPainter& painter, const QRectF& area, qreal radius, bool marked, qreal markedFill, qreal plainFill);

    GuideStep step_;
    QString identity_;
    Clock& clock_;
    QImage screenshot_;
    QVariantAnimation* pulseAnimation_;
    qreal pulse_ = 0; // 0: off, 1: on
    int tapCount_ = 0;
    bool ticking_ = false;
};

} // namespace veltrane
