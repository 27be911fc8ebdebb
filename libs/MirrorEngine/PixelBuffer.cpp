/*
 * Wraps an FFmpeg frame in a shared pointer whose deleter calls av_frame_free, so copies of a
 * PixelBuffer share one frame, which is freed with the last copy. fromFrame adds a reference to a
 * frame's data, takeFrame moves it, and allocate makes new planes; each returns a null buffer when
 * the pixel format is not accepted or an allocation fails. The accessors give 0 or null for a null
 * buffer or a plane index outside planeCount.
 */
#include "MirrorEngine/PixelBuffer.h"

#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace veltrane {

namespace {

std::shared_ptr<AVFrame> adopt(AVFrame* frame) {
    return std::shared_ptr<AVFrame>(frame, [](AVFrame* f) { av_frame_free(&f); });
}

// YUVJ420P maps to yuv420p; its full range is reported by isFullRange, which checks the frame's
// format.
std::optional<PixelBuffer::Format> formatOf(const AVFrame* frame) {
    if (!frame) return std::nullopt;
    switch (frame->format) {
    case AV_PIX_FMT_NV12: return PixelBuffer::Format::nv12;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return PixelBuffer::Format::yuv420p;
    default: return std::nullopt;
    }
}

} // namespace

PixelBuffer PixelBuffer::fromFrame(const AVFrame* frame) {
    PixelBuffer buffer;
    const auto format = formatOf(frame);
    if (!format) return buffer;
    // av_frame_clone references the source's data buffers rather than copying the pixels.
    AVFrame* copy = av_frame_clone(frame);
    if (!copy) return buffer;
    buffer.format_ = *format;
    buffer.frame_ = adopt(copy);
    return buffer;
}

PixelBuffer PixelBuffer::takeFrame(AVFrame* frame) {
    PixelBuffer buffer;
    const auto format = formatOf(frame);
    if (!format) return buffer;
    AVFrame* taken = av_frame_alloc();
    if (!taken) return buffer;
    // Moves every reference and resets the source frame, so the caller can decode into it again.
    av_frame_move_ref(taken, frame);
    buffer.format_ = *format;
    buffer.frame_ = adopt(taken);
    return buffer;
}

PixelBuffer PixelBuffer::allocate(int width, int height, Format format, bool fullRange) {
    PixelBuffer buffer;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return buffer;
    frame->width = width;
    frame->height = height;
    frame->format = format == Format::nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    // BT.709 colours are always set; the range is full or video range as asked.
    frame->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    // Alignment 0 lets libavutil choose it; on failure the frame is freed and a null buffer
    // returned.
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return buffer;
    }
    buffer.format_ = format;
    buffer.frame_ = adopt(frame);
    return buffer;
}

int PixelBuffer::width() const { return frame_ ? frame_->width : 0; }
int PixelBuffer::height() const { return frame_ ? frame_->height : 0; }

bool PixelBuffer::isFullRange() const {
    return frame_ && (frame_->color_range == AVCOL_RANGE_JPEG || frame_->format == AV_PIX_FMT_YUVJ420P);
}

const quint8* PixelBuffer::plane(int index) const {
    return frame_ && index >= 0 && index < planeCount() ? frame_->data[index] : nullptr;
}

quint8* PixelBuffer::mutablePlane(int index) {
    if (!frame_ || index < 0 || index >= planeCount()) return nullptr;
    // When the data is shared, av_frame_make_writable gives this frame its own copy, so other
    // holders keep the old pixels.
    if (av_frame_make_writable(frame_.get()) < 0) return nullptr;
    return frame_->data[index];
}

int PixelBuffer::stride(int index) const {
    return frame_ && index >= 0 && index < planeCount() ? frame_->linesize[index] : 0;
}

int PixelBuffer::planeWidth(int index) const {
    if (!frame_ || index < 0 || index >= planeCount()) return 0;
    // Chroma sizes round up: a width of 1081 gives 541; for nv12 this counts interleaved pairs,
    // not bytes.
    return index == 0 ? frame_->width : (frame_->width + 1) / 2;
}

int PixelBuffer::planeHeight(int index) const {
    if (!frame_ || index < 0 || index >= planeCount()) return 0;
    return index == 0 ? frame_->height : (frame_->height + 1) / 2;
}

} // namespace veltrane
