/*
 * Shows a frameless, always-on-top panel for a newly arrived phone photo: a rounded picture that
 * can be dragged out as a file URL, a title, a status line, and Copy and Show in Folder buttons.
 * FloatingPhotoThumbnail keeps at most one current panel. present closes any previous one at once,
 * slides the new one in from past the right edge (except on Wayland) and starts a dismissal
 * countdown. Every timer carries a generation number that hovering, rescheduling, closing and
 * dismissing all bump, so a stale single-shot does nothing. Dismissal fades the panel out, then
 * closes it, and WA_DeleteOnClose frees it.
 */
#include "Veltrane/Gui/Sharing/FloatingPhotoThumbnail.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"

#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Logical size of the picture; it is always rendered at scale 2.
constexpr QSize pictureSize{76, 88};

QColor white(double alpha) {
    QColor colour(Qt::white);
    colour.setAlphaF(float(alpha));
    return colour;
}

QFont sizedFont(int pixelSize, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// The photo filling the frame (cropped, aspect kept), in rounded corners.
QPixmap roundedPicture(const QImage& image, qreal scale) {
    // At scale 2 this is 152 × 176 device pixels.
    const QSize pixels = pictureSize * scale;
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The half-pixel inset keeps the 1-px border stroke inside the pixmap. A radius of 10 logical
    // is 20 pixels here.
    clip.addRoundedRect(QRectF(0.5, 0.5, pixels.width() - 1, pixels.height() - 1), 10 * scale, 10 * scale);
    painter.setClipPath(clip);
    if (!image.isNull()) {
        // Expanding covers the whole frame and the centring crops the overflow. For example, a 300
        // × 200 image becomes 264 × 176 and is drawn at x = (152 − 264) / 2 = −56.
        const QImage filled = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPoint((pixels.width() - filled.width()) / 2, (pixels.height() - filled.height()) / 2), filled);
    }
    // Clipping is off while the border is drawn, so the clip does not halve the stroke.
    painter.setClipping(false);
    painter.setPen(QPen(white(0.22), scale));
    painter.drawPath(clip);
    // The ratio makes the label show the 152 × 176 pixmap at 76 × 88.
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

// The symbol's own drawing, tinted; the theme's icons differ in shape from
// desktop to desktop and some have no drawing at these sizes.
QPixmap symbolPixmap(const QString& symbol, int size, const QColor& colour) {
    const QString file = SymbolIcon::bundledPath(symbol);
    // With no bundled file, it falls back to the theme-based tinted icon.
    if (!QFileInfo::exists(file)) return SymbolIcon::tinted(symbol, size, colour, 2);
    const QIcon drawn(file);
    // Twice the size in pixels. With the ratio set, the painting below uses logical coordinates.
    QPixmap pixmap(QSize(size, size) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawn.paint(&painter, QRect(0, 0, size, size));
    // SourceIn keeps the drawing's alpha and replaces its colour with the fill.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(0, 0, size, size), colour);
    return pixmap;
}

QToolButton* capsuleButton(const QString& symbol, const QString& title, const char* name) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(symbolPixmap(symbol, 10, Qt::white));
    button->setIconSize(QSize(10, 10));
    button->setText(title);
    button->setFont(sizedFont(10, QFont::DemiBold));
    // The style sheet's padding is not in the button's own measure: without
    // this the longer titles are cut short.
    button->setMinimumWidth(QFontMetrics(button->font()).horizontalAdvance(title) + 10 + 4 + 16 + 4);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { color: white; background: rgba(255,255,255,0.14);"
                                         " border: none; border-radius: 10px; padding: 4px 8px; }"
                                         "QToolButton:hover { background: rgba(255,255,255,0.24); }"));
    return button;
}

// A prefix test, so platform names that begin with "wayland", such as "wayland-egl", also count.
bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

} // namespace

PhotoThumbnailView::PhotoThumbnailView(const PhotoThumbnailPresenter::Photo& photo, QWidget* parent)
    : QWidget(parent), path_(photo.path) {
    // Translucent, so the corners outside the rounded frame drawn in paintEvent show what lies
    // behind.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setFixedSize(FloatingPhotoThumbnail::panelSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(12);

    picture_ = new QLabel;
    picture_->setObjectName(QStringLiteral("thumbnailPicture"));
    picture_->setFixedSize(pictureSize);
    picture_->setPixmap(roundedPicture(photo.image, 2));
    picture_->setToolTip(L10n(QStringLiteral("Drag this image directly into Slack, Figma, Notion, or a folder")));
    picture_->setCursor(Qt::OpenHandCursor);
    // The picture's mouse events go through eventFilter, which turns a drag into a file drag.
    picture_->installEventFilter(this);
    row->addWidget(picture_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(5);
    auto* kind = new QLabel;
    kind->setPixmap(symbolPixmap(photo.isScreenshot ? QStringLiteral("camera") : QStringLiteral("photo.on.rectangle"), 11,
                                 QColor(0x32, 0xd2, 0xe6)));
    titleRow->addWidget(kind);
    auto* title = new QLabel(photo.isScreenshot ? L10n(QStringLiteral("Phone Screenshot"))
                                                : L10n(QStringLiteral("New Phone Photo")));
    title->setObjectName(QStringLiteral("thumbnailTitle"));
    title->setFont(sizedFont(12, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    close_ = new QToolButton;
    close_->setObjectName(QStringLiteral("thumbnailClose"));
    // Drawn as it is: a tint would fill the cross in.
    close_->setIcon(QIcon(SymbolIcon::bundledPath(QStringLiteral("xmark.circle.fill"))));
    close_->setIconSize(QSize(13, 13));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    close_->setToolTip(L10n(QStringLiteral("Close")));
    connect(close_, &QToolButton::clicked, this, &PhotoThumbnailView::dismissRequested);
    titleRow->addWidget(close_);
    column->addLayout(titleRow);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(4);
    if (photo.copiedToClipboard) {
        auto* check = new QLabel;
        check->setPixmap(symbolPixmap(QStringLiteral("checkmark.circle.fill"), 10, QColor(0x34, 0xc7, 0x59)));
        statusRow->addWidget(check);
    }
    status_ = new QLabel(photo.copiedToClipboard ? L10n(QStringLiteral("Ready to paste (Ctrl+V) or drag"))
                                                 : L10n(QStringLiteral("Drag thumbnail or click Copy")));
    status_->setObjectName(QStringLiteral("thumbnailStatus"));
    status_->setFont(sizedFont(10, photo.copiedToClipboard ? QFont::Medium : QFont::Normal));
    status_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,%1);").arg(photo.copiedToClipboard ? 0.8 : 0.75));
    statusRow->addWidget(status_, 1);
    column->addLayout(statusRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->setContentsMargins(0, 2, 0, 0);
    copy_ = capsuleButton(QStringLiteral("doc.on.clipboard"), L10n(QStringLiteral("Copy")), "thumbnailCopy");
    reveal_ = capsuleButton(QStringLiteral("folder"), L10n(QStringLiteral("Show in Folder")), "thumbnailReveal");
    const bool copied = photo.copiedToClipboard;
    // copyAgain is copied into the lambda and skipped when empty. Without a callback, the button
    // only changes the status text, and only in the copied case.
    connect(copy_, &QToolButton::clicked, this, [this, copied, copyAgain = photo.copyAgain] {
        if (copyAgain) copyAgain();
        // The pulse says so only where the status told of the clipboard.
        if (copied) status_->setText(L10n(QStringLiteral("Copied again!")));
    });
    connect(reveal_, &QToolButton::clicked, this, &PhotoThumbnailView::revealRequested);
    buttons->addWidget(copy_);
    buttons->addWidget(reveal_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);
}

void PhotoThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = QColor::fromRgbF(0.11f, 0.11f, 0.11f);
    fill.setAlphaF(0.95f);
    // The half-pixel inset centres the 1-px pen on whole pixels inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(white(0.18), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 16, 16);
}

void PhotoThumbnailView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit hoverChanged(true);
}

void PhotoThumbnailView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit hoverChanged(false);
}

bool PhotoThumbnailView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != picture_) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left press arms a drag; any other button's press disarms it.
        pressed_ = mouse->button() == Qt::LeftButton;
        pressedAt_ = mouse->position().toPoint();
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // A click does nothing; only a drag carries the photo.
        pressed_ = false;
        return true;
    }
    if (event->type() == QEvent::MouseMove && pressed_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Moves shorter than the drag distance are swallowed. With a distance of 10, a move of (3,
        // 4) totals 7 and does nothing.
        if ((mouse->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return true;
        // Disarmed before exec, so moves delivered during the drag cannot start a second one.
        pressed_ = false;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(path_)});
        drag->setMimeData(data);
        drag->setPixmap(picture_->pixmap().scaled(QSize(48, 56), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Copy only, so a drop never moves the photo's file.
        drag->exec(Qt::CopyAction, Qt::CopyAction);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

FloatingPhotoThumbnail::FloatingPhotoThumbnail(Clock& clock, std::function<void(const QString& path)> reveal,
                                               QObject* parent)
    : QObject(parent), clock_(clock), reveal_(std::move(reveal)) {
    // With no reveal callback given, it opens the file in the desktop's file manager.
    if (!reveal_) reveal_ = [](const QString& path) { FileManagerReveal::reveal(path); };
}

// The guarded pointer reads null once a closed panel has deleted itself, so this deletes only a
// live current panel.
FloatingPhotoThumbnail::~FloatingPhotoThumbnail() { delete panel_.data(); }

QRect FloatingPhotoThumbnail::screenArea(const QScreen* screen) {
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (area.isValid()) return area;
    }
    // Used when there is no primary screen or its available area is invalid.
    return QRect(0, 0, 1440, 900);
}

QPoint FloatingPhotoThumbnail::startPosition(const QRect& area) {
    // Just past the right edge, at the same height as the resting place. For the 1440 × 900
    // fallback, x is 1440 + margin here and 1440 − margin − panel width at rest.
    return {area.x() + area.width() + margin, area.y() + area.height() - margin - panelSize.height()};
}

QPoint FloatingPhotoThumbnail::restingPosition(const QRect& area) {
    return {area.x() + area.width() - margin - panelSize.width(), area.y() + area.height() - margin - panelSize.height()};
}

void FloatingPhotoThumbnail::present(const Photo& photo) {
    // A newer photo takes the place at once, with no fade.
    closeNow();
    auto* view = new PhotoThumbnailView(photo);
    // Together with WA_ShowWithoutActivating, the panel appears on top without taking focus from
    // the active window.
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    // Every close, whether from closeNow or the end of the fade, also frees the view.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(L10n(QStringLiteral("New Phone Photo")));
    QPointer<FloatingPhotoThumbnail> self(this);
    connect(view, &PhotoThumbnailView::hoverChanged, this, &FloatingPhotoThumbnail::setHovering);
    connect(view, &PhotoThumbnailView::dismissRequested, this, &FloatingPhotoThumbnail::dismiss);
    connect(view, &PhotoThumbnailView::revealRequested, this, [this, path = photo.path] {
        reveal_(path);
        dismiss();
    });
    panel_ = view;
    const QRect area = screenArea(QGuiApplication::primaryScreen());
    if (onWayland()) {
        // The compositor places it; a move would be ignored.
        view->show();
    } else {
        view->move(startPosition(area));
        view->show();
        // Parented to the view and deleted when stopped, so the slide never outlives the panel.
        auto* slide = new QPropertyAnimation(view, "pos", view);
        slide->setDuration(slideMs);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setStartValue(startPosition(area));
        slide->setEndValue(restingPosition(area));
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The countdown starts on every platform, whether or not the panel slides.
    scheduleDismiss(shownFor);
}

void FloatingPhotoThumbnail::setHovering(bool hovering) {
    hovering_ = hovering;
    // Bumping the generation voids the pending timer. Leaving starts a fresh, shorter-named
    // afterLeaving countdown.
    if (hovering) ++timerGeneration_; // the countdown stops while the pointer rests here
    else scheduleDismiss(afterLeaving);
}

void FloatingPhotoThumbnail::scheduleDismiss(Clock::Duration delay) {
    // Each timer remembers the generation it was scheduled under. Any later bump makes it a no-op.
    const quint64 generation = ++timerGeneration_;
    clock_.singleShot(delay, this, [this, generation] {
        // The hover check also covers a timer that fires while the pointer is on the panel.
        if (generation != timerGeneration_ || hovering_) return;
        dismiss();
    });
}

void FloatingPhotoThumbnail::closeNow() {
    // Voids any pending timer so it cannot dismiss the next panel.
    ++timerGeneration_;
    // A panel closed under the pointer never says it was left.
    hovering_ = false;
    if (panel_) panel_->close();
    panel_ = nullptr;
}

void FloatingPhotoThumbnail::dismiss() {
    ++timerGeneration_;
    hovering_ = false;
    if (!panel_) return;
    QWidget* view = panel_;
    // Forgotten at once: a new photo makes a new panel while this one fades.
    panel_ = nullptr;
    // Cut off from this object, so hover or clicks on the fading panel cannot touch the timers or
    // state of a newer one.
    disconnect(view, nullptr, this, nullptr);
    auto* fade = new QPropertyAnimation(view, "windowOpacity", view);
    fade->setDuration(fadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // Closing at the end of the fade also deletes the view through WA_DeleteOnClose.
    connect(fade, &QPropertyAnimation::finished, view, &QWidget::close);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace veltrane
