/*
 * Checks how FrameTextures hands a picture's planes to a target: `CountingTarget` records every
 * storage and write call that `upload` makes. The first test walks a run of pictures and checks
 * four things: which planes get new storage, the order of the calls, the pixels and row lengths
 * passed, and the running `allocations()` and `updates()` counts. The second test checks that
 * after `forget()` the same picture gets fresh storage and is written again.
 */
#include "MirrorView/FrameTextures.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrane {
namespace {

using Plane = FrameTextures::Plane;

// Records every call the textures make.
class CountingTarget final : public FrameTextures::Target {
public:
    // One entry per call. For an `allocateTexture` call, `allocate` is true, `pixels` is null and
    // `rowLength` is 0.
    struct Call {
        bool allocate;
        int index;
        Plane plane;
        const quint8* pixels;
        int rowLength;
    };
    std::vector<Call> calls;

    void allocateTexture(int index, const Plane& plane) override { calls.push_back({true, index, plane, nullptr, 0}); }
    void updateTexture(int index, const Plane& plane, const quint8* pixels, int rowLength) override {
        calls.push_back({false, index, plane, pixels, rowLength});
    }
};

PixelBuffer picture(int width, int height, PixelBuffer::Format format) {
    return PixelBuffer::allocate(width, height, format, true);
}

TEST(FrameTexturesTests, StorageIsMadeOncePerPlaneSizeAndPicturesAreWrittenInPlace) {
    using F = PixelBuffer::Format;
    const PixelBuffer first = picture(1080, 2400, F::nv12);
    const PixelBuffer second = picture(1080, 2400, F::nv12);
    const PixelBuffer wider = picture(2400, 1080, F::nv12);
    const PixelBuffer planar = picture(2400, 1080, F::yuv420p);
    // Each step: the picture uploaded, and the planes that get new storage.
    const struct {
        const char* what;
        PixelBuffer frame;
        bool written;
        // Plane indices expected to get new storage, in order. For example, going from nv12 to
        // yuv420p at the same size reallocates planes 1 and 2, since the chroma moves from one
        // interleaved plane to two, while plane 0 keeps its storage.
        std::vector<int> allocated;
    } steps[] = {
        {"first picture", first, true, {0, 1}},
        {"same picture again", first, false, {}},
        {"next picture of the same size", second, true, {}},
        {"a new size", wider, true, {0, 1}},
        {"planar chroma at that size", planar, true, {1, 2}},
        {"interleaved chroma again", wider, true, {1}},
        {"a null picture", PixelBuffer(), false, {}},
    };
    FrameTextures textures;
    CountingTarget target;
    quint64 allocations = 0, updates = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        target.calls.clear();
        // `upload` reports whether any plane was written. Repeating the picture just uploaded, or
        // passing a null picture, writes nothing and gives false.
        EXPECT_EQ(textures.upload(step.frame, target), step.written);
        std::vector<int> allocated;
        int written = 0;
        for (const auto& call : target.calls) {
            const int p = call.index;
            // Only nv12's plane 1 is interleaved, holding Cb and Cr side by side.
            const bool interleaved = p == 1 && step.frame.format() == F::nv12;
            EXPECT_EQ(call.plane, (Plane{step.frame.planeWidth(p), step.frame.planeHeight(p), interleaved}));
            if (call.allocate) {
                // Storage comes before the plane is written into it.
                EXPECT_EQ(written, p);
                allocated.push_back(p);
                continue;
            }
            EXPECT_EQ(p, written++);
            EXPECT_EQ(call.pixels, step.frame.plane(p));
            // The row length is counted in texels. An interleaved texel is two bytes, so a
            // 1080-byte stride gives 540.
            EXPECT_EQ(call.rowLength, step.frame.stride(p) / (interleaved ? 2 : 1));
        }
        EXPECT_EQ(allocated, step.allocated);
        // Either every plane of the picture is written, in index order, or none is.
        EXPECT_EQ(written, step.written ? step.frame.planeCount() : 0);
        allocations += allocated.size();
        updates += std::size_t(written);
        EXPECT_EQ(textures.allocations(), allocations);
        EXPECT_EQ(textures.updates(), updates);
    }
}

TEST(FrameTexturesTests, ForgottenTexturesAreMadeAnewForTheSamePicture) {
    const PixelBuffer frame = picture(64, 32, PixelBuffer::Format::yuv420p);
    FrameTextures textures;
    CountingTarget target;
    ASSERT_TRUE(textures.upload(frame, target));
    // After `forget()`, the same picture no longer counts as already uploaded, and its storage is
    // treated as gone.
    textures.forget();
    target.calls.clear();
    ASSERT_TRUE(textures.upload(frame, target));
    int allocated = 0;
    for (const auto& call : target.calls) allocated += call.allocate;
    // yuv420p has three planes: three allocations and three writes make six calls.
    EXPECT_EQ(allocated, 3);
    EXPECT_EQ(target.calls.size(), 6u);
}

} // namespace
} // namespace veltrane
