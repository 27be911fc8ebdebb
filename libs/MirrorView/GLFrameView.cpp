#include "MirrorView/GLFrameView.h"

#include "MirrorView/FrameRenderer.h"

#include <QOpenGLContext>

namespace veltrane {

namespace {

const char* const kVertexBody = R"(
uniform uint rotation;
out vec2 uv;
void main() {
    // One triangle over the whole target; (0,0) is the top-left of the picture.
    vec2 pos = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    vec2 t = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? -1.0 : 1.0);
    if (rotation == 1u) t = vec2(t.y, 1.0 - t.x);
    else if (rotation == 2u) t = vec2(1.0 - t.x, 1.0 - t.y);
    else if (rotation == 3u) t = vec2(1.0 - t.y, t.x);
    uv = t;
    gl_Position = vec4(pos, 0.0, 1.0);
}
)";

const char* const kFragmentBody = R"(
in vec2 uv;
out vec4 colour;
uniform sampler2D yTex;
uniform sampler2D cbTex;   // Cb in red, and Cr in green when interleaved
uniform sampler2D crTex;   // Cr in red when the chroma is planar
uniform bool planar;
uniform bool videoRange;
void main() {
    float y = texture(yTex, uv).r;
    vec2 c = planar ? vec2(texture(cbTex, uv).r, texture(crTex, uv).r) : texture(cbTex, uv).rg;
    if (videoRange) {
        y = (y - 16.0 / 255.0) * (255.0 / 219.0);
        c = (c - 128.0 / 255.0) * (255.0 / 224.0) + 0.5;
    }
    float cb = c.x - 0.5;
    float cr = c.y - 0.5;
    colour = vec4(y + 1.5748 * cr, y - 0.1873 * cb - 0.4681 * cr, y + 1.8556 * cb, 1.0);
}
)";

QByteArray header(bool gles) {
    return gles ? QByteArrayLiteral("#version 300 es\nprecision highp float;\n") : QByteArrayLiteral("#version 130\n");
}

} // namespace

GLFrameView::GLFrameView(FrameRenderer* renderer) : QOpenGLWidget(renderer), renderer_(renderer) {}

GLFrameView::~GLFrameView() {
    makeCurrent();
    releaseGL();
    doneCurrent();
}

QByteArray GLFrameView::vertexShaderSource(bool gles) { return header(gles) + kVertexBody; }

QByteArray GLFrameView::fragmentShaderSource(bool gles) { return header(gles) + kFragmentBody; }

void GLFrameView::initializeGL() {
    initializeOpenGLFunctions();
    const bool gles = context()->isOpenGLES();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    const bool built = program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShaderSource(gles)) &&
                       program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShaderSource(gles)) &&
                       program_->link();
    if (!built) {
        qWarning("frame shader: %s", qPrintable(program_->log()));
        program_.reset();
        QMetaObject::invokeMethod(renderer_, [r = renderer_] { r->fallBackToPainter(); }, Qt::QueuedConnection);
        return;
    }
    vao_.create();
    glGenTextures(3, textures_);
    for (GLuint texture : textures_) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void GLFrameView::releaseGL() {
    if (textures_[0]) glDeleteTextures(3, textures_);
    textures_[0] = textures_[1] = textures_[2] = 0;
    vao_.destroy();
    program_.reset();
}

void GLFrameView::paintGL() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!program_) return;
    const auto picture = renderer_->pictureToDraw();
    const PixelBuffer& frame = picture.frame;
    if (frame.isNull()) return;

    const bool planar = frame.format() == PixelBuffer::Format::yuv420p;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int p = 0; p < frame.planeCount(); ++p) {
        const bool interleaved = p == 1 && !planar;
        glActiveTexture(GL_TEXTURE0 + p);
        glBindTexture(GL_TEXTURE_2D, textures_[p]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, frame.stride(p) / (interleaved ? 2 : 1));
        glTexImage2D(GL_TEXTURE_2D, 0, interleaved ? GL_RG8 : GL_R8, frame.planeWidth(p), frame.planeHeight(p), 0,
                     interleaved ? GL_RG : GL_RED, GL_UNSIGNED_BYTE, frame.plane(p));
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    program_->bind();
    program_->setUniformValue("yTex", 0);
    program_->setUniformValue("cbTex", 1);
    program_->setUniformValue("crTex", planar ? 2 : 1);
    program_->setUniformValue("planar", planar);
    program_->setUniformValue("videoRange", !frame.isFullRange());
    glUniform1ui(program_->uniformLocation("rotation"), static_cast<GLuint>(picture.rotation));
    QOpenGLVertexArrayObject::Binder binder(&vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    program_->release();
}

} // namespace veltrane
