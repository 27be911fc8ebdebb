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
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&scaled_);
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
        buffer_ = static_cast<quint8*>(av_malloc(std::size_t(stride) * std::size_t(out.height()) + kRowAlignment));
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
            rgbFrom = AV_PIX_FMT_YUV420P;
            scaler_ = sws_getContext(w, h, static_cast<AVPixelFormat>(format), out.width(), out.height(), rgbFrom,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
            scaled_ = av_frame_alloc();
            if (scaled_) {
                scaled_->width = out.width();
                scaled_->height = out.height();
                scaled_->format = rgbFrom;
            }
            if (!scaler_ || !scaled_ || av_frame_get_buffer(scaled_, kRowAlignment) < 0) {
                release();
                return image_;
            }
        }
        sws_ = sws_getContext(out.width(), out.height(), rgbFrom, out.width(), out.height(),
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
    if (scaler_) {
        sws_scale(scaler_, from, fromStrides, 0, h, scaled_->data, scaled_->linesize);
        from = scaled_->data;
        fromStrides = scaled_->linesize;
    }
    quint8* const rows[4] = {buffer_, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(sws_, from, fromStrides, 0, scaler_ ? out.height() : h, rows, strides);
    converted_ = frame;
    return image_;
}

} // namespace veltrane
