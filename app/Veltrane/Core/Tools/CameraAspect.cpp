/*
 * Computes camera window sizes that keep the stream's shape. ratioOf turns pixel dimensions into a
 * ratio no longer than 4:1 and within int range. minimumFor and lockedSize clamp that ratio
 * through boundedAspect. lockedSize then rescales a proposed resize around the side that changed
 * most, and falls back to the minimum when the result is too small.
 */
#include "Veltrane/Core/Tools/CameraAspect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veltrane {

namespace {

// Without a usable ratio, minimumFor gives the landscape minimum and lockedSize passes the
// proposal through.
bool usable(QSize ratio) { return ratio.width() > 0 && ratio.height() > 0; }

// Width over height, kept within 1:4 and 4:1.
double boundedAspect(QSize ratio) {
    const double stretch = CameraAspect::maxStretch;
    return std::clamp(double(ratio.width()) / ratio.height(), 1 / stretch, stretch);
}

} // namespace

QSize CameraAspect::ratioOf(quint32 width, quint32 height) {
    if (width == 0 || height == 0) return {};
    // 64-bit, so shorter * maxStretch cannot overflow for any quint32 side.
    const quint64 longer = std::max(width, height);
    const quint64 shorter = std::min(width, height);
    if (longer > shorter * maxStretch) return width > height ? QSize(maxStretch, 1) : QSize(1, maxStretch);
    // Within 4:1 the sides are brought into int's range without changing
    // the shape noticeably.
    quint64 w = width;
    quint64 h = height;
    // Halving rounds up until both sides are at most 65536: 200000×100000 goes to 100000×50000,
    // then 50000×25000.
    while (std::max(w, h) > quint64(1) << 16) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return {int(w), int(h)};
}

QSize CameraAspect::minimumFor(QSize ratio) {
    if (!usable(ratio)) return landscapeMinimum;
    const int shorter = landscapeMinimum.height();
    const double aspect = boundedAspect(ratio);
    // A 16:9 ratio gives 480×270; 9:16 gives 270×480.
    if (aspect >= 1) return {int(std::lround(shorter * aspect)), shorter};
    return {shorter, int(std::lround(shorter / aspect))};
}

QSize CameraAspect::lockedSize(QSize proposed, QSize previous, QSize ratio) {
    if (!usable(ratio)) return proposed;
    const double aspect = boundedAspect(ratio);
    const QSize minimum = minimumFor(ratio);
    // The side that moved most (relatively) leads; the other follows.
    const double widthChange = previous.width() > 0 ? std::abs(proposed.width() - previous.width()) / double(previous.width()) : 1;
    const double heightChange =
        previous.height() > 0 ? std::abs(proposed.height() - previous.height()) / double(previous.height()) : 0;
    int width = proposed.width();
    int height = proposed.height();
    if (widthChange >= heightChange)
        height = int(std::lround(width / aspect));
    else
        width = int(std::lround(height * aspect));
    // An undersized side returns the whole minimum rather than clamping that one side, so the
    // ratio stays.
    if (width < minimum.width() || height < minimum.height()) return minimum;
    return {width, height};
}

} // namespace veltrane
