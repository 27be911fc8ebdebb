#pragma once

#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>

#include <memory>

namespace veltrane {

class FrameRenderer;

// The OpenGL drawing of a FrameRenderer: uploads the picture's planes as
// textures and converts them to RGB in a BT.709 fragment shader built at run
// time, with one triangle covering the target.
class GLFrameView : public QOpenGLWidget, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    explicit GLFrameView(FrameRenderer* renderer);
    ~GLFrameView() override;

    // The shader sources for the current context (desktop GL 3 or GLES 3).
    static QByteArray vertexShaderSource(bool gles);
    static QByteArray fragmentShaderSource(bool gles);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void releaseGL();

    FrameRenderer* renderer_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLVertexArrayObject vao_;
    GLuint textures_[3] = {0, 0, 0};
};

} // namespace veltrane
