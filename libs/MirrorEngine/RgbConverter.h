#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <QImage>

struct SwsContext;

namespace veltrane {

// Pictures in 32-bit RGB for drawing with QPainter (its fastest image format),
// by the BT.709 maths of Bt709::toImage. The converter and the image buffer
// are kept from picture to picture: only a change of size or format makes new
// ones, so a stream of pictures allocates nothing per picture.
class RgbConverter {
public:
    RgbConverter() = default;
    ~RgbConverter();
    RgbConverter(const RgbConverter&) = delete;
    RgbConverter& operator=(const RgbConverter&) = delete;

    // The picture in RGB; converted only when it is not the one converted
    // last. The image shares the converter's buffer and stays valid until the
    // next call. A null image for a null picture.
    const QImage& convert(const PixelBuffer& frame);

    // How many times a buffer was made for a new size.
    quint64 allocations() const { return allocations_; }

private:
    void release();

    SwsContext* sws_ = nullptr;
    quint8* buffer_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    int fullRange_ = -1;
    QImage image_;
    PixelBuffer converted_;
    quint64 allocations_ = 0;
};

} // namespace veltrane
