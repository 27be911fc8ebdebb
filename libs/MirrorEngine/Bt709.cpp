/*
 * Converts decoded YUV pictures to RGB with BT.709 coefficients in two ways. sample and toRgb work
 * one pixel at a time, expanding video-range codes to full range first. toImage converts the whole
 * picture through swscale with the same matrix and the frame's own range.
 */
#include "MirrorEngine/Bt709.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace veltrane {

Bt709::Rgb Bt709::toRgb(float y, float cb, float cr) {
    // Chroma is centred at zero: for y = 0.5 and cb = cr = 0.5, all three channels come out as
    // 0.5.
    cb -= 0.5f;
    cr -= 0.5f;
    return Rgb{y + 1.5748f * cr, y - 0.1873f * cb - 0.4681f * cr, y + 1.8556f * cb};
}

// 16/255 maps to 0 and 235/255 maps to 1.
float Bt709::expandLuma(float y) { return (y - 16.0f / 255.0f) * (255.0f / 219.0f); }

// 128/255 maps to 0.5, and 16/255 and 240/255 map to 0 and 1.
float Bt709::expandChroma(float c) { return (c - 128.0f / 255.0f) * (255.0f / 224.0f) + 0.5f; }

void Bt709::sample(const PixelBuffer& frame, int x, int y, float& luma, float& cb, float& cr) {
    luma = frame.plane(0)[y * frame.stride(0) + x] / 255.0f;
    // Chroma is half size in both directions, so each chroma sample covers 2×2 pixels.
    const int cx = x / 2, cy = y / 2;
    if (frame.format() == PixelBuffer::Format::nv12) {
        const quint8* row = frame.plane(1) + cy * frame.stride(1);
        cb = row[2 * cx] / 255.0f;
        cr = row[2 * cx + 1] / 255.0f;
    } else {
        cb = frame.plane(1)[cy * frame.stride(1) + cx] / 255.0f;
        cr = frame.plane(2)[cy * frame.stride(2) + cx] / 255.0f;
    }
    if (!frame.isFullRange()) {
        luma = expandLuma(luma);
        cb = expandChroma(cb);
        cr = expandChroma(cr);
    }
}

QImage Bt709::toImage(const PixelBuffer& frame) {
    if (frame.isNull()) return {};
    const int w = frame.width(), h = frame.height();
    // The range is set explicitly below from the frame's flag, so the full-range J format is
    // treated as its plain counterpart.
    const auto source = static_cast<AVPixelFormat>(frame.avFrame()->format == AV_PIX_FMT_YUVJ420P
                                                       ? AV_PIX_FMT_YUV420P
                                                       : frame.avFrame()->format);
    // Equal sizes, so no scaling; nearest-point sampling only picks the cheapest path.
    SwsContext* sws = sws_getContext(w, h, source, w, h, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return {};
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    // Output is full range; brightness 0, and contrast and saturation 1<<16, which is 1.0 in 16.16
    // fixed point.
    sws_setColorspaceDetails(sws, coefficients, frame.isFullRange() ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    // swscale may write past the row ends: convert into padded rows first.
    AVFrame* rgb = av_frame_alloc();
    rgb->width = w;
    rgb->height = h;
    rgb->format = AV_PIX_FMT_RGB24;
    QImage image;
    if (av_frame_get_buffer(rgb, 0) == 0) {
        sws_scale(sws, frame.avFrame()->data, frame.avFrame()->linesize, 0, h, rgb->data, rgb->linesize);
        image = QImage(w, h, QImage::Format_RGB888);
        // Only w×3 bytes are copied per row because the padded RGB rows and QImage's aligned rows
        // can be wider than the picture.
        for (int y = 0; y < h; ++y)
            std::memcpy(image.scanLine(y), rgb->data[0] + y * rgb->linesize[0], static_cast<std::size_t>(w) * 3);
    }
    av_frame_free(&rgb);
    sws_freeContext(sws);
    return image;
}

} // namespace veltrane
