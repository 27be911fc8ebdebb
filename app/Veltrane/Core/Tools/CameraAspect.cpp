#include "Veltrane/Core/Tools/CameraAspect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veltrane {

namespace {

bool usable(QSize ratio) { return ratio.width() > 0 && ratio.height() > 0; }

} // namespace

QSize CameraAspect::minimumFor(QSize ratio) {
    if (!usable(ratio)) return landscapeMinimum;
    const int shorter = landscapeMinimum.height();
    if (ratio.width() >= ratio.height())
        return {int(std::lround(double(shorter) * ratio.width() / ratio.height())), shorter};
    return {shorter, int(std::lround(double(shorter) * ratio.height() / ratio.width()))};
}

QSize CameraAspect::lockedSize(QSize proposed, QSize previous, QSize ratio) {
    if (!usable(ratio)) return proposed;
    const double aspect = double(ratio.width()) / ratio.height();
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
    if (width < minimum.width() || height < minimum.height()) return minimum;
    return {width, height};
}

} // namespace veltrane
