#pragma once

#include <QtGlobal>

#include <memory>

struct AVFrame;

namespace veltrane {

// One decoded picture in memory, shared by reference between the decoder, the
// renderer, the recorder and screenshots (it is never written after it leaves
// the decoder). Luma in plane 0; chroma either interleaved in plane 1 (nv12) or
// split over planes 1 and 2 (yuv420p), both 4:2:0 and 8 bits.
class PixelBuffer {
public:
    enum class Format { nv12, yuv420p };

    PixelBuffer() = default;

    // Takes a new reference to the frame's data; the caller keeps its own frame.
    // A frame of any other pixel format gives a null buffer.
    static PixelBuffer fromFrame(const AVFrame* frame);
    // Takes the frame's data over, leaving the frame empty for the next
    // picture; a frame of any other pixel format stays as it is.
    static PixelBuffer takeFrame(AVFrame* frame);
    // A fresh picture with undefined content, for producers that fill the planes.
    static PixelBuffer allocate(int width, int height, Format format, bool fullRange);

    bool isNull() const { return !frame_; }
    int width() const;
    int height() const;
    Format format() const { return format_; }
    // Full range (0–255) rather than video range (16–235 luma, 16–240 chroma).
    bool isFullRange() const;
    int planeCount() const { return format_ == Format::nv12 ? 2 : 3; }
    const quint8* plane(int index) const;
    // Writable only while the producer still holds the sole reference.
    quint8* mutablePlane(int index);
    int stride(int index) const;
    int planeWidth(int index) const;
    int planeHeight(int index) const;
    const AVFrame* avFrame() const { return frame_.get(); }

    bool sameData(const PixelBuffer& other) const { return frame_ == other.frame_; }

private:
    std::shared_ptr<AVFrame> frame_;
    Format format_ = Format::yuv420p;
};

} // namespace veltrane
