#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <cstring>

namespace veltrane::test {

// A decoded picture whose left half is dark and right half bright, so a
// mirrored copy tells itself apart.
inline PixelBuffer darkLeftBrightRight(int width = 64, int height = 36) {
    PixelBuffer frame = PixelBuffer::allocate(width, height, PixelBuffer::Format::yuv420p, true);
    for (int y = 0; y < frame.planeHeight(0); ++y)
        for (int x = 0; x < frame.planeWidth(0); ++x)
            frame.mutablePlane(0)[y * frame.stride(0) + x] = x < width / 2 ? 20 : 235;
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < frame.planeHeight(p); ++y)
            std::memset(frame.mutablePlane(p) + y * frame.stride(p), 128, size_t(frame.planeWidth(p)));
    return frame;
}

} // namespace veltrane::test
