#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace veltrane {

// Where an app window stands as its picture's size changes. Pure functions
// over the screen's available area (top-left origin, y downwards).
namespace AppWindowGeometry {

// The share of the screen's longer side the picture's longer side takes at first.
inline constexpr double initialShare = 0.85;

// Height not above width: a square picture counts as landscape.
bool isLandscape(QSizeF size);
// The first frame: the picture scaled so its longer side is 85 % of the
// visible area's longer side, centred on the area (a portrait picture on a
// landscape screen is then taller than the area).
QRectF initialFrame(QSizeF picture, QRectF visible);
// After a turn of the phone: the window keeps the length of its longer
// side, stays centred where it was and, with an area, is pushed back inside it.
QRectF rotatedFrame(QRectF current, QSizeF picture, std::optional<QRectF> visible);

} // namespace AppWindowGeometry

} // namespace veltrane
