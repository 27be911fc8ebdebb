/*
 * Draws the FrameRenderer's kept picture with one shader program. `initializeGL` builds the
 * program, a VAO and three textures for each new context. `paintGL` pulls the picture through
 * `pictureToDraw`, uploads it through FrameTextures with this view as the Target, sets the layout,
 * range, rotation and mirror uniforms, and draws one oversized triangle. If the shader fails, the
 * renderer is told to fall back to QPainter. The destructor makes the context current so
 * `releaseGL` can delete its objects.
 */
#include "MirrorView/GLFrameView.h"

#include "MirrorView/FrameRenderer.h"

#include <QOpenGLContext>

namespace veltrane {

namespace {

// The vertices lie at clip (-1,-1), (3,-1) and (-1,3), with t of (0,1), (2,1) and (0,-1).
// Interpolated at clip (-1,1), the top-left of the screen, t becomes (0,0), the picture's first
// row.
const char* const kVertexBody = R"(
uniform uint rotation;
uniform bool mirrored;
out vec2 uv;
void main() {
    // One triangle over the whole target; (0,0) is the top-left of the picture.
    vec2 pos = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    vec2 t = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? -1.0 : 1.0);
    if (rotation == 1u) t = vec2(t.y, 1.0 - t.x);
    else if (rotation == 2u) t = vec2(1.0 - t.x, 1.0 - t.y);
    else if (rotation == 3u) t = vec2(1.0 - t.y, t.x);
    uv = t;
    // Mirrored left to right on screen (a preview only; the picture is not).
    if (mirrored) pos.x = -pos.x;
    gl_Position = vec4(pos, 0.0, 1.0);
}
)";

// Video range stretches Y from 16..235 to 0..1, so 16/255 gives 0 and 235/255 gives 1. Chroma is
// stretched from 16..240 about 128. The coefficients are BT.709's.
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
    // A branch on the uniform, not a selection: only one layout is sampled.
    vec2 c;
    if (planar) c = vec2(texture(cbTex, uv).r, texture(crTex, uv).r);
    else c = texture(cbTex, uv).rg;
    if (videoRange) {
        y = (y - 16.0 / 255.0) * (255.0 / 219.0);
        c = (c - 128.0 / 255.0) * (255.0 / 224.0) + 0.5;
    }
    float cb = c.x - 0.5;
    float cr = c.y - 0.5;
    colour = vec4(y + 1.5748 * cr, y - 0.1873 * cb - 0.4681 * cr, y + 1.8556 * cb, 1.0);
}
)";

// GLSL 1.30 and ES 3.00 are the first versions offering `gl_VertexID` and unsigned uniforms.
QByteArray header(bool gles) {
    return gles ? QByteArrayLiteral("#version 300 es\nprecision highp float;\n") : QByteArrayLiteral("#version 130\n");
}

} // namespace

GLFrameView::GLFrameView(FrameRenderer* renderer) : QOpenGLWidget(renderer), renderer_(renderer) {}

GLFrameView::~GLFrameView() {
    // Deleting textures and the VAO needs this view's context current.
    makeCurrent();
    releaseGL();
    doneCurrent();
}

QByteArray GLFrameView::vertexShaderSource(bool gles) { return header(gles) + kVertexBody; }

QByteArray GLFrameView::fragmentShaderSource(bool gles) { return header(gles) + kFragmentBody; }

void GLFrameView::initializeGL() {
    initializeOpenGLFunctions();
    // A new context (the widget moved to another window): the old one took
    // its textures with it.
    textures_[0] = textures_[1] = textures_[2] = 0;
    // `forget` resets the cached plane sizes, so the first picture after this allocates storage
    // anew.
    frameTextures_.forget();
    const bool gles = context()->isOpenGLES();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    const bool built = program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShaderSource(gles)) &&
                       program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShaderSource(gles)) &&
                       program_->link();
    if (!built) {
        qWarning("frame shader: %s", qPrintable(program_->log()));
        program_.reset();
        // Queued so the fallback, which deletes this view, runs after `initializeGL` has returned.
        QMetaObject::invokeMethod(renderer_, [r = renderer_] { r->fallBackToPainter(); }, Qt::QueuedConnection);
        return;
    }
    program_->bind();
    // Y always uses unit 0 and Cb unit 1. `crTex` is set at each paint because its unit depends on
    // the picture's layout.
    program_->setUniformValue("yTex", 0);
    program_->setUniformValue("cbTex", 1);
    uniforms_.crTex = program_->uniformLocation("crTex");
    uniforms_.planar = program_->uniformLocation("planar");
    uniforms_.videoRange = program_->uniformLocation("videoRange");
    uniforms_.rotation = program_->uniformLocation("rotation");
    uniforms_.mirrored = program_->uniformLocation("mirrored");
    program_->release();
    vao_.create();
    // Three textures are made even when a picture has only two planes.
    glGenTextures(FrameTextures::kMaxPlanes, textures_);
    for (GLuint texture : textures_) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void GLFrameView::releaseGL() {
    // A zero first name means no textures were ever generated in this context.
    if (textures_[0]) glDeleteTextures(FrameTextures::kMaxPlanes, textures_);
    textures_[0] = textures_[1] = textures_[2] = 0;
    frameTextures_.forget();
    vao_.destroy();
    program_.reset();
}

void GLFrameView::allocateTexture(int index, const FrameTextures::Plane& plane) {
    glBindTexture(GL_TEXTURE_2D, textures_[index]);
    // A null data pointer allocates storage only. The content arrives through `updateTexture`.
    glTexImage2D(GL_TEXTURE_2D, 0, plane.interleaved ? GL_RG8 : GL_R8, plane.width, plane.height, 0,
                 plane.interleaved ? GL_RG : GL_RED, GL_UNSIGNED_BYTE, nullptr);
}

void GLFrameView::updateTexture(int index, const FrameTextures::Plane& plane, const quint8* pixels, int rowLength) {
    // The decoder's rows are padded: the driver reads them where they are,
    // without a packed copy of the plane.
    glBindTexture(GL_TEXTURE_2D, textures_[index]);
    // Row length counts texels. `paintGL` resets it to 0 after the upload so later uploads read
    // packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plane.width, plane.height, plane.interleaved ? GL_RG : GL_RED,
                    GL_UNSIGNED_BYTE, pixels);
}

void GLFrameView::paintGL() {
    ++paints_;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!program_) return;
    const auto picture = renderer_->pictureToDraw();
    const PixelBuffer& frame = picture.frame;
    if (frame.isNull()) return;

    // Alignment 1 lets rows start at any byte, such as the row of a plane with an odd width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    frameTextures_.upload(frame, *this);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Plane p is bound to unit p. With two planes, unit 2 is left unbound.
    for (int p = 0; p < frame.planeCount(); ++p) {
        glActiveTexture(GL_TEXTURE0 + p);
        glBindTexture(GL_TEXTURE_2D, textures_[p]);
    }
    glActiveTexture(GL_TEXTURE0);

    const bool planar = frame.format() == PixelBuffer::Format::yuv420p;
    program_->bind();
    // For two-plane pictures `crTex` shares unit 1 with `cbTex`, and the shader's branch never
    // samples it.
    glUniform1i(uniforms_.crTex, planar ? 2 : 1);
    glUniform1i(uniforms_.planar, planar);
    glUniform1i(uniforms_.videoRange, !frame.isFullRange());
    glUniform1ui(uniforms_.rotation, static_cast<GLuint>(picture.rotation));
    glUniform1i(uniforms_.mirrored, renderer_->isMirrored());
    QOpenGLVertexArrayObject::Binder binder(&vao_);
    // Three vertices and no vertex buffer: the positions come from `gl_VertexID`, and the bound
    // VAO is what core profiles require in order to draw.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    program_->release();
}

} // namespace veltrane
