#pragma once

#include "MirrorEngine/MediaTime.h"
#include "MirrorEngine/PixelBuffer.h"
#include "MirrorEngine/RgbConverter.h"

#include <QPointF>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>

namespace veltrane {

class GLFrameView;

// Draws the decoded pictures of a mirror session: an OpenGL view with the
// BT.709 shader when the machine has a graphics card's OpenGL, else QPainter
// with pictures converted and scaled by swscale. OpenGL drawn by the
// processor (Mesa's llvmpipe, as on a machine without a card's driver or a
// virtual display) costs several times the painter's copy for the same
// picture, so the painter draws there.
// `render` may be called on any thread (the decoder's); the picture is kept in
// a lock-guarded slot and drawn on the GUI thread at its next repaint.
class FrameRenderer : public QWidget {
    Q_OBJECT
public:
    enum class Backend { openGL, painter };
    using DimensionsCallback = std::function<void(QSize size)>;
    using FrameCallback = std::function<void(const PixelBuffer& frame, MediaTime hostTime)>;

    explicit FrameRenderer(QWidget* parent = nullptr);
    ~FrameRenderer() override;

    Backend backend() const { return backend_; }

    // The drawing chosen for a machine whose OpenGL context could (or could
    // not) be made with `majorVersion` and names its renderer `rendererName`.
    static Backend chooseBackend(bool contextMade, int majorVersion, const QByteArray& rendererName,
                                 bool softwareAllowed);
    // Whether an OpenGL renderer's name is one that draws on the processor.
    static bool isSoftwareRenderer(const QByteArray& rendererName);
    // Lets renderers made from now on draw with OpenGL on the processor too:
    // for measuring that path and testing the shader where no card is.
    static void setSoftwareOpenGLAllowed(bool allowed);

    // Keeps and reports the picture and draws it at the next repaint. The
    // picture already kept, under the same rotation, asks for no repaint.
    void render(const PixelBuffer& pixelBuffer);

    // Called on the GUI thread after a picture changed the drawn size.
    void setOnDimensionsChanged(DimensionsCallback callback);
    // Called on the rendering thread for every picture, with the host time.
    void setOnFrame(FrameCallback callback);

    // The size of the latest picture after rotation.
    QSize lastDimensions() const;
    PixelBuffer lastPixelBuffer() const;
    // The picture's own pixel size, turned: what a frame buffer for it needs.
    QSize drawableSize() const;
    // Extra quarter turns of the picture, clockwise; applies from the next render.
    int clientRotation() const { return clientRotation_; }
    void setClientRotation(int quarterTurns) { clientRotation_ = quarterTurns; }
    // Draws the picture mirrored left to right; the kept picture is not.
    bool isMirrored() const { return mirrored_; }
    void setMirrored(bool mirrored);

    QSize sizeHint() const override;

    // The size a picture of `size` takes when turned by `rotation` quarter
    // turns: only 1 and 3 swap width and height.
    static QSize targetSize(QSize size, int rotation);
    // The texture coordinate the shader samples for (u, v) under `rotation`;
    // any value but 1, 2 and 3 draws upright.
    static QPointF rotatedTexCoord(QPointF uv, int rotation);
    // The monotonic host clock in nanoseconds (timescale 1,000,000,000).
    static MediaTime hostTime();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class GLFrameView;
    struct Picture {
        PixelBuffer frame;
        int rotation = 0;
    };
    // What the view draws: the kept picture and the rotation it was rendered with.
    Picture pictureToDraw() const;
    // The OpenGL view could not build its shader: draw with QPainter instead.
    void fallBackToPainter();

    Backend backend_ = Backend::painter;
    GLFrameView* glView_ = nullptr;
    mutable std::mutex mutex_;
    PixelBuffer last_;
    int drawnRotation_ = 0;
    QSize lastDimensions_;
    QSize drawable_;
    DimensionsCallback onDimensionsChanged_;
    FrameCallback onFrame_;
    std::atomic<int> clientRotation_ = 0;
    std::atomic<bool> mirrored_ = false;
    std::atomic<bool> repaintQueued_ = false;
    // The painter path's picture in RGB at the size drawn, converted once per
    // picture and size.
    RgbConverter painted_;
};

} // namespace veltrane
