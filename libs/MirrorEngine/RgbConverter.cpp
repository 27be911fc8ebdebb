#include "MirrorEngine/RgbConverter.h"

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

} // namespace

RgbConverter::~RgbConverter() { release(); }

void RgbConverter::release() {
    image_ = QImage();
    av_freep(&buffer_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    width_ = height_ = 0;
    format_ = fullRange_ = -1;
    converted_ = PixelBuffer();
}

const QImage& RgbConverter::convert(const PixelBuffer& frame) {
    if (frame.isNull()) {
        release();
        return image_;
    }
    if (frame.sameData(converted_)) return image_;
    const int w = frame.width(), h = frame.height();
    const int format = frame.avFrame()->format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : frame.avFrame()->format;
    const int fullRange = frame.isFullRange() ? 1 : 0;
    const int stride = (w * 4 + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (w != width_ || h != height_ || format != format_) {
        release();
        buffer_ = static_cast<quint8*>(av_malloc(std::size_t(stride) * std::size_t(h) + kRowAlignment));
        if (!buffer_) return image_;
        // QImage's RGB32 is 0xffRRGGBB in native order: B, G, R, 255 in memory
        // on a little-endian machine, swscale's BGRA with opaque alpha.
        sws_ = sws_getContext(w, h, static_cast<AVPixelFormat>(format), w, h,
                              Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB, SWS_POINT,
                              nullptr, nullptr, nullptr);
        if (!sws_) {
            release();
            return image_;
        }
        image_ = QImage(buffer_, w, h, stride, QImage::Format_RGB32);
        width_ = w;
        height_ = h;
        format_ = format;
        ++allocations_;
    }
    if (fullRange != fullRange_) {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws_, coefficients, fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
        fullRange_ = fullRange;
    }
    quint8* const rows[4] = {buffer_, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(sws_, frame.avFrame()->data, frame.avFrame()->linesize, 0, h, rows, strides);
    converted_ = frame;
    return image_;
}

} // namespace veltrane
