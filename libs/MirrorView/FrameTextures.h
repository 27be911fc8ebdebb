#pragma once

#include "MirrorEngine/PixelBuffer.h"

namespace veltrane {

// Keeps a picture's planes in textures of their own size: storage is made once
// per plane size and every later picture of that size is written into it in
// place, so a stream of pictures allocates nothing per picture. A picture
// already in the textures is not written again. The drawing calls go through
// a Target (OpenGL in the view).
class FrameTextures {
public:
    struct Plane {
        int width = 0;
        int height = 0;
        // Two bytes a texel (Cb, Cr) rather than one.
        bool interleaved = false;
        bool operator==(const Plane&) const = default;
    };

    class Target {
    public:
        virtual ~Target() = default;
        // New storage for the texture of plane `index`, its content undefined.
        virtual void allocateTexture(int index, const Plane& plane) = 0;
        // The plane's pixels written into the texture's existing storage; rows
        // start `rowLength` texels apart.
        virtual void updateTexture(int index, const Plane& plane, const quint8* pixels, int rowLength) = 0;
    };

    static constexpr int kMaxPlanes = 3;

    // Brings the textures to `frame`: false when they already hold it (or it
    // is null), true when they were written.
    bool upload(const PixelBuffer& frame, Target& target);
    // The textures are gone with their context: the next picture makes them anew.
    void forget();

    quint64 allocations() const { return allocations_; }
    quint64 updates() const { return updates_; }

private:
    Plane planes_[kMaxPlanes];
    PixelBuffer uploaded_;
    quint64 allocations_ = 0;
    quint64 updates_ = 0;
};

} // namespace veltrane
