#pragma once

#include "SharedModels/Clock.h"

#include <QLabel>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace veltrane {

// The window's one notice: a line of text at the bottom of the window that
// fades in over 0.2 s, stays 3.0 s and fades out over 0.3 s (or as its
// timing says). A new notice replaces the text at once and starts the count
// again; only the last notice's count fades the label out.
class ToastView : public QLabel {
    Q_OBJECT
public:
    static constexpr Clock::Duration showFor{3000};
    static constexpr int fadeInMs = 200;
    static constexpr int fadeOutMs = 300;
    static constexpr int bottomMargin = 24;
    static constexpr int toastHeight = 28;

    // How long a notice fades in, stays and fades out, and where it sits.
    struct Timing {
        Clock::Duration showFor = ToastView::showFor;
        int fadeInMs = ToastView::fadeInMs;
        int fadeOutMs = ToastView::fadeOutMs;
        int bottomMargin = ToastView::bottomMargin;
        // Hidden once faded out (unless a newer notice came meanwhile).
        bool hideWhenFaded = false;
    };

    // A child of `window`, hidden until the first notice.
    explicit ToastView(QWidget* window, Clock& clock = Clock::system());
    ToastView(QWidget* window, Clock& clock, Timing timing);

    // Returns the notice's number, for withdraw().
    quint64 show(const QString& message);
    // A notice true for as long as something lasts: shown without a count,
    // until withdraw() or a newer notice takes its place.
    quint64 hold(const QString& message);
    // Hides the label at once while it still shows that notice: a notice
    // that is no longer true goes before its count ends.
    void withdraw(quint64 notice);
    // The opacity the label shows or is fading to.
    double targetOpacity() const { return target_; }
    const Timing& timing() const { return timing_; }
    // Keeps the label centred at the bottom of its window.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    quint64 present(const QString& message, bool counted);
    void fadeTo(double opacity, int durationMs);

    Clock& clock_;
    Timing timing_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation* animation_;
    double target_ = 0;
    quint64 generation_ = 0;
};

} // namespace veltrane
