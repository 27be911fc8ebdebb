#include "MirrorEngine/RgbConverter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace veltrane {

namespace {

// swscale's vector code may write a little past a row's end: rows and the
// buffer get this much room.
constexpr int kRowAlignment = 64;

// Halves a plane of `rows` x `bytes` output bytes: each the mean of a 2x2
// block of the source's (the mean of the two rows' means, rounded up, where
// the processor's vector averages do it). With `step` 2 the bytes are
// interleaved pairs (NV12's chroma), each averaged with its own kind.
void halvePlane(const quint8* source, int sourceStride, quint8* out, int outStride, int bytes, int rows, int step) {
    for (int y = 0; y < rows; ++y) {
        const quint8* a = source + std::ptrdiff_t(2 * y) * sourceStride;
        const quint8* b = a + sourceStride;
        quint8* d = out + std::ptrdiff_t(y) * outStride;
        int x = 0;
        if (step == 1) {
#if defined(__SSE2__)
            // Sixteen output bytes from thirty-two of each row.
            const __m128i lowBytes = _mm_set1_epi16(0x00FF);
            for (; x + 16 <= bytes; x += 16) {
                const __m128i v0 = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x)));
                const __m128i v1 = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 16)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 16)));
                const __m128i h0 = _mm_avg_epu16(_mm_and_si128(v0, lowBytes), _mm_srli_epi16(v0, 8));
                const __m128i h1 = _mm_avg_epu16(_mm_and_si128(v1, lowBytes), _mm_srli_epi16(v1, 8));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(h0, h1));
            }
#endif
            for (; x < bytes; ++x) d[x] = quint8((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
        } else {
            for (; x + 1 < bytes; x += 2) {
                d[x] = quint8((a[2 * x] + a[2 * x + 2] + b[2 * x] + b[2 * x + 2] + 2) >> 2);
                d[x + 1] = quint8((a[2 * x + 1] + a[2 * x + 3] + b[2 * x + 1] + b[2 * x + 3] + 2) >> 2);
            }
        }
    }
}

} // namespace

RgbConverter::~RgbConverter() { release(); }

AVFrame* RgbConverter::makeFrame(QSize size, int format) {
    AVFrame* made = av_frame_alloc();
    if (!made) return nullptr;
    made->width = size.width();
    made->height = size.height();
    made->format = format;
    if (av_frame_get_buffer(made, kRowAlignment) < 0) av_frame_free(&made);
    return made;
}

void RgbConverter::release() {
    image_ = QImage();
    av_freep(&buffer_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&scaled_);
    av_frame_free(&halved_);
    width_ = height_ = 0;
    out_ = QSize();
    format_ = fullRange_ = -1;
    converted_ = PixelBuffer();
}

const QImage& RgbConverter::convert(const PixelBuffer& frame, QSize size, qreal devicePixelRatio) {
    if (frame.isNull()) {
        release();
        return image_;
    }
    const int w = frame.width(), h = frame.height();
    const QSize out = size.isEmpty() ? QSize(w, h) : size;
    // Set while no one else holds the image, so that it is not copied for it.
    if (image_.devicePixelRatio() != devicePixelRatio && !image_.isNull()) image_.setDevicePixelRatio(devicePixelRatio);
    if (frame.sameData(converted_) && out == out_) return image_;
    const int format = frame.avFrame()->format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : frame.avFrame()->format;
    const int fullRange = frame.isFullRange() ? 1 : 0;
    const int stride = (out.width() * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (w != width_ || h != height_ || format != format_ || out != out_) {
        release();
        // swscale's direct converters take whole pairs of rows: at an odd
        // height it falls back to code that costs twenty times as much. A
        // scaled picture of odd height is turned to RGB with its last row
        // repeated below it, in a row the image does not show.
        const int rgbRows = out != QSize(w, h) ? out.height() + (out.height() & 1) : out.height();
        buffer_ = static_cast<quint8*>(av_malloc(std::size_t(stride) * std::size_t(rgbRows) + kRowAlignment));
        if (!buffer_) return image_;
        // QImage's RGB32 is 0xffRRGGBB in native order: B, G, R, 255 in memory
        // on a little-endian machine, swscale's BGRA with opaque alpha. The
        // colours are turned at the drawn size by swscale's direct converters
        // (point sampling, no scaling); a picture drawn at another size is
        // first filtered to it in YUV, so that a shrunk phone screen keeps
        // its thin lines and small text. Scaling while turning to RGB costs
        // several times as much.
        AVPixelFormat rgbFrom = static_cast<AVPixelFormat>(format);
        if (out != QSize(w, h)) {
            // A picture shrunk to half or less is first halved by averaging,
            // which costs a fraction of swscale's wide filter over the whole
            // picture; swscale filters the rest of the way.
            QSize source(w, h);
            if (out.width() * 2 <= w && out.height() * 2 <= h && w % 4 == 0 && h % 4 == 0 &&
                (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_NV12)) {
                source = QSize(w / 2, h / 2);
                halved_ = makeFrame(source, format);
                if (!halved_) {
                    release();
                    return image_;
                }
            }
            rgbFrom = AV_PIX_FMT_YUV420P;
            scaler_ = sws_getContext(source.width(), source.height(), static_cast<AVPixelFormat>(format), out.width(),
                                     out.height(), rgbFrom, SWS_BILINEAR, nullptr, nullptr, nullptr);
            scaled_ = makeFrame(QSize(out.width(), rgbRows), rgbFrom);
            if (!scaler_ || !scaled_) {
                release();
                return image_;
            }
        }
        sws_ = sws_getContext(out.width(), rgbRows, rgbFrom, out.width(), rgbRows,
                              Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB, SWS_POINT, nullptr,
                              nullptr, nullptr);
        if (!sws_) {
            release();
            return image_;
        }
        image_ = QImage(buffer_, out.width(), out.height(), stride, QImage::Format_RGB32);
        image_.setDevicePixelRatio(devicePixelRatio);
        width_ = w;
        height_ = h;
        out_ = out;
        format_ = format;
        ++allocations_;
    }
    if (fullRange != fullRange_) {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // The scaler keeps the picture's range (no conversion); the colours
        // are turned from it.
        if (scaler_)
            sws_setColorspaceDetails(scaler_, coefficients, fullRange, coefficients, fullRange, 0, 1 << 16, 1 << 16);
        sws_setColorspaceDetails(sws_, coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
        fullRange_ = fullRange;
    }
    const quint8* const* from = frame.avFrame()->data;
    const int* fromStrides = frame.avFrame()->linesize;
    int fromRows = h;
    if (halved_) {
        const AVFrame* f = frame.avFrame();
        halvePlane(f->data[0], f->linesize[0], halved_->data[0], halved_->linesize[0], w / 2, h / 2, 1);
        if (format == AV_PIX_FMT_NV12) {
            halvePlane(f->data[1], f->linesize[1], halved_->data[1], halved_->linesize[1], w / 2, h / 4, 2);
        } else {
            for (int plane = 1; plane <= 2; ++plane)
                halvePlane(f->data[plane], f->linesize[plane], halved_->data[plane], halved_->linesize[plane], w / 4,
                           h / 4, 1);
        }
        from = halved_->data;
        fromStrides = halved_->linesize;
        fromRows = h / 2;
    }
    if (scaler_) {
        sws_scale(scaler_, from, fromStrides, 0, fromRows, scaled_->data, scaled_->linesize);
        // At an odd height the row below the picture repeats its last (its
        // chroma row is the last one already).
        if (out.height() & 1)
            std::memcpy(scaled_->data[0] + std::ptrdiff_t(out.height()) * scaled_->linesize[0],
                        scaled_->data[0] + std::ptrdiff_t(out.height() - 1) * scaled_->linesize[0],
                        std::size_t(out.width()));
        from = scaled_->data;
        fromStrides = scaled_->linesize;
    }
    quint8* const rows[4] = {buffer_, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(sws_, from, fromStrides, 0, scaler_ ? out.height() + (out.height() & 1) : h, rows, strides);
    converted_ = frame;
    return image_;
}

} // namespace veltrane
