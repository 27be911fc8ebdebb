/*
 * Picks once per widget, at construction, between an OpenGL view and QPainter drawing, using a
 * probe of the machine's OpenGL that runs once per process. `render` may run on any thread: it
 * stores the picture, its rotation and its sizes under `mutex_`, then queues the geometry update,
 * the size callback and at most one repaint to the GUI thread. The frame callback runs at once on
 * the caller's thread. With a GL view, that view reads `pictureToDraw` itself and `paintEvent`
 * only fills black behind it. `fallBackToPainter` drops the view when its shader cannot be built.
 */
#include "MirrorView/FrameRenderer.h"

#include "MirrorView/GLFrameView.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

namespace veltrane {

namespace {

// What this machine's OpenGL offers, asked once: making a context costs
// milliseconds, and every window would ask again.
struct OpenGLProbe {
    bool made = false;
    int majorVersion = 0;
    QByteArray renderer;
};

// The static local is built once, even when several threads call this together. If create or
// makeCurrent fails, `made` stays false and the version stays 0, so `chooseBackend` picks the
// painter.
const OpenGLProbe& openGLProbe() {
    static const OpenGLProbe probe = [] {
        OpenGLProbe found;
        QOpenGLContext context;
        if (!context.create()) return found;
        QOffscreenSurface surface;
        surface.create();
        // An offscreen surface lets the context be made current before any window exists.
        if (!context.makeCurrent(&surface)) return found;
        found.made = true;
        found.majorVersion = context.format().majorVersion();
        if (const auto* name = context.functions()->glGetString(GL_RENDERER))
            found.renderer = QByteArray(reinterpret_cast<const char*>(name));
        context.doneCurrent();
        return found;
    }();
    return probe;
}

// Read only in the constructor, so a change reaches renderers made afterwards and never switches
// an existing one.
std::atomic<bool> softwareOpenGLAllowed = false;

} // namespace

FrameRenderer::Backend FrameRenderer::chooseBackend(bool contextMade, int majorVersion,
                                                    const QByteArray& rendererName, bool softwareAllowed) {
    // The shader needs R8/RG8 textures and gl_VertexID: OpenGL 3.0 or ES 3.0.
    if (!contextMade || majorVersion < 3) return Backend::painter;
    // A renderer named "llvmpipe" reporting version 4 still gets the painter unless software
    // drawing was allowed.
    if (isSoftwareRenderer(rendererName) && !softwareAllowed) return Backend::painter;
    return Backend::openGL;
}

bool FrameRenderer::isSoftwareRenderer(const QByteArray& rendererName) {
    // Matching is a case-insensitive substring test, so any renderer string containing one of
    // these names counts as software.
    const QByteArray name = rendererName.toLower();
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swr ", "lavapipe"})
        if (name.contains(software)) return true;
    return false;
}

void FrameRenderer::setSoftwareOpenGLAllowed(bool allowed) { softwareOpenGLAllowed = allowed; }

FrameRenderer::FrameRenderer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    const OpenGLProbe& probe = openGLProbe();
    // Without this branch `backend_` stays painter. The zero-margin layout makes the GL view cover
    // the whole widget.
    if (chooseBackend(probe.made, probe.majorVersion, probe.renderer, softwareOpenGLAllowed) == Backend::openGL) {
        backend_ = Backend::openGL;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        glView_ = new GLFrameView(this);
        layout->addWidget(glView_);
    }
}

FrameRenderer::~FrameRenderer() = default;

QSize FrameRenderer::targetSize(QSize size, int rotation) {
    // A 1920x1080 picture at rotation 1 or 3 becomes 1080x1920. Rotation 2, or any other value,
    // keeps 1920x1080.
    return rotation == 1 || rotation == 3 ? size.transposed() : size;
}

QPointF FrameRenderer::rotatedTexCoord(QPointF uv, int rotation) {
    const double u = uv.x(), v = uv.y();
    switch (rotation) {
    // With rotation 1, the target's top-left (0,0) samples (0,1), the picture's bottom-left
    // corner.
    case 1: return {v, 1 - u};
    case 2: return {1 - u, 1 - v};
    case 3: return {1 - v, u};
    default: return uv;
    }
}

MediaTime FrameRenderer::hostTime() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Steady-clock nanoseconds since its epoch, over a timescale of 1e9.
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
        // Compared before `last_` is overwritten. The same data under the same rotation queues no
        // repaint, but the callbacks below still run.
        changed = !pixelBuffer.sameData(last_) || rotation != drawnRotation_;
        last_ = pixelBuffer;
        drawnRotation_ = rotation;
        // `drawable_` drives `sizeHint` through `updateGeometry`. `lastDimensions_` drives the
        // size callback. Each change triggers only its own action.
        if (drawable_ != target) {
            drawable_ = target;
            resized = true;
        }
        if (target != lastDimensions_) {
            lastDimensions_ = target;
            sizeCallback = onDimensionsChanged_;
        }
        // Callbacks are copied under the lock and called after it is released, so a callback that
        // calls `lastPixelBuffer` or a setter does not deadlock on the non-recursive mutex.
        frameCallback = onFrame_;
    }
    // `updateGeometry` is queued to this widget's thread, because `render` may run on the
    // decoder's thread.
    if (resized) QMetaObject::invokeMethod(this, [this] { updateGeometry(); }, Qt::QueuedConnection);
    if (sizeCallback)
        QMetaObject::invokeMethod(this, [sizeCallback, target] { sizeCallback(target); }, Qt::QueuedConnection);
    // Runs synchronously on the caller's thread, with the host time taken now.
    if (frameCallback) frameCallback(pixelBuffer, hostTime());

    // One repaint queued at a time, however fast pictures come.
    if (changed && !repaintQueued_.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The flag is cleared before the update, so a picture arriving afterwards queues
                // another repaint. Pictures arriving in between are coalesced, because the paint
                // reads only the latest slot.
                repaintQueued_ = false;
                if (glView_) glView_->update();
                else update();
            },
            Qt::QueuedConnection);
    }
}

void FrameRenderer::setMirrored(bool mirrored) {
    // `exchange` returns the previous value, so setting the current value again repaints nothing.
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
    // Before the first picture `drawable_` is empty, so the widget's default hint applies.
    return drawable.isEmpty() ? QWidget::sizeHint() : drawable;
}

FrameRenderer::Picture FrameRenderer::pictureToDraw() const {
    std::lock_guard lock(mutex_);
    return Picture{last_, drawnRotation_};
}

// Clearing `glView_` sends the next `render` and `paintEvent` to the QPainter path. `deleteLater`
// defers destroying the view to the event loop.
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
    // With a GL view the null picture only fills black behind it.
    const Picture picture = glView_ ? Picture{} : pictureToDraw();
    if (picture.frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The picture is converted straight to the pixels it covers, before its
    // turn: the painter then only copies it (or turns it a quarter).
    const qreal ratio = devicePixelRatioF();
    // Device pixels: an 800x600 widget at ratio 1.5 covers 1200x900.
    const QSize covered(qRound(width() * ratio), qRound(height() * ratio));
    // For rotation 1 in that example, the picture is converted to 900x1200, so the painter's
    // quarter turn lands it on 1200x900.
    const QImage& image = painted_.convert(picture.frame, targetSize(covered, picture.rotation), ratio);
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (picture.rotation == 0 && !mirrored_ && image.size() == covered) {
        // Qt's raster engine shares a copy taller than about a hundred rows
        // among its thread pool, whose wake-ups cost many times the copy
        // itself: bands of 64 rows stay on this thread.
        constexpr int kBand = 64;
        for (int top = 0; top < image.height(); top += kBand) {
            const int rows = std::min(kBand, image.height() - top);
            // `top / ratio` turns the band's device row into a logical position.
            painter.drawImage(QPointF(0, top / ratio), image, QRectF(0, top, image.width(), rows));
        }
        return;
    }
    // Turn the picture clockwise by the quarter turns, then stretch it over
    // the widget as the frame buffer would be.
    painter.fillRect(rect(), Qt::black);
    const QSizeF drawn = image.deviceIndependentSize();
    // The image's logical size, swapped for quarter turns, is the extent that the stretch below
    // maps onto the widget.
    const QSizeF target = picture.rotation == 1 || picture.rotation == 3 ? drawn.transposed() : drawn;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (mirrored_) {
        // The flip is applied first in the transform, so it mirrors the final on-screen result.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.scale(width() / target.width(), height() / target.height());
    painter.translate(target.width() / 2.0, target.height() / 2.0);
    painter.rotate(picture.rotation == 1 ? 90 : picture.rotation == 2 ? 180 : picture.rotation == 3 ? 270 : 0);
    // The image is drawn centred on the origin, so the rotation turns it about its middle.
    painter.drawImage(QPointF(-drawn.width() / 2.0, -drawn.height() / 2.0), image);
}

} // namespace veltrane
