#include "MirrorView/FrameRenderer.h"

#include "MirrorEngine/Bt709.h"
#include "MirrorEngine/RgbConverter.h"
#include "MirrorView/GLFrameView.h"
#include "TestSupport/RunTask.h"
#include "media/ClipEncoder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

namespace veltrane {
namespace {

using test::ClipEncoder;

// Under the virtual display (ctest's runs under xvfb-run) these tests are for
// the OpenGL path, which Mesa draws there on the processor.
[[maybe_unused]] const bool openGLOnDisplay = [] {
    const bool onDisplay = qEnvironmentVariableIsSet("VELTRANE_TEST_ON_DISPLAY");
    if (onDisplay) FrameRenderer::setSoftwareOpenGLAllowed(true);
    return onDisplay;
}();

TEST(FrameRendererTests, OnlyOneAndThreeQuarterTurnsSwapTheSize) {
    const struct {
        int rotation;
        QSize size;
    } cases[] = {{0, {1080, 2400}}, {1, {2400, 1080}}, {2, {1080, 2400}}, {3, {2400, 1080}},
                 {4, {1080, 2400}}, {5, {1080, 2400}}, {7, {1080, 2400}}, {-1, {1080, 2400}}};
    const PixelBuffer frame = PixelBuffer::allocate(1080, 2400, PixelBuffer::Format::nv12, true);
    for (const auto& c : cases) {
        EXPECT_EQ(FrameRenderer::targetSize(QSize(1080, 2400), c.rotation), c.size) << c.rotation;
        FrameRenderer renderer;
        renderer.setClientRotation(c.rotation);
        renderer.render(frame);
        EXPECT_EQ(renderer.drawableSize(), c.size) << c.rotation;
        EXPECT_EQ(renderer.lastDimensions(), c.size) << c.rotation;
        EXPECT_EQ(renderer.sizeHint(), c.size) << c.rotation;
    }
}

TEST(FrameRendererTests, RotatedTextureCoordinates) {
    const QPointF uv(0.25, 0.1);
    const struct {
        int rotation;
        QPointF used;
    } cases[] = {{0, {0.25, 0.1}}, {1, {0.1, 0.75}}, {2, {0.75, 0.9}}, {3, {0.9, 0.25}}, {4, {0.25, 0.1}}, {-2, {0.25, 0.1}}};
    for (const auto& c : cases) {
        const QPointF got = FrameRenderer::rotatedTexCoord(uv, c.rotation);
        EXPECT_NEAR(got.x(), c.used.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(got.y(), c.used.y(), 1e-9) << c.rotation;
    }
}

TEST(FrameRendererTests, SizeChangesReachTheOwnerOnTheGuiThreadOncePerChange) {
    FrameRenderer renderer;
    std::vector<QSize> reported;
    bool onGuiThread = true;
    renderer.setOnDimensionsChanged([&](QSize size) {
        reported.push_back(size);
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    });
    const PixelBuffer frame = PixelBuffer::allocate(1080, 2400, PixelBuffer::Format::nv12, true);
    std::thread decoderThread([&] {
        renderer.render(frame);
        renderer.render(frame);
    });
    decoderThread.join();
    ASSERT_TRUE(test::processEventsUntil([&] { return !reported.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, (std::vector<QSize>{{1080, 2400}}));

    renderer.setClientRotation(1);
    renderer.render(renderer.lastPixelBuffer());
    ASSERT_TRUE(test::processEventsUntil([&] { return reported.size() == 2; }));
    EXPECT_EQ(reported.back(), QSize(2400, 1080));
    EXPECT_TRUE(onGuiThread);

    // A callback set after the report hears only of later changes.
    std::vector<QSize> late;
    renderer.setOnDimensionsChanged([&](QSize size) { late.push_back(size); });
    renderer.render(frame);
    QCoreApplication::processEvents();
    EXPECT_TRUE(late.empty());
    renderer.setClientRotation(0);
    renderer.render(frame);
    ASSERT_TRUE(test::processEventsUntil([&] { return !late.empty(); }));
    EXPECT_EQ(late, (std::vector<QSize>{{1080, 2400}}));
}

TEST(FrameRendererTests, EveryPictureReachesOnFrameWithTheHostTimeOnTheRenderingThread) {
    FrameRenderer renderer;
    std::vector<MediaTime> times;
    std::vector<std::thread::id> threads;
    renderer.setOnFrame([&](const PixelBuffer&, MediaTime time) {
        times.push_back(time);
        threads.push_back(std::this_thread::get_id());
    });
    const PixelBuffer frame = PixelBuffer::allocate(64, 32, PixelBuffer::Format::yuv420p, false);
    std::thread::id decoderId;
    std::thread decoderThread([&] {
        decoderId = std::this_thread::get_id();
        renderer.render(frame);
    });
    decoderThread.join();
    renderer.render(renderer.lastPixelBuffer());
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(threads[0], decoderId);
    EXPECT_EQ(threads[1], std::this_thread::get_id());
    EXPECT_EQ(times[0].timescale, 1'000'000'000);
    EXPECT_LT(times[0].value, times[1].value);
    EXPECT_TRUE(renderer.lastPixelBuffer().sameData(frame));
}

TEST(FrameRendererTests, Bt709Maths) {
    for (const float y : {0.0f, 0.25f, 0.5f, 1.0f}) {
        const Bt709::Rgb grey = Bt709::toRgb(y, 0.5f, 0.5f);
        EXPECT_FLOAT_EQ(grey.r, y);
        EXPECT_FLOAT_EQ(grey.g, y);
        EXPECT_FLOAT_EQ(grey.b, y);
    }
    const Bt709::Rgb red = Bt709::toRgb(1.0f, 0.5f, 1.0f);
    EXPECT_NEAR(red.r, 1.7874f, 1e-5);
    EXPECT_NEAR(red.g, 1.0f - 0.4681f * 0.5f, 1e-5);
    EXPECT_NEAR(red.b, 1.0f, 1e-5);
    EXPECT_NEAR(Bt709::expandLuma(16 / 255.0f), 0.0f, 1e-6);
    EXPECT_NEAR(Bt709::expandLuma(235 / 255.0f), 1.0f, 1e-6);
    EXPECT_NEAR(Bt709::expandChroma(128 / 255.0f), 0.5f, 1e-6);
}

// The software conversion agrees with the shader's formula, for both ranges
// and both chroma layouts.
TEST(FrameRendererTests, SoftwareConversionFollowsTheShaderFormula) {
    for (const auto format : {PixelBuffer::Format::nv12, PixelBuffer::Format::yuv420p}) {
        for (const bool fullRange : {true, false}) {
            PixelBuffer frame = PixelBuffer::allocate(4, 2, format, fullRange);
            const quint8 luma[8] = {40, 100, 160, 220, 120, 130, 140, 150};
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x) frame.mutablePlane(0)[y * frame.stride(0) + x] = luma[y * 4 + x];
            const quint8 cb[2] = {90, 128}, cr[2] = {200, 128};
            for (int cx = 0; cx < 2; ++cx) {
                if (format == PixelBuffer::Format::nv12) {
                    frame.mutablePlane(1)[2 * cx] = cb[cx];
                    frame.mutablePlane(1)[2 * cx + 1] = cr[cx];
                } else {
                    frame.mutablePlane(1)[cx] = cb[cx];
                    frame.mutablePlane(2)[cx] = cr[cx];
                }
            }
            const QImage image = Bt709::toImage(frame);
            ASSERT_EQ(image.size(), QSize(4, 2));
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 4; ++x) {
                    float l, b, r;
                    Bt709::sample(frame, x, y, l, b, r);
                    const Bt709::Rgb want = Bt709::toRgb(l, b, r);
                    const QColor got = image.pixelColor(x, y);
                    const auto clamp8 = [](float v) { return std::clamp(v, 0.0f, 1.0f) * 255.0f; };
                    EXPECT_NEAR(got.red(), clamp8(want.r), 4) << x << "," << y << " full " << fullRange;
                    EXPECT_NEAR(got.green(), clamp8(want.g), 4) << x << "," << y << " full " << fullRange;
                    EXPECT_NEAR(got.blue(), clamp8(want.b), 4) << x << "," << y << " full " << fullRange;
                }
            }
        }
    }
}

// A 64x128 picture of four flat quadrants, each of its own colour.
PixelBuffer quadrantPicture(PixelBuffer::Format format, bool fullRange) {
    static constexpr quint8 luma[4] = {100, 160, 60, 200}, cb[4] = {90, 128, 200, 100}, cr[4] = {200, 128, 100, 150};
    PixelBuffer frame = PixelBuffer::allocate(64, 128, format, fullRange);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 64; ++x) frame.mutablePlane(0)[y * frame.stride(0) + x] = luma[(x >= 32) + 2 * (y >= 64)];
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int q = (x >= 16) + 2 * (y >= 32);
            if (format == PixelBuffer::Format::nv12) {
                frame.mutablePlane(1)[y * frame.stride(1) + 2 * x] = cb[q];
                frame.mutablePlane(1)[y * frame.stride(1) + 2 * x + 1] = cr[q];
            } else {
                frame.mutablePlane(1)[y * frame.stride(1) + x] = cb[q];
                frame.mutablePlane(2)[y * frame.stride(2) + x] = cr[q];
            }
        }
    }
    return frame;
}

// What the widget shows, read back: each quadrant's BT.709 colour, turned,
// with the widget at the picture's own size and at sizes it is scaled to.
TEST(FrameRendererTests, DrawnPictureReadBackFollowsTheRotation) {
    // For each rotation, the picture quadrant seen at the target's top-left,
    // top-right, bottom-left and bottom-right corners.
    const struct {
        int rotation;
        int seen[4];
    } cases[] = {{0, {0, 1, 2, 3}}, {1, {2, 0, 3, 1}}, {2, {3, 2, 1, 0}}, {3, {1, 3, 0, 2}}};
    // The widget's size against the turned picture's: the same, smaller and
    // odd, larger.
    const double scales[] = {1.0, 0.6, 1.5};
    for (const auto format : {PixelBuffer::Format::yuv420p, PixelBuffer::Format::nv12}) {
        for (const bool fullRange : {false, true}) {
            const PixelBuffer frame = quadrantPicture(format, fullRange);
            const auto expected = [&](int quadrant) {
                float y, cb, cr;
                Bt709::sample(frame, quadrant % 2 ? 48 : 16, quadrant / 2 ? 96 : 32, y, cb, cr);
                const Bt709::Rgb rgb = Bt709::toRgb(y, cb, cr);
                const auto to8 = [](float v) { return qRound(std::clamp(v, 0.0f, 1.0f) * 255); };
                return QColor(to8(rgb.r), to8(rgb.g), to8(rgb.b));
            };
            for (const auto& c : cases) {
                for (const double scale : scales) {
                    SCOPED_TRACE(::testing::Message() << "nv12 " << (format == PixelBuffer::Format::nv12) << " full "
                                                      << fullRange << " rotation " << c.rotation << " scale " << scale);
                    FrameRenderer renderer;
                    renderer.setClientRotation(c.rotation);
                    renderer.render(frame);
                    const QSize size = (QSizeF(renderer.drawableSize()) * scale).toSize();
                    renderer.resize(size);
                    renderer.show();
                    QCoreApplication::processEvents();
                    QImage shot;
                    if (renderer.backend() == FrameRenderer::Backend::openGL) {
                        auto* view = renderer.findChild<GLFrameView*>();
                        ASSERT_NE(view, nullptr);
                        shot = view->grabFramebuffer();
                    } else {
                        shot = renderer.grab().toImage();
                    }
                    ASSERT_EQ(shot.size(), size);
                    const int w = shot.width(), h = shot.height();
                    const QPoint corners[4] = {
                        {w / 8, h / 8}, {w * 7 / 8, h / 8}, {w / 8, h * 7 / 8}, {w * 7 / 8, h * 7 / 8}};
                    for (int i = 0; i < 4; ++i) {
                        const QColor got = shot.pixelColor(corners[i]), want = expected(c.seen[i]);
                        EXPECT_NEAR(got.red(), want.red(), 4) << "corner " << i;
                        EXPECT_NEAR(got.green(), want.green(), 4) << "corner " << i;
                        EXPECT_NEAR(got.blue(), want.blue(), 4) << "corner " << i;
                    }
                }
            }
        }
    }
}

// A machine's OpenGL draws the picture only when it is recent enough and
// drawn by a graphics card, or when drawing on the processor was allowed.
TEST(FrameRendererTests, OpenGLDrawsOnlyOnACardUnlessTheProcessorIsAllowed) {
    using B = FrameRenderer::Backend;
    const struct {
        bool made;
        int major;
        const char* renderer;
        bool allowed;
        B backend;
    } cases[] = {
        {false, 0, "", false, B::painter},
        {false, 0, "", true, B::painter},
        {true, 2, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, B::painter},
        {true, 4, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, B::openGL},
        {true, 4, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false, B::openGL},
        {true, 4, "NVIDIA GeForce RTX 3060/PCIe/SSE2", false, B::openGL},
        {true, 4, "llvmpipe (LLVM 15.0.6, 256 bits)", false, B::painter},
        {true, 4, "llvmpipe (LLVM 15.0.6, 256 bits)", true, B::openGL},
        {true, 3, "softpipe", false, B::painter},
        {true, 3, "Software Rasterizer", false, B::painter},
        {true, 3, "SWR (LLVM 12.0.0, 256 bits)", false, B::painter},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameRenderer::chooseBackend(c.made, c.major, QByteArray(c.renderer), c.allowed), c.backend)
            << c.renderer << " " << c.major << " allowed " << c.allowed;
    }
}

TEST(FrameRendererTests, ShaderSourcesCarryTheBt709Coefficients) {
    for (const bool gles : {false, true}) {
        const QByteArray fragment = GLFrameView::fragmentShaderSource(gles);
        for (const char* term : {"1.5748 * cr", "0.1873 * cb", "0.4681 * cr", "1.8556 * cb"})
            EXPECT_TRUE(fragment.contains(term)) << term;
        EXPECT_TRUE(GLFrameView::vertexShaderSource(gles).startsWith(gles ? "#version 300 es" : "#version 130"));
    }
}

// The painter path's buffer conversion gives the colours of the screenshot
// conversion, and makes its buffer once per size.
TEST(FrameRendererTests, PainterConversionMatchesTheScreenshotsAndKeepsItsBuffer) {
    RgbConverter converter;
    for (const auto format : {PixelBuffer::Format::yuv420p, PixelBuffer::Format::nv12}) {
        for (const bool fullRange : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "nv12 " << (format == PixelBuffer::Format::nv12) << " full " << fullRange);
            const PixelBuffer frame = quadrantPicture(format, fullRange);
            const QImage got = converter.convert(frame);
            const QImage want = Bt709::toImage(frame);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(got.format(), QImage::Format_RGB32);
            // swscale's 32-bit and 24-bit writers may round a code apart.
            for (int y = 0; y < got.height(); y += 7) {
                for (int x = 0; x < got.width(); x += 5) {
                    const QRgb g = got.pixel(x, y), w = want.pixel(x, y);
                    ASSERT_NEAR(qRed(g), qRed(w), 2) << x << "," << y;
                    ASSERT_NEAR(qGreen(g), qGreen(w), 2) << x << "," << y;
                    ASSERT_NEAR(qBlue(g), qBlue(w), 2) << x << "," << y;
                    ASSERT_EQ(qAlpha(g), 255) << x << "," << y;
                }
            }
        }
    }
    // One buffer per size or layout: the two layouts above took two.
    EXPECT_EQ(converter.allocations(), 2u);
    const PixelBuffer bigger = PixelBuffer::allocate(128, 64, PixelBuffer::Format::nv12, true);
    EXPECT_EQ(converter.convert(bigger).size(), QSize(128, 64));
    EXPECT_EQ(converter.convert(PixelBuffer::allocate(128, 64, PixelBuffer::Format::nv12, true)).size(), QSize(128, 64));
    EXPECT_EQ(converter.allocations(), 3u);
    EXPECT_TRUE(converter.convert(PixelBuffer()).isNull());
}

// Converted straight to the size it is drawn at, the picture keeps its
// quadrants' colours and its screen's pixel ratio; a picture converted at a
// size is not converted again for it, and a new size makes a new buffer.
TEST(FrameRendererTests, PainterConversionScalesToTheDrawnSizeOncePerPictureAndSize) {
    // Half size and less are halved first (each layout its own way), then
    // filtered; a little smaller, and larger, are filtered only.
    for (const auto format : {PixelBuffer::Format::yuv420p, PixelBuffer::Format::nv12}) {
        RgbConverter converter;
        const PixelBuffer frame = quadrantPicture(format, false);
        const QImage whole = Bt709::toImage(frame);
        for (const QSize size : {QSize(32, 64), QSize(21, 47), QSize(50, 99), QSize(128, 256)}) {
            SCOPED_TRACE(::testing::Message() << "nv12 " << (format == PixelBuffer::Format::nv12) << " "
                                              << size.width() << "x" << size.height());
            const QImage got = converter.convert(frame, size, 2.0);
            ASSERT_EQ(got.size(), size);
            EXPECT_EQ(got.devicePixelRatio(), 2.0);
            for (const auto& [fx, fy] :
                 {std::pair{0.2, 0.2}, std::pair{0.8, 0.2}, std::pair{0.2, 0.8}, std::pair{0.8, 0.8}}) {
                const QRgb g = got.pixel(int(fx * size.width()), int(fy * size.height()));
                const QRgb w = whole.pixel(int(fx * whole.width()), int(fy * whole.height()));
                EXPECT_NEAR(qRed(g), qRed(w), 3) << fx << "," << fy;
                EXPECT_NEAR(qGreen(g), qGreen(w), 3) << fx << "," << fy;
                EXPECT_NEAR(qBlue(g), qBlue(w), 3) << fx << "," << fy;
            }
            // The last row too (at an odd height it is turned to RGB beside a
            // repeated row the image does not show).
            const QRgb last = got.pixel(size.width() / 4, size.height() - 1);
            const QRgb bottom = whole.pixel(whole.width() / 4, whole.height() - 1);
            EXPECT_NEAR(qRed(last), qRed(bottom), 3);
            EXPECT_NEAR(qGreen(last), qGreen(bottom), 3);
            EXPECT_NEAR(qBlue(last), qBlue(bottom), 3);
            // The same picture at the same size hands back what was converted.
            const quint64 made = converter.allocations();
            const uchar* bits = converter.convert(frame, size, 2.0).constBits();
            EXPECT_EQ(bits, got.constBits());
            EXPECT_EQ(converter.allocations(), made);
        }
        EXPECT_EQ(converter.allocations(), 4u);
    }
}

// Halving averages each 2x2 block, on the vector path and on the scalar
// path at a row's end alike: a picture of fine stripes one pixel wide (and
// one high) comes out as their mean grey, not as either stripe.
TEST(FrameRendererTests, HalvingAveragesFineStripesToTheirMean) {
    for (const auto format : {PixelBuffer::Format::yuv420p, PixelBuffer::Format::nv12}) {
        for (const bool vertical : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "nv12 " << (format == PixelBuffer::Format::nv12) << " vertical "
                                              << vertical);
            // 72 wide: the halved row is 36, so both paths run.
            PixelBuffer frame = PixelBuffer::allocate(72, 40, format, true);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 72; ++x)
                    frame.mutablePlane(0)[y * frame.stride(0) + x] = ((vertical ? x : y) % 2) ? 200 : 40;
            for (int plane = 1; plane < (format == PixelBuffer::Format::nv12 ? 2 : 3); ++plane)
                for (int y = 0; y < 20; ++y)
                    std::memset(frame.mutablePlane(plane) + y * frame.stride(plane), 128,
                                std::size_t(format == PixelBuffer::Format::nv12 ? 72 : 36));
            RgbConverter converter;
            const QImage got = converter.convert(frame, QSize(36, 20));
            ASSERT_EQ(got.size(), QSize(36, 20));
            for (int y = 1; y < 19; y += 3) {
                for (int x = 1; x < 35; ++x) EXPECT_NEAR(qGreen(got.pixel(x, y)), 120, 3) << x << "," << y;
            }
        }
    }
}

// Counts the paints of the widget that draws the picture: the OpenGL view, or
// the renderer itself on the painter path.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(FrameRenderer& renderer) : renderer_(renderer) {
        target()->installEventFilter(this);
    }
    QWidget* target() const {
        if (renderer_.backend() == FrameRenderer::Backend::openGL) return renderer_.findChild<GLFrameView*>();
        return &renderer_;
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }

private:
    FrameRenderer& renderer_;
};

// Lets the event loop run a while, so a repaint that was going to come comes.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

TEST(FrameRendererTests, ARepaintComesForANewPictureATurnOrAResizeOnly) {
    FrameRenderer renderer;
    renderer.resize(64, 128);
    renderer.show();
    // The first paints of a new window come with its exposure.
    ASSERT_TRUE(test::processEventsUntil([&] { return renderer.windowHandle() && renderer.windowHandle()->isExposed(); }));
    settle();
    PaintCounter counter(renderer);
    const PixelBuffer first = quadrantPicture(PixelBuffer::Format::nv12, true);
    const PixelBuffer second = quadrantPicture(PixelBuffer::Format::nv12, true);
    // Each step and whether the picture is drawn again for it.
    const struct {
        const char* what;
        std::function<void()> act;
        bool repaints;
    } steps[] = {
        {"a first picture", [&] { renderer.render(first); }, true},
        {"nothing new", [] {}, false},
        {"the same picture again", [&] { renderer.render(first); }, false},
        {"a new picture", [&] { renderer.render(second); }, true},
        {"a quarter turn", [&] { renderer.setClientRotation(1); renderer.render(renderer.lastPixelBuffer()); }, true},
        {"the turned picture again", [&] { renderer.render(renderer.lastPixelBuffer()); }, false},
        {"a resize", [&] { renderer.resize(128, 64); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = counter.paints;
        step.act();
        settle();
        if (step.repaints) EXPECT_GE(counter.paints, before + 1);
        else EXPECT_EQ(counter.paints, before);
    }
}

// On OpenGL (run under a virtual X display): the textures keep their storage
// from picture to picture, are written in place, and draw the new picture; a
// new picture size makes new storage.
TEST(FrameRendererTests, OpenGLTexturesKeepTheirStorageAndTakeEachPictureInPlace) {
    FrameRenderer renderer;
    if (renderer.backend() != FrameRenderer::Backend::openGL) GTEST_SKIP() << "no OpenGL context here";
    auto* view = renderer.findChild<GLFrameView*>();
    ASSERT_NE(view, nullptr);
    renderer.resize(64, 128);
    renderer.show();
    // Flat pictures of one grey: what is read back tells which one was drawn.
    const auto grey = [](int width, int height, quint8 luma) {
        PixelBuffer frame = PixelBuffer::allocate(width, height, PixelBuffer::Format::nv12, true);
        for (int y = 0; y < height; ++y) std::memset(frame.mutablePlane(0) + y * frame.stride(0), luma, std::size_t(width));
        for (int y = 0; y < height / 2; ++y) std::memset(frame.mutablePlane(1) + y * frame.stride(1), 128, std::size_t(width));
        return frame;
    };
    const struct {
        const char* what;
        PixelBuffer frame;
        quint64 allocations;
        quint64 updates;
    } steps[] = {
        {"first picture", grey(64, 128, 40), 2, 2},
        {"same size", grey(64, 128, 200), 2, 4},
        {"same size again", grey(64, 128, 90), 2, 6},
        {"a new size", grey(128, 64, 160), 4, 8},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const quint64 paints = view->paints();
        renderer.render(step.frame);
        ASSERT_TRUE(test::processEventsUntil([&] { return view->paints() > paints; }));
        EXPECT_EQ(view->textures().allocations(), step.allocations);
        EXPECT_EQ(view->textures().updates(), step.updates);
        const QImage shot = view->grabFramebuffer();
        const int luma = step.frame.plane(0)[0];
        EXPECT_NEAR(qRed(shot.pixel(shot.width() / 2, shot.height() / 2)), luma, 2);
        // Reading the picture back draws it again without writing the textures.
        EXPECT_EQ(view->textures().updates(), step.updates);
    }
}

} // namespace
} // namespace veltrane
