#pragma once

#include "SharedModels/Clock.h"

#include <QLabel>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace veltrane {

// The window's one notice: a line of text at the bottom of the window that
// fades in over 0.2 s, stays 3.0 s and fades out over 0.3 s. A new notice
// replaces the text at once and starts the count again.
class ToastView : public QLabel {
    Q_OBJECT
public:
    static constexpr Clock::Duration showFor{3000};
    static constexpr int fadeInMs = 200;
    static constexpr int fadeOutMs = 300;
    static constexpr int bottomMargin = 24;
    static constexpr int toastHeight = 28;

    // A child of `window`, hidden until the first notice.
    explicit ToastView(QWidget* window, Clock& clock = Clock::system());

    void show(const QString& message);
    // The opacity the label shows or is fading to.
    double targetOpacity() const { return target_; }
    // Keeps the label centred at the bottom of its window.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fadeTo(double opacity, int durationMs);

    Clock& clock_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation* animation_;
    double target_ = 0;
    quint64 generation_ = 0;
};

} // namespace veltrane
