/*
 * Computes app window frames from the picture size and the screen area, by scaling the picture's
 * longer side and centring the result.
 */
#include "Veltrane/Core/Apps/AppWindowGeometry.h"

#include <algorithm>

namespace veltrane::AppWindowGeometry {

namespace {

double longer(QSizeF size) { return std::max(size.width(), size.height()); }

QRectF centred(QSizeF size, QPointF centre) {
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

} // namespace

// Equal sides count as landscape.
bool isLandscape(QSizeF size) { return size.height() <= size.width(); }

QRectF initialFrame(QSizeF picture, QRectF visible) {
    // A zero, negative or NaN picture gives an empty rectangle at the area's centre.
    if (!(longer(picture) > 0)) return centred(QSizeF(), visible.center());
    // For example, a 1080×2400 picture in a 1920×1080 area gives 0.85 × 1920 / 2400 = 0.68, which
    // is 734.4×1632.
    const double scale = initialShare * longer(visible.size()) / longer(picture);
    return centred(picture * scale, visible.center());
}

QRectF rotatedFrame(QRectF current, QSizeF picture, std::optional<QRectF> visible) {
    if (!(longer(picture) > 0)) return current;
    // The frame's longer side keeps its length, so a turn swaps the frame's width and height for a
    // same-ratio picture.
    const double scale = longer(current.size()) / longer(picture);
    QRectF frame = centred(picture * scale, current.center());
    if (visible) {
        // Clamps into the area; for example, with an area spanning 0 to 1000, a 400-wide frame at
        // x = 800 moves to 600. A frame wider than the area is aligned to its left edge.
        const double x = std::min(std::max(frame.x(), visible->left()),
                                  std::max(visible->left(), visible->left() + visible->width() - frame.width()));
        const double y = std::min(std::max(frame.y(), visible->top()),
                                  std::max(visible->top(), visible->top() + visible->height() - frame.height()));
        frame.moveTo(x, y);
    }
    return frame;
}

} // namespace veltrane::AppWindowGeometry
