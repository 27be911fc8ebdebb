#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace veltrane {

class WindowButton;

// The app window's own title strip (the window has no frame of the
// desktop's): close, minimise and zoom on the left, the window's title in
// the middle, over a dark band across the top of the picture. It fades in
// and out as a whole.
class AppWindowTitleStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 28;
    static constexpr int fadeMs = 200;
    // How far around a button a click still counts as the button's.
    static constexpr int buttonSlop = 3;

    explicit AppWindowTitleStrip(QWidget* window);

    void setTitle(const QString& title);
    QString title() const;
    // Fades to fully shown or fully hidden (at once when not animated).
    void setShown(bool shown, bool animated);
    bool isShown() const { return shown_; }
    // The opacity shown, or being faded to.
    double targetOpacity() const { return shown_ ? 1.0 : 0.0; }
    // Whether a point of the window hits a button or lies within buttonSlop of one.
    bool hitsButton(QPoint windowPoint) const;
    WindowButton* closeButton() const { return close_; }
    WindowButton* minimizeButton() const { return minimize_; }
    WindowButton* zoomButton() const { return zoom_; }
    // Spans the top of the window.
    void place();

signals:
    void closeClicked();
    void minimizeClicked();
    void zoomClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTitle();
    WindowButton* close_;
    WindowButton* minimize_;
    WindowButton* zoom_;
    QLabel* title_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation* animation_;
    bool shown_ = true;
};

} // namespace veltrane
