#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <QImage>

namespace veltrane {

// The colour conversion of decoded pictures (BT.709), shared by the shader,
// the software drawing path and screenshots so that all three agree.
struct Bt709 {
    struct Rgb {
        float r = 0;
        float g = 0;
        float b = 0;
    };

    // Full-range Y, Cb, Cr in 0…1 to RGB, unclamped, exactly as the shader does it.
    static Rgb toRgb(float y, float cb, float cr);
    // Video-range codes (Y 16–235, chroma 16–240 of 255) to full range.
    static float expandLuma(float y);
    static float expandChroma(float c);
    // The normalised full-range Y, Cb, Cr of one pixel of the picture.
    static void sample(const PixelBuffer& frame, int x, int y, float& luma, float& cb, float& cr);

    // The whole picture as 8-bit RGB (clamped); a null image for a null buffer.
    static QImage toImage(const PixelBuffer& frame);
};

} // namespace veltrane
