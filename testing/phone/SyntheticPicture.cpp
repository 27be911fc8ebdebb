/*
 * Computes the moving colour-bar picture the emulated phone shows. barAt maps a column to a bar by
 * adding the frame's shift, and middleOfBar undoes that shift so a test can find where a bar's
 * colour lies. yuv709 turns a bar colour into limited-range Y, Cb, Cr, and fillYuv420 writes one
 * row per plane with it and copies that row down.
 */
#include "phone/SyntheticPicture.h"

#include <algorithm>
#include <cmath>

namespace veltrane::test {

QRgb SyntheticPicture::barColour(int bar) {
    static const QRgb colours[barCount] = {qRgb(255, 255, 255), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(0, 255, 0),
                                           qRgb(255, 0, 255),   qRgb(255, 0, 0),   qRgb(0, 0, 255),   qRgb(0, 0, 0)};
    // The double modulo wraps any integer onto the table, negatives too: bar -1 gives ((-1 % 8) +
    // 8) % 8 = 7, black.
    return colours[((bar % barCount) + barCount) % barCount];
}

int SyntheticPicture::barAt(int x, int width, std::int64_t frame) {
    // Adding frame·step makes the picture move left. Width 640, frame 2, x 630: (630 + 16) % 640 =
    // 6, then 6·8/640 = bar 0.
    const std::int64_t shifted = (x + frame * step) % width;
    return static_cast<int>(shifted * barCount / width);
}

int SyntheticPicture::middleOfBar(int bar, int width, std::int64_t frame) {
    // Bar b covers shifted columns [b·w/8, (b+1)·w/8); undo the shift.
    const std::int64_t middle = (2 * bar + 1) * static_cast<std::int64_t>(width) / (2 * barCount);
    // Width 640, bar 1, frame 2: middle is 3·640/16 = 120 and shift is 16, giving column 104.
    // barAt(104) gives (104 + 16)·8/640 = bar 1.
    const std::int64_t shift = (frame * step) % width;
    return static_cast<int>(((middle - shift) % width + width) % width);
}

std::array<std::uint8_t, 3> SyntheticPicture::yuv709(QRgb colour) {
    const double r = qRed(colour) / 255.0;
    const double g = qGreen(colour) / 255.0;
    const double b = qBlue(colour) / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double pb = (b - y) / 1.8556;
    const double pr = (r - y) / 1.5748;
    // Rounds, then clamps to a byte. White gives Y = 16 + 219 = 235 and Cb = Cr = 128.
    auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return {clamp(16 + 219 * y), clamp(128 + 224 * pb), clamp(128 + 224 * pr)};
}

void SyntheticPicture::fillYuv420(std::uint8_t* const planes[3], const int strides[3], int width, int height,
                                  std::int64_t frame) {
    // One row of each plane, then copied down: the bars are vertical.
    std::uint8_t* luma = planes[0];
    for (int x = 0; x < width; ++x) luma[x] = yuv709(colourAt(x, width, frame))[0];
    for (int y = 1; y < height; ++y) std::copy(luma, luma + width, luma + y * strides[0]);
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    for (int plane = 1; plane <= 2; ++plane) {
        std::uint8_t* row = planes[plane];
        // Each chroma sample takes the colour of the left column of its pair of luma columns.
        // planes[1] gets index 1 (Cb) and planes[2] gets index 2 (Cr).
        for (int x = 0; x < chromaWidth; ++x) row[x] = yuv709(colourAt(std::min(2 * x, width - 1), width, frame))[plane];
        for (int y = 1; y < chromaHeight; ++y) std::copy(row, row + chromaWidth, row + y * strides[plane]);
    }
}

} // namespace veltrane::test
