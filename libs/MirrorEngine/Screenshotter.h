#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <QString>

namespace veltrane {

// Saves one decoded picture as a PNG file.
struct Screenshotter {
    // Creates the file's folder when missing. Throws SarnoltError (decoder), or
    // the folder error, when the file cannot be written.
    static void savePNG(const PixelBuffer& pixelBuffer, const QString& path);
};

} // namespace veltrane
