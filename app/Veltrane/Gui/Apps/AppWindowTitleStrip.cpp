/*
 * Builds and lays out the frameless app window's title strip: the three window buttons in a row
 * from the left, a centred plain-text title, and a dark gradient band behind them, all faded
 * together through one opacity effect. The strip follows its window by filtering the window's
 * resize events and re-running place(), which stretches the band, recomputes the title's room and
 * cuts the text again. The full title is kept in the label's tooltip, so showTitle() can rebuild
 * the shortened text from it after any width change.
 */
#include "Veltrane/Gui/Apps/AppWindowTitleStrip.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Gui/Mirror/WindowButton.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>

namespace veltrane {

namespace {

constexpr int buttonsLeft = 10;
constexpr int buttonSpacing = 6;

} // namespace

AppWindowTitleStrip::AppWindowTitleStrip(QWidget* window)
    : QWidget(window), close_(new WindowButton(WindowButton::Kind::close, this)),
      minimize_(new WindowButton(WindowButton::Kind::minimize, this)),
      zoom_(new WindowButton(WindowButton::Kind::zoom, this)), title_(new QLabel(this)),
      effect_(new QGraphicsOpacityEffect(this)), animation_(new QPropertyAnimation(effect_, "opacity", this)) {
    setObjectName(QStringLiteral("appWindowTitleStrip"));
    close_->setToolTip(L10n(QStringLiteral("Close")));
    minimize_->setToolTip(L10n(QStringLiteral("Minimize")));
    zoom_->setToolTip(L10n(QStringLiteral("Zoom")));
    // The buttons go left to right in close, minimise, zoom order, each centred in the 28-pixel
    // band; a 14-pixel-high button, for example, sits at y = 7, and the next one starts 6 pixels
    // past its right edge.
    int x = buttonsLeft;
    for (WindowButton* button : {close_, minimize_, zoom_}) {
        button->resize(button->sizeHint());
        button->move(x, (stripHeight - button->height()) / 2);
        x += button->width() + buttonSpacing;
    }
    connect(close_, &QAbstractButton::clicked, this, &AppWindowTitleStrip::closeClicked);
    connect(minimize_, &QAbstractButton::clicked, this, &AppWindowTitleStrip::minimizeClicked);
    connect(zoom_, &QAbstractButton::clicked, this, &AppWindowTitleStrip::zoomClicked);

    title_->setAlignment(Qt::AlignCenter);
    // The label takes no presses itself, so a press on the title lands on the strip beneath it.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setTextFormat(Qt::PlainText);
    QFont font = title_->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    title_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 220); background: transparent;"));

    effect_->setOpacity(1.0);
    setGraphicsEffect(effect_);
    // The strip watches its window's resizes itself, so the window needs no resize hook to keep
    // the band full width.
    window->installEventFilter(this);
    place();
}

void AppWindowTitleStrip::setTitle(const QString& title) {
    title_->setToolTip(title);
    showTitle();
}

// The whole title is the tooltip's; the strip shows what its width holds,
// cut with an ellipsis in a window narrower than the title.
QString AppWindowTitleStrip::title() const { return title_->toolTip(); }

void AppWindowTitleStrip::showTitle() {
    // The room is the label's width less its margin on both sides, clamped at zero; while the
    // label still has width 0, the whole title is set uncut rather than cut down to nothing.
    const int room = std::max(0, title_->width() - 2 * title_->margin());
    title_->setText(title_->width() > 0 ? title_->fontMetrics().elidedText(title(), Qt::ElideRight, room) : title());
}

void AppWindowTitleStrip::setShown(bool shown, bool animated) {
    shown_ = shown;
    // Stopping first lets a reversal start from the opacity reached so far: hiding halfway through
    // a fade-in goes from about 0.5 to 0 over a full fadeMs.
    animation_->stop();
    const double opacity = shown ? 1.0 : 0.0;
    if (!animated) {
        effect_->setOpacity(opacity);
        return;
    }
    animation_->setDuration(fadeMs);
    animation_->setStartValue(effect_->opacity());
    animation_->setEndValue(opacity);
    animation_->start();
}

bool AppWindowTitleStrip::hitsButton(QPoint windowPoint) const {
    // The point is in window coordinates; subtracting the strip's position gives the strip-local
    // space the buttons' geometries use.
    const QPoint local = windowPoint - pos();
    for (const WindowButton* button : {close_, minimize_, zoom_})
        if (button->geometry().adjusted(-buttonSlop, -buttonSlop, buttonSlop, buttonSlop).contains(local)) return true;
    return false;
}

void AppWindowTitleStrip::place() {
    QWidget* window = parentWidget();
    if (!window) return;
    setGeometry(0, 0, window->width(), stripHeight);
    // The title starts 12 pixels past the zoom button and keeps the same inset on the right; a
    // 400-pixel window with left = 70 gives a 260-pixel title, and a window narrower than 2 × left
    // gives 0.
    const int left = zoom_->geometry().right() + 12;
    // Centred in the window, clear of the buttons.
    const int width = std::max(0, window->width() - 2 * left);
    title_->setGeometry(left, 0, width, stripHeight);
    showTitle();
    // Raising keeps the strip above sibling widgets created after it.
    raise();
}

void AppWindowTitleStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(0, 0, 0, 170));
    shade.setColorAt(1, QColor(0, 0, 0, 90));
    painter.fillRect(rect(), shade);
}

bool AppWindowTitleStrip::eventFilter(QObject* watched, QEvent* event) {
    // The base filter never consumes the event, so the window still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrane
