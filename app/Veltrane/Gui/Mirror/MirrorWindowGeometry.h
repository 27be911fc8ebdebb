#pragma once

#include "Veltrane/Gui/Mirror/GalaxyFoldBezelView.h"

#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace veltrane {

// Sizing and placing the mirror window for the phone's picture, as pure
// functions over desktop rectangles (y grows downwards). The window's
// content is the picture scaled, plus 16 in width (bezel left and right) and
// 68 in height (bezel top and bottom, and the Quick Bar's band at the top).
// `frameMargins` turn a content rectangle into the window's frame.
namespace MirrorWindowGeometry {

inline constexpr double widthMargin = 16;
inline constexpr double heightMargin = 68;
inline constexpr double barBand = 52;

// "portrait", "inner" or "landscape".
QString shapeClass(QSizeF deviceSize);
// The settings key of the frame memory for that shape.
QString frameKey(QSizeF deviceSize);
GalaxyFoldDisplayMode displayMode(QSizeF deviceSize);
// A picture size the window can use: both sides above 0 and below 65536.
bool isUsableSize(QSizeF deviceSize);

// The largest sensible frame for the picture inside a visible screen area,
// centred in it.
QRectF fittedFrame(QSizeF deviceSize, const QRectF& visible, const QMarginsF& frameMargins);

// The place nearest to `frame`, of its size and inside `visible`, where it
// covers none of `others` (the other mirror windows); without room for that,
// the place inside `visible` that covers the least of them. `frame` itself
// when it covers none, or when no place covers less.
QRectF clearOfOthers(const QRectF& frame, const QList<QRectF>& others, const QRectF& visible);

// The remembered frame of an entry {x, y, w, h} (top-left corner and size),
// its content height kept and its width fitted to the picture, clamped into
// the first screen area that the saved frame touches; none when the entry is
// malformed, too small, or on no present screen, or when it does not fit.
std::optional<QRectF> restoredFrame(const QVariant& entry, QSizeF deviceSize, const QList<QRectF>& visibleAreas,
                                    const QMarginsF& frameMargins);

// A later picture size: the content area kept and centred on the old frame;
// when it leaves the screen area (or is taller than 95 % of it), fitted.
QRectF resizedFrame(const QRectF& oldFrame, QSizeF deviceSize, std::optional<QRectF> visible,
                    const QMarginsF& frameMargins);

// The frame memory entry for a frame.
QVariantMap frameEntry(const QRectF& frame);

} // namespace MirrorWindowGeometry

} // namespace veltrane
