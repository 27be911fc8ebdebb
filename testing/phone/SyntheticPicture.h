#pragma once

#include <QRgb>

#include <array>
#include <cstdint>

namespace veltrane::test {

// What the emulated phone's screen shows: eight vertical colour bars (white,
// yellow, cyan, green, magenta, red, blue, black) that move left by `step`
// pixels each frame. Bars are wide and flat, so a decoded frame can be checked
// against colourAt() at the middle of a bar despite the encoder's losses.
class SyntheticPicture {
public:
    static constexpr int barCount = 8;
    static constexpr int step = 8;

    static QRgb barColour(int bar);
    // The bar at column x of frame n in a picture `width` pixels wide.
    static int barAt(int x, int width, std::int64_t frame);
    static QRgb colourAt(int x, int width, std::int64_t frame) { return barColour(barAt(x, width, frame)); }
    // The middle column of a bar in frame n, where its colour is least blurred.
    static int middleOfBar(int bar, int width, std::int64_t frame);

    // Y, Cb, Cr of a colour after BT.709 in limited range.
    static std::array<std::uint8_t, 3> yuv709(QRgb colour);
    // Fills a planar 4:2:0 picture (BT.709, limited range).
    static void fillYuv420(std::uint8_t* const planes[3], const int strides[3], int width, int height,
                           std::int64_t frame);
};

} // namespace veltrane::test
