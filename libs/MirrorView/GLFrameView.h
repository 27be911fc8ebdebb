#pragma once

#include "MirrorView/FrameTextures.h"

#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>

#include <memory>

namespace veltrane {

class FrameRenderer;

// The OpenGL drawing of a FrameRenderer: keeps the picture's planes in
// textures updated in place (FrameTextures) and converts them to RGB in a
// BT.709 fragment shader built at run time, with one triangle covering the
// target.
class GLFrameView : public QOpenGLWidget, protected QOpenGLExtraFunctions, private FrameTextures::Target {
    Q_OBJECT
public:
    explicit GLFrameView(FrameRenderer* renderer);
    ~GLFrameView() override;

    // The shader sources for the current context (desktop GL 3 or GLES 3).
    static QByteArray vertexShaderSource(bool gles);
    static QByteArray fragmentShaderSource(bool gles);

    // What the view has done so far: pictures drawn, texture storage made and
    // planes written.
    quint64 paints() const { return paints_; }
    const FrameTextures& textures() const { return frameTextures_; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void allocateTexture(int index, const FrameTextures::Plane& plane) override;
    void updateTexture(int index, const FrameTextures::Plane& plane, const quint8* pixels, int rowLength) override;
    void releaseGL();

    FrameRenderer* renderer_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLVertexArrayObject vao_;
    GLuint textures_[FrameTextures::kMaxPlanes] = {0, 0, 0};
    FrameTextures frameTextures_;
    quint64 paints_ = 0;
    // Uniform locations, looked up once per program.
    struct {
        int crTex = -1;
        int planar = -1;
        int videoRange = -1;
        int rotation = -1;
        int mirrored = -1;
    } uniforms_;
};

} // namespace veltrane
