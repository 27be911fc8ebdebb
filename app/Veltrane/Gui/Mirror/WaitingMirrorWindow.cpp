/*
 * Builds the window shown while no phone is connected: a frameless, translucent top-level window
 * holding a phone chassis drawn round a black rounded screen, and inside it a placeholder with a
 * phone symbol, two lines of text and buttons that open the setup and pairing windows through the
 * window registry. The controller sizes the window from the primary screen with contentSize(),
 * keeping the phone's reference shape unless the buttons' text needs more width, and centres it.
 * showWindow() first moves a hidden window beside another visible one. WaitingWindow keeps the
 * chassis filling it below topMargin and handles dragging and corner resizing.
 */
#include "Veltrane/Gui/Mirror/WaitingMirrorWindow.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include "Veltrane/Gui/Mirror/GalaxyFoldBezelView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

const QColor symbolBlue(10, 132, 255);

QColor whiteAlpha(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(alpha);
    return c;
}

// Equal red, green and blue parts: 0 is black, 1 is white.
QColor grey(double w) { return QColor::fromRgbF(w, w, w); }

// The symbol drawn in one colour, as a hierarchical symbol in blue reads.
QPixmap tinted(const QIcon& icon, int size, const QColor& colour) {
    QPixmap pixmap = icon.pixmap(QSize(size, size));
    // A null pixmap is returned as it is, so the label just shows nothing.
    if (pixmap.isNull()) return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the symbol's shape and paints it all in the one colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    // Labels take WindowText and buttons ButtonText, so setting all three roles covers either.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// The screen inside the chassis: black, with rounded corners that clip.
class ScreenView : public QWidget {
public:
    explicit ScreenView(QWidget* content) {
        // No margins, so the content fills the screen; the layout also makes the content a child.
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        // The mask is rebuilt at every size, so the corners follow resizes and clip the children
        // too.
        path.addRoundedRect(QRectF(rect()), WaitingMirrorWindowController::screenCornerRadius,
                            WaitingMirrorWindowController::screenCornerRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
    }
};

// The window itself: clear round the chassis, dragged by its background,
// resized from its lower right corner with the screen's shape kept.
class WaitingWindow : public QWidget {
public:
    WaitingWindow() {
        // Frameless and translucent, so only the chassis is seen and the window edge is the
        // phone's.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QString());
    }

    void setChassis(QWidget* chassis) { chassis_ = chassis; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The chassis fills the window below topMargin; a window shorter than the margin gives it
        // height 0.
        if (chassis_)
            chassis_->setGeometry(0, int(WaitingMirrorWindowController::topMargin), width(),
                                  std::max(0, height() - int(WaitingMirrorWindowController::topMargin)));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        // A press in the 16-px lower right square starts this window's own resize; anywhere else
        // starts a system move.
        if (inResizeCorner(event->position().toPoint())) {
            resizing_ = true;
            pressWidth_ = width();
            pressX_ = event->globalPosition().x();
            return;
        }
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!resizing_) {
            // With no resize under way, a move only sets the cursor that marks the corner.
            setCursor(inResizeCorner(event->position().toPoint()) ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
            return;
        }
        // Width follows the horizontal drag since the press, never below the minimum, and height
        // follows width at aspectHeight/aspectWidth, so vertical drag is ignored.
        const double w = std::max(minimumSize().width(), int(pressWidth_ + event->globalPosition().x() - pressX_));
        resize(int(w), int(std::round(w * WaitingMirrorWindowController::aspectHeight
                                      / WaitingMirrorWindowController::aspectWidth)));
    }
    // Any release ends the resize.
    void mouseReleaseEvent(QMouseEvent*) override { resizing_ = false; }

private:
    bool inResizeCorner(QPoint p) const { return p.x() > width() - 16 && p.y() > height() - 16; }

    // QPointer turns null if the chassis is deleted, so resizeEvent() then skips it.
    QPointer<QWidget> chassis_;
    bool resizing_ = false;
    double pressWidth_ = 0;
    double pressX_ = 0;
};

} // namespace

// ---- The view ----

int WaitingPlaceholderView::neededWidth() const {
    // The buttons' style sheets count once they are polished.
    quickSetup_->ensurePolished();
    wireless_->ensurePolished();
    // The column's margins are 28 px each side.
    const QMargins margins = layout()->contentsMargins();
    // Example: buttons 200 and 180 px wide give 200 + 28 + 28 = 256 px.
    return std::max(quickSetup_->sizeHint().width(), wireless_->sizeHint().width()) + margins.left() + margins.right();
}

WaitingPlaceholderView::WaitingPlaceholderView(WindowRegistry* registry, QWidget* parent)
    : QWidget(parent), registry_(registry) {
    setObjectName(QStringLiteral("waitingPlaceholder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 0, 28, 0);
    column->setSpacing(22);
    // Matching stretches above and below centre the column vertically.
    column->addStretch(1);

    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("phoneSymbol"));
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setPixmap(tinted(SymbolIcon::icon(QStringLiteral("iphone.gen3")), 56, symbolBlue));
    auto* glow = new QGraphicsDropShadowEffect(symbol_);
    QColor glowColour = symbolBlue;
    glowColour.setAlphaF(0.35);
    glow->setColor(glowColour);
    glow->setBlurRadius(12);
    // A zero offset spreads the glow evenly round the symbol.
    glow->setOffset(0, 0);
    symbol_->setGraphicsEffect(glow);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("titleLabel"));
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    // The title is half again the default size, in points, so it scales with the font.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setWordWrap(true);
    setTextColour(title_, Qt::white);
    texts->addWidget(title_);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("subtitleLabel"));
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setWordWrap(true);
    setTextColour(subtitle_, whiteAlpha(0.65));
    texts->addWidget(subtitle_);
    column->addLayout(texts);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    quickSetup_ = new QPushButton(this);
    quickSetup_->setObjectName(QStringLiteral("quickSetupButton"));
    // No bolt symbol beside it: the text starts with its own "⚡".
    QFont setupFont = quickSetup_->font();
    setupFont.setWeight(QFont::DemiBold);
    quickSetup_->setFont(setupFont);
    // Bordered and prominent: filled blue, large, white label.
    quickSetup_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #0a84ff; color: white; border: none; border-radius: 8px; padding: 8px 6px; }"
        "QPushButton:hover { background: #2a94ff; }"
        "QPushButton:pressed { background: #0070e0; }"
        "QPushButton:disabled { background: #3a3a3c; color: rgba(255,255,255,0.45); }"));
    connect(quickSetup_, &QPushButton::clicked, this, [this] { openWindow(WindowKind::setup); });
    buttons->addWidget(quickSetup_, 0, Qt::AlignHCenter);
    wireless_ = new QPushButton(this);
    wireless_->setObjectName(QStringLiteral("wirelessButton"));
    wireless_->setFlat(true);
    QFont captionFont = wireless_->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.9);
    wireless_->setFont(captionFont);
    wireless_->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,0.75); border: none; "
                                            "background: transparent; padding: 4px; }"
                                            "QPushButton:hover { color: white; }"
                                            "QPushButton:disabled { color: rgba(255,255,255,0.3); }"));
    connect(wireless_, &QPushButton::clicked, this, [this] { openWindow(WindowKind::pairing); });
    buttons->addWidget(wireless_, 0, Qt::AlignHCenter);
    column->addLayout(buttons);
    column->addStretch(1);

    // Texts come before updateButtons(), and the registry's changes later re-run it.
    retranslate();
    updateButtons();
    // Without a registry nothing is connected and both buttons stay off.
    if (registry_) connect(registry_, &WindowRegistry::registrationChanged, this, [this] { updateButtons(); });
}

void WaitingPlaceholderView::retranslate() {
    title_->setText(tr("No Device Connected"));
    subtitle_->setText(tr("Plug in via USB for 3 seconds,\nor connect wirelessly."));
    quickSetup_->setText(tr("\u26a1 3-Second Quick Setup\u2026"));
    wireless_->setText(tr("Connect Wirelessly without Cable\u2026"));
}

void WaitingPlaceholderView::updateButtons() {
    // A window this build lacks: the button says why it is off, as the tray
    // panel's do, and no pointing hand promises a click.
    const std::pair<QPushButton*, WindowKind> buttons[] = {{quickSetup_, WindowKind::setup},
                                                           {wireless_, WindowKind::pairing}};
    for (const auto& [button, kind] : buttons) {
        // A button is on only with a registry that has a maker for its kind.
        const bool available = registry_ && registry_->has(kind);
        button->setEnabled(available);
        button->setToolTip(available ? QString() : L10n(QStringLiteral("Not available in this build")));
        button->setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void WaitingPlaceholderView::openWindow(WindowKind kind) {
    // The program comes to the front first, then the window opens beside
    // this one.
    if (QWidget* top = window()) top->activateWindow();
    // Only the kind is set; the request's other fields keep their defaults.
    if (registry_) registry_->open(WindowRequest{.kind = kind});
}

bool WaitingPlaceholderView::event(QEvent* event) {
    // A language change rewrites all four texts; the event still goes on to QWidget.
    if (event->type() == QEvent::LanguageChange) retranslate();
    return QWidget::event(event);
}

void WaitingPlaceholderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Top to bottom, the background darkens from grey 0.18 to 0.10.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, grey(0.18));
    gradient.setColorAt(1, grey(0.10));
    painter.fillRect(rect(), gradient);
}

void WaitingPlaceholderView::mousePressEvent(QMouseEvent* event) {
    // The background moves the window, as the chassis round it does.
    if (event->button() == Qt::LeftButton)
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

// ---- The window ----

void WaitingMirrorWindowController::install(WindowRegistry& registry) {
    // The maker captures the registry by reference, so the registry must outlive its calls; each
    // request makes a new controller.
    registry.setMaker(WindowKind::waiting, [&registry](const WindowRequest&) {
        return std::make_shared<WaitingMirrorWindowController>(&registry);
    });
}

// The phone's height is screenFraction of the screen's shorter side, then made wider, and perhaps
// taller, to fit minimumWidth.
QSizeF WaitingMirrorWindowController::contentSize(const std::optional<QRect>& visibleFrame, double minimumWidth) {
    // The shorter side gives the same phone on landscape and portrait screens; with no frame it is
    // 0.
    const double shorter = visibleFrame ? std::min(visibleFrame->width(), visibleFrame->height()) : 0;
    double scale = (screenFraction * shorter - topMargin - 2 * chassisInset) / referenceHeight;
    // In every case scale ends at least minimumScale; with no frame that floor is all that sets
    // it.
    if (!visibleFrame || scale < minimumScale) scale = std::max(scale, minimumScale);
    // The height true to the screen-based scale, before the words' width may raise it.
    const double shaped = referenceHeight * scale + topMargin + 2 * chassisInset;
    scale = std::max(scale, (minimumWidth - 2 * chassisInset) / referenceWidth);
    // Where the words' width would make the phone taller than the screen, it
    // is shorter instead: whole and on the screen rather than true to shape.
    double height = referenceHeight * scale + topMargin + 2 * chassisInset;
    // Example: if the width makes the phone taller than the frame, height is cut to the frame's
    // height, but never below shaped; with no frame the full height stands.
    if (visibleFrame && height > shaped) height = std::max(std::min(height, double(visibleFrame->height())), shaped);
    // Width always follows the raised scale, so only the height can lose the shape.
    return {referenceWidth * scale + 2 * chassisInset, height};
}

WaitingMirrorWindowController::WaitingMirrorWindowController(WindowRegistry* registry) {
    std::optional<QRect> frame;
    // With no primary screen the size falls back to minimumScale and the window is not centred.
    if (QScreen* screen = QGuiApplication::primaryScreen()) frame = screen->availableGeometry();
    auto* window = new WaitingWindow;
    // Closing then only hides the window; the controller keeps it and deletes it in its
    // destructor.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setObjectName(QStringLiteral("waitingMirrorWindow"));
    // Made without a parent; ScreenView's layout adopts it.
    placeholder_ = new WaitingPlaceholderView(registry);
    auto* screenView = new ScreenView(placeholder_);
    // The chassis is the window's child; the window's resizeEvent sets its geometry.
    auto* chassis = new GalaxyFoldBezelView(screenView, chassisInset, chassisCornerRadius, window);
    chassis->setObjectName(QStringLiteral("waitingChassis"));
    window->setChassis(chassis);
    // Never so narrow that a button's words in the chosen language are cut:
    // the phone grows, its shape kept.
    const double needed = placeholder_->neededWidth() + 2 * chassisInset;
    const QSizeF size = contentSize(frame, needed);
    // The least it may be made fits the smallest screen too.
    const QSizeF minimum = contentSize(QRect(QPoint(), WindowPlacement::smallestArea), needed);
    // The minimum height never exceeds the starting height, so the first size always fits the
    // minimum.
    window->setMinimumSize(qRound(minimum.width()), qRound(std::min(minimum.height(), size.height())));
    window->resize(qRound(size.width()), qRound(size.height()));
    // Centred in the available area of the primary screen.
    if (frame)
        window->move(frame->x() + (frame->width() - window->width()) / 2, frame->y() + (frame->height() - window->height()) / 2);
    window_ = window;
}

// Deleting the window also deletes its chassis, screen and placeholder; a null pointer deletes
// nothing.
WaitingMirrorWindowController::~WaitingMirrorWindowController() { delete window_.data(); }

QWidget* WaitingMirrorWindowController::window() const { return window_.data(); }

void WaitingMirrorWindowController::showWindow() {
    if (!window_) return;
    // Opened beside the program's windows already up (the panel window where
    // there is no tray), not over their middle.
    if (!window_->isVisible())
        for (const QWidget* other : QApplication::topLevelWidgets())
            if (other != window_ && other->isVisible() && other->windowType() == Qt::Window)
                WindowPlacement::placeBeside(*window_, *other);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// The same as showWindow().
void WaitingMirrorWindowController::makeKeyAndOrderFront() { showWindow(); }

void WaitingMirrorWindowController::orderOut() {
    if (window_) window_->hide();
}

void WaitingMirrorWindowController::close() {
    // With WA_DeleteOnClose off, this hides the window and keeps it.
    if (window_) window_->close();
}

} // namespace veltrane
