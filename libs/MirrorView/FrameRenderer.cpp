#include "MirrorView/FrameRenderer.h"

#include "MirrorView/GLFrameView.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

namespace veltrane {

namespace {

// The shader needs R8/RG8 textures and gl_VertexID: OpenGL 3.0 or ES 3.0.
bool openGLUsable() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.create();
    if (!context.makeCurrent(&surface)) return false;
    const bool recent = context.format().majorVersion() >= 3;
    context.doneCurrent();
    return recent;
}

} // namespace

FrameRenderer::FrameRenderer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (openGLUsable()) {
        backend_ = Backend::openGL;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        glView_ = new GLFrameView(this);
        layout->addWidget(glView_);
    }
}

FrameRenderer::~FrameRenderer() = default;

QSize FrameRenderer::targetSize(QSize size, int rotation) {
    return rotation == 1 || rotation == 3 ? size.transposed() : size;
}

QPointF FrameRenderer::rotatedTexCoord(QPointF uv, int rotation) {
    const double u = uv.x(), v = uv.y();
    switch (rotation) {
    case 1: return {v, 1 - u};
    case 2: return {1 - u, 1 - v};
    case 3: return {1 - v, u};
    default: return uv;
    }
}

MediaTime FrameRenderer::hostTime() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return MediaTime{std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 1'000'000'000};
}

void FrameRenderer::render(const PixelBuffer& pixelBuffer) {
    if (pixelBuffer.isNull()) return;
    // A negative turn cannot reach the shader as an unsigned value: draw upright.
    const int rotation = std::max(0, clientRotation_.load());
    const QSize target = targetSize(QSize(pixelBuffer.width(), pixelBuffer.height()), rotation);
    DimensionsCallback sizeCallback;
    FrameCallback frameCallback;
    bool resized = false;
    bool changed = true;
    {
        std::lock_guard lock(mutex_);
        changed = !pixelBuffer.sameData(last_) || rotation != drawnRotation_;
        last_ = pixelBuffer;
        drawnRotation_ = rotation;
        if (drawable_ != target) {
            drawable_ = target;
            resized = true;
        }
        if (target != lastDimensions_) {
            lastDimensions_ = target;
            sizeCallback = onDimensionsChanged_;
        }
        frameCallback = onFrame_;
    }
    if (resized) QMetaObject::invokeMethod(this, [this] { updateGeometry(); }, Qt::QueuedConnection);
    if (sizeCallback)
        QMetaObject::invokeMethod(this, [sizeCallback, target] { sizeCallback(target); }, Qt::QueuedConnection);
    if (frameCallback) frameCallback(pixelBuffer, hostTime());

    // One repaint queued at a time, however fast pictures come.
    if (changed && !repaintQueued_.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                repaintQueued_ = false;
                if (glView_) glView_->update();
                else update();
            },
            Qt::QueuedConnection);
    }
}

void FrameRenderer::setMirrored(bool mirrored) {
    if (mirrored_.exchange(mirrored) == mirrored) return;
    if (glView_) glView_->update();
    else update();
}

void FrameRenderer::setOnDimensionsChanged(DimensionsCallback callback) {
    std::lock_guard lock(mutex_);
    onDimensionsChanged_ = std::move(callback);
}

void FrameRenderer::setOnFrame(FrameCallback callback) {
    std::lock_guard lock(mutex_);
    onFrame_ = std::move(callback);
}

QSize FrameRenderer::lastDimensions() const {
    std::lock_guard lock(mutex_);
    return lastDimensions_;
}

PixelBuffer FrameRenderer::lastPixelBuffer() const {
    std::lock_guard lock(mutex_);
    return last_;
}

QSize FrameRenderer::drawableSize() const {
    std::lock_guard lock(mutex_);
    return drawable_;
}

QSize FrameRenderer::sizeHint() const {
    const QSize drawable = drawableSize();
    return drawable.isEmpty() ? QWidget::sizeHint() : drawable;
}

FrameRenderer::Picture FrameRenderer::pictureToDraw() const {
    std::lock_guard lock(mutex_);
    return Picture{last_, drawnRotation_};
}

void FrameRenderer::fallBackToPainter() {
    backend_ = Backend::painter;
    if (glView_) {
        glView_->hide();
        glView_->deleteLater();
        glView_ = nullptr;
    }
    update();
}

void FrameRenderer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (glView_) return;
    const Picture picture = pictureToDraw();
    if (picture.frame.isNull()) return;
    const QImage& image = painted_.convert(picture.frame);
    if (image.isNull()) return;
    // Turn the picture clockwise by the quarter turns, then stretch it over
    // the widget as the frame buffer would be.
    const QSize target = targetSize(image.size(), picture.rotation);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (mirrored_) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.scale(double(width()) / target.width(), double(height()) / target.height());
    painter.translate(target.width() / 2.0, target.height() / 2.0);
    painter.rotate(picture.rotation == 1 ? 90 : picture.rotation == 2 ? 180 : picture.rotation == 3 ? 270 : 0);
    painter.drawImage(QPointF(-image.width() / 2.0, -image.height() / 2.0), image);
}

} // namespace veltrane
