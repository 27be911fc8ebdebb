/*
 * Uploads a picture's planes through a Target, allocating storage only when a plane's size or
 * layout changes, and skipping a picture already uploaded.
 */
#include "MirrorView/FrameTextures.h"

namespace veltrane {

bool FrameTextures::upload(const PixelBuffer& frame, Target& target) {
    if (frame.isNull() || frame.sameData(uploaded_)) return false;
    const bool planar = frame.format() == PixelBuffer::Format::yuv420p;
    for (int p = 0; p < frame.planeCount(); ++p) {
        const Plane plane{frame.planeWidth(p), frame.planeHeight(p), p == 1 && !planar};
        if (!(plane == planes_[p])) {
            target.allocateTexture(p, plane);
            planes_[p] = plane;
            ++allocations_;
        }
        // Strides are in bytes. Interleaved chroma has two bytes a texel, so a 2048-byte stride
        // gives a row length of 1024 texels.
        target.updateTexture(p, plane, frame.plane(p), frame.stride(p) / (plane.interleaved ? 2 : 1));
        ++updates_;
    }
    uploaded_ = frame;
    return true;
}

void FrameTextures::forget() {
    for (Plane& plane : planes_) plane = Plane{};
    uploaded_ = PixelBuffer();
}

} // namespace veltrane
