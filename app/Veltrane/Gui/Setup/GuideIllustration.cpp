/*
 * Paints one setup-guide step as a phone picture. A step with an image shows a screenshot from the
 * resources folder with an optional pulsing highlight box. A step without one shows a drawn
 * screen: a title, then either a list of rows or a permission dialog, with a tap hint on the
 * target. One looping animation drives pulse_ from 0 to 1 and back, and every pulsing accent reads
 * it. Image-less steps also run a self-rescheduling clock tick that updates tapCount_ through
 * nextTapCount and repaints when it changes.
 */
#include "Veltrane/Gui/Setup/GuideIllustration.h"

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Setup/GuideFrame.h"
#include "Veltrane/Gui/Setup/SetupSymbols.h"

#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <chrono>

namespace veltrane {

namespace {

// These are the fixed widget sizes for the two kinds of step. The screenshot's device pixel ratio
// is also set from the 150 px width.
constexpr QSize screenshotSize(150, 333);
constexpr QSize screenSize(190, 320);

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

QFont sized(QFont font, int pixels, bool bold = false, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(bold ? QFont::Bold : weight);
    return font;
}

} // namespace

QString GuideIllustration::screenshotPath(const QString& image, qreal pixelRatio) {
    const QString name = pixelRatio > 1.25 ? QStringLiteral("SetupGuide/%1@2x.png") : QStringLiteral("SetupGuide/%1.png");
    return QDir(ResourceLocator::resourcesFolder()).filePath(name.arg(image));
}

GuideIllustration::GuideIllustration(GuideStep step, QString identity, Clock& clock, QWidget* parent)
    : QWidget(parent), step_(std::move(step)), identity_(std::move(identity)), clock_(clock),
      pulseAnimation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("guideIllustration"));
    if (step_.image) {
        // Read each time the step is shown: no cache.
        // The picture drawn for this screen's pixels: scaled, its small
        // print would blur.
        const qreal ratio = devicePixelRatioF();
        screenshot_ = QImage(screenshotPath(*step_.image, ratio));
        // If the first file cannot be read, loading is retried through the one-argument form. An
        // image that is still null paints the "Screenshot missing" placeholder.
        if (screenshot_.isNull()) screenshot_ = QImage(screenshotPath(*step_.image));
        if (!screenshot_.isNull())
            screenshot_.setDevicePixelRatio(qreal(screenshot_.width()) / screenshotSize.width());
        setFixedSize(screenshotSize);
        setAccessibleName(L10n(step_.title));
    } else {
        setFixedSize(screenSize);
        setAccessibleName(L10n(QStringLiteral("Illustration of the phone's %1 screen")).arg(step_.screenTitle));
    }
    // 0.8 s each way, without end.
    pulseAnimation_->setStartValue(0.0);
    pulseAnimation_->setKeyValueAt(0.5, 1.0);
    pulseAnimation_->setEndValue(0.0);
    pulseAnimation_->setDuration(1600);
    pulseAnimation_->setEasingCurve(QEasingCurve::InOutSine);
    pulseAnimation_->setLoopCount(-1);
    // Each animation frame stores the value in pulse_ and repaints. The paint code never advances
    // the pulse itself.
    connect(pulseAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pulse_ = value.toReal();
        update();
    });
}

void GuideIllustration::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (pulseAnimation_->state() != QAbstractAnimation::Running) pulseAnimation_->start();
    // ticking_ keeps a repeated show from starting a second chain of ticks. Only image-less steps
    // tick, since only they draw a tap hint.
    if (!step_.image && !ticking_) {
        ticking_ = true;
        clock_.singleShot(std::chrono::milliseconds(tickMilliseconds), this, [this] { tick(); });
    }
}

void GuideIllustration::tick() {
    // The widget repaints only when the count changes. The next tick is scheduled either way, so
    // ticking continues every tickMilliseconds.
    const int next = nextTapCount(tapCount_, step_.taps);
    if (next != tapCount_) {
        tapCount_ = next;
        update();
    }
    clock_.singleShot(std::chrono::milliseconds(tickMilliseconds), this, [this] { tick(); });
}

void GuideIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (step_.image)
        paintScreenshot(painter);
    else
        paintScreen(painter);
}

void GuideIllustration::paintScreenshot(QPainter& painter) {
    const QRectF frame(QPointF(0, 0), QSizeF(screenshotSize));
    // The frame is inset 2.5 px, half the 5 px border pen drawn at the end, so the whole border
    // stays inside the widget.
    const QRectF inner = frame.adjusted(2.5, 2.5, -2.5, -2.5);
    QPainterPath clip;
    clip.addRoundedRect(inner, 22, 22);
    const QColor text = palette().color(QPalette::WindowText);
    if (screenshot_.isNull()) {
        painter.fillPath(clip, withAlpha(text, 0.07));
        painter.setPen(withAlpha(text, 0.6));
        painter.setFont(sized(font(), 11));
        painter.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, L10n(QStringLiteral("Screenshot missing")));
    } else {
        painter.save();
        painter.setClipPath(clip);
        // Fits the image's logical size into 150×333, keeping its aspect ratio, and centres it.
        // For example, a logical 150×300 image is drawn starting at y 16.5.
        const QSizeF fitted = screenshot_.deviceIndependentSize().scaled(QSizeF(screenshotSize), Qt::KeepAspectRatio);
        const QRectF target(QPointF((screenshotSize.width() - fitted.width()) / 2.0,
                                    (screenshotSize.height() - fitted.height()) / 2.0),
                            fitted);
        // A picture of another size than drawn for is at least smoothed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, screenshot_);
        if (step_.highlight) {
            const QColor accent = SetupSymbols::accent(this);
            // The highlight's opacity runs from 0.3 to 1.0 as pulse_ goes from 0 to 1. The box is
            // drawn in widget coordinates and clipped to the rounded screen.
            const qreal opacity = 0.3 + 0.7 * pulse_;
            const QRectF box = GuideFrame::highlightBox(*step_.highlight);
            painter.setOpacity(opacity);
            painter.setBrush(withAlpha(accent, 0.12));
            painter.setPen(QPen(accent, 3));
            painter.drawRoundedRect(box, 10, 10);
            painter.setOpacity(1);
        }
        painter.restore();
    }
    // The border is drawn last, after the clip is restored, so it covers the image's edge in both
    // cases.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(text, 0.35), 5));
    painter.drawRoundedRect(inner, 22, 22);
}

void GuideIllustration::paintScreen(QPainter& painter) {
    const QColor text = palette().color(QPalette::WindowText);
    const QRectF frame(QPointF(0, 0), QSizeF(screenSize));
    const QRectF inner = frame.adjusted(2.5, 2.5, -2.5, -2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(inner, 26, 26);

    // Without a screen title, the content starts 6 px from the top. With a title, it starts at 52:
    // the 20 px title row at y 22, plus 10 px.
    qreal top = 6;
    if (!step_.screenTitle.isEmpty()) {
        painter.setPen(text);
        painter.setFont(sized(font(), 15, false, QFont::DemiBold));
        const QRectF title(14, 22, screenSize.width() - 28, 20);
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, step_.screenTitle);
        top = 22 + 20 + 10;
    }
    if (step_.dialog) {
        paintDialog(painter, QRectF(10, top, screenSize.width() - 20, screenSize.height() - top - 6));
    } else {
        const QFont rowFont = sized(font(), 12);
        // Each row is 32 px high: the 12 px font, 9 px padding on each side, plus 2. Rows are 6 px
        // apart, so the fifth row starts at top + 4 × 38.
        const qreal rowHeight = 12 + 9 * 2 + 2;
        qreal y = top;
        QPainterPath clip;
        clip.addRoundedRect(inner, 26, 26);
        painter.save();
        // Rows are not capped in number. Ones past the bottom are clipped to the rounded screen.
        painter.setClipPath(clip);
        for (qsizetype i = 0; i < step_.rows.size(); ++i) {
            // Only the row whose index equals target is marked. With no target, no row is.
            const bool marked = step_.target && *step_.target == i;
            const QRectF row(10, y, screenSize.width() - 20, rowHeight);
            paintEntry(painter, row, 10, marked, 0.18, 0.07);
            painter.setPen(text);
            painter.setFont(rowFont);
            // The text rectangle and the elision width agree: the 170 px row minus 50 for a marked
            // row, which leaves room for the hint, or minus 20 otherwise. That gives 120 px or 150
            // px of text.
            painter.drawText(row.adjusted(10, 0, marked ? -40 : -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(step_.rows.at(i), Qt::ElideRight,
                                                              static_cast<int>(row.width() - (marked ? 50 : 20))));
            // The hint is centred 21 px from the row's right edge, inside the space kept free for
            // it.
            if (marked) paintTapHint(painter, QPointF(row.right() - 6 - 15, row.center().y()));
            y += rowHeight + 6;
        }
        painter.restore();
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(text, 0.35), 5));
    painter.drawRoundedRect(inner, 26, 26);
}

void GuideIllustration::paintEntry(QPainter& painter, const QRectF& area, qreal radius, bool marked,
                                   qreal markedFill, qreal plainFill) {
    const QColor accent = SetupSymbols::accent(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(marked ? withAlpha(accent, markedFill) : withAlpha(palette().color(QPalette::WindowText), plainFill));
    painter.drawRoundedRect(area, radius, radius);
    if (!marked) return;
    // The entry to tap: its border pulses between 0.25 and full opacity.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(accent, 0.25 + 0.75 * pulse_), 2));
    // The inner border is inset 1 px with the radius reduced by 1, so the 2 px pen lies inside the
    // filled shape.
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
}

void GuideIllustration::paintTapHint(QPainter& painter, const QPointF& centre) {
    const QColor accent = SetupSymbols::accent(this);
    // The halo grows from 20 to 30 px across as pulse_ goes from 0 to 1.
    const qreal diameter = 20 + 10 * pulse_;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accent, 0.35));
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
    // Multi-tap targets show a solid 22 px disc with the number from shownTaps(). Single taps show
    // a 12 px hand symbol at the halo's centre.
    if (step_.taps >= 2) {
        painter.setBrush(accent);
        painter.drawEllipse(centre, 11, 11);
        painter.setPen(Qt::white);
        painter.setFont(sized(font(), 13, true));
        painter.drawText(QRectF(centre.x() - 11, centre.y() - 11, 22, 22), Qt::AlignCenter,
                         QString::number(shownTaps()));
    } else {
        painter.drawPixmap(QPointF(centre.x() - 6, centre.y() - 6),
                           SetupSymbols::pixmap(QStringLiteral("hand.tap.fill"), 12, accent, devicePixelRatioF()));
    }
}

void GuideIllustration::paintDialog(QPainter& painter, const QRectF& area) {
    const GuideStep::Dialog& dialog = *step_.dialog;
    const QColor text = palette().color(QPalette::WindowText);
    const QColor accent = SetupSymbols::accent(this);
    const qreal width = area.width() - 28;
    const QFont titleFont = sized(font(), 13, false, QFont::DemiBold);
    const QFont bodyFont = sized(font(), 10);
    const QFont buttonFont = sized(font(), 12, false, QFont::Medium);
    const QFontMetricsF bodyMetrics(bodyFont);
    // The body's height is measured by word-wrapping it to the dialog's text width, with a 1000 px
    // ceiling, so the box grows with its text.
    const QRectF bodyBounds = bodyMetrics.boundingRect(QRectF(0, 0, width, 1000), Qt::TextWordWrap, dialog.body);
    // The height is the sum of 14 top, 17 title, 10, body, 10, 14 checkbox row, 10, 29 buttons and
    // 14 bottom. A 30 px body gives 148.
    const qreal height = 14 + 17 + 10 + bodyBounds.height() + 10 + 14 + 10 + 29 + 14;
    // The box is centred vertically in area. A dialog taller than area extends equally above and
    // below it.
    const QRectF box(area.left(), area.top() + (area.height() - height) / 2, area.width(), height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(text, 0.07));
    painter.drawRoundedRect(box, 18, 18);

    qreal y = box.top() + 14;
    const qreal x = box.left() + 14;
    painter.setPen(text);
    painter.setFont(titleFont);
    painter.drawText(QRectF(x, y, width, 17), Qt::AlignLeft | Qt::AlignVCenter, dialog.title);
    y += 17 + 10;
    painter.setPen(withAlpha(text, 0.6));
    painter.setFont(bodyFont);
    painter.drawText(QRectF(x, y, width, bodyBounds.height()), Qt::TextWordWrap, dialog.body);
    y += bodyBounds.height() + 10;
    painter.drawPixmap(QPointF(x, y), SetupSymbols::pixmap(QStringLiteral("checkmark.square.fill"), 14, accent,
                                                           devicePixelRatioF()));
    painter.setPen(text);
    painter.drawText(QRectF(x + 20, y, width - 20, 14), Qt::AlignLeft | Qt::AlignVCenter,
                     L10n(QStringLiteral("Always allow from this computer")));
    y += 14 + 10;
    const qsizetype count = dialog.buttons.size();
    // Buttons share the width with 8 px gaps. In the 142 px text width of the 190 px screen, two
    // buttons are 67 px each. With no buttons, the loop does not run.
    const qreal buttonWidth = count ? (width - 8 * (count - 1)) / count : width;
    for (qsizetype i = 0; i < count; ++i) {
        const bool marked = dialog.target == i;
        const QRectF button(x + i * (buttonWidth + 8), y, buttonWidth, 29);
        paintEntry(painter, button, 14.5, marked, 0.2, 0.08);
        painter.setPen(text);
        painter.setFont(buttonFont);
        painter.drawText(button, Qt::AlignCenter, dialog.buttons.at(i));
        // The tap symbol sits at the marked button's top-right corner, 6 px above its top edge.
        if (marked)
            painter.drawPixmap(QPointF(button.right() - 12 - 4, button.top() - 6),
                               SetupSymbols::pixmap(QStringLiteral("hand.tap.fill"), 12, accent, devicePixelRatioF()));
    }
}

} // namespace veltrane
