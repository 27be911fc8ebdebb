/*
 * Shows one notice at a time as a label over the bottom of its window, faded by an opacity effect
 * that a single property animation drives. present() sets the text, places and raises the label
 * and fades it in. Each notice takes a new generation number, and the timed fade-out, the later
 * hide and withdraw() act only while that number is still the latest. The window's resizes reach
 * place() through the event filter, so the label stays centred at the bottom.
 */
#include "Veltrane/Gui/Mirror/ToastView.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace veltrane {

ToastView::ToastView(QWidget* window, Clock& clock) : ToastView(window, clock, Timing{}) {}

ToastView::ToastView(QWidget* window, Clock& clock, Timing timing)
    : QLabel(window), clock_(clock), timing_(timing), effect_(new QGraphicsOpacityEffect(this)),
      animation_(new QPropertyAnimation(effect_, "opacity", this)) {
    setObjectName(QStringLiteral("toast"));
    setAlignment(Qt::AlignCenter);
    // A notice wider than its window wraps onto more lines.
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Notices carry names and texts from the phone: never read as markup.
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setStyleSheet(QStringLiteral("QLabel#toast { background: rgba(26, 26, 26, 235); color: white;"
                                 " border: 1px solid rgba(89, 89, 89, 204); border-radius: 13px; padding: 0 6px; }"));
    effect_->setOpacity(0);
    setGraphicsEffect(effect_);
    window->installEventFilter(this);
    hide();
}

quint64 ToastView::show(const QString& message) { return present(message, true); }

quint64 ToastView::hold(const QString& message) { return present(message, false); }

quint64 ToastView::present(const QString& message, bool counted) {
    // The spaces are part of the text that place() measures, so they widen the label as well as
    // the style sheet's padding.
    setText(QStringLiteral("  ") + message + QStringLiteral("  "));
    // fadeTo() starts from the effect's current opacity, so resetting it here makes every fade-in
    // run from 0 to 1.
    effect_->setOpacity(0);
    place();
    QLabel::show();
    raise();
    fadeTo(1.0, timing_.fadeInMs);
    // Only the last notice's count fades the label out.
    const quint64 mine = ++generation_;
    if (!counted) return mine;
    // Example: show() returns 1 and hold() returns 2 a second later; when the first count ends, 1
    // differs from 2 and the held notice stays.
    clock_.singleShot(timing_.showFor, this, [this, mine] {
        if (mine != generation_) return;
        fadeTo(0.0, timing_.fadeOutMs);
        if (!timing_.hideWhenFaded) return;
        // A notice shown while this one fades keeps the label.
        clock_.singleShot(std::chrono::milliseconds(timing_.fadeOutMs), this, [this, mine] {
            if (mine == generation_) hide();
        });
    });
    return mine;
}

void ToastView::withdraw(quint64 notice) {
    // An old number, or a notice already fading or faded out (target 0), leaves the label alone.
    if (notice != generation_ || target_ == 0) return;
    // Its pending count then finds a newer number and does nothing.
    ++generation_;
    animation_->stop();
    target_ = 0;
    effect_->setOpacity(0);
    hide();
}

void ToastView::fadeTo(double opacity, int durationMs) {
    // Starting from the current opacity lets a fade reverse midway without a jump.
    target_ = opacity;
    animation_->stop();
    animation_->setDuration(durationMs);
    animation_->setStartValue(effect_->opacity());
    animation_->setEndValue(opacity);
    animation_->start();
}

void ToastView::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    // Example: in a 400-px window a 100-px text gives a 124-px label; a 500-px text is capped at
    // 384 px and then wraps.
    const int width = qMin(window->width() - 16, fontMetrics().horizontalAdvance(text()) + 24);
    // With word wrap, heightForWidth() gives the wrapped text's height; one line still gets the
    // 28-px minimum.
    const int height = qMax(toastHeight, heightForWidth(width) + 10);
    setGeometry((window->width() - width) / 2, window->height() - timing_.bottomMargin - height, width, height);
}

bool ToastView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QLabel::eventFilter(watched, event);
}

} // namespace veltrane
