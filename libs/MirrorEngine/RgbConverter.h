#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <QImage>

struct AVFrame;
struct SwsContext;

namespace veltrane {

// Pictures in 32-bit RGB for drawing with QPainter (its fastest image format),
// by the BT.709 maths of Bt709::toImage, scaled on the way to the size they
// are drawn at, so that the painter only copies them. The converter and the
// image buffer are kept from picture to picture: only a change of size or
// format makes new ones, so a stream of pictures allocates nothing per picture.
class RgbConverter {
public:
    RgbConverter() = default;
    ~RgbConverter();
    RgbConverter(const RgbConverter&) = delete;
    RgbConverter& operator=(const RgbConverter&) = delete;

    // The picture in RGB at `size` pixels (its own size when empty), for a
    // screen of `devicePixelRatio`; converted only when it is not the one
    // converted last at that size. The image shares the converter's buffer
    // and stays valid until the next call. A null image for a null picture.
    const QImage& convert(const PixelBuffer& frame, QSize size = {}, qreal devicePixelRatio = 1);

    // How many times a buffer was made for a new size.
    quint64 allocations() const { return allocations_; }

private:
    void release();
    // A frame of `size` in `format` with its own buffers; null when none could be made.
    static AVFrame* makeFrame(QSize size, int format);

    SwsContext* sws_ = nullptr;
    // A picture drawn at another size is scaled first as YUV (swscale's fast
    // planar scalers), then turned to RGB at the drawn size.
    SwsContext* scaler_ = nullptr;
    AVFrame* scaled_ = nullptr;
    // A picture shrunk to half or less is halved first (2x2 means).
    AVFrame* halved_ = nullptr;
    quint8* buffer_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    QSize out_;
    int format_ = -1;
    int fullRange_ = -1;
    QImage image_;
    PixelBuffer converted_;
    quint64 allocations_ = 0;
};

} // namespace veltrane
