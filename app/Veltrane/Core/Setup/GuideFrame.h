#pragma once

// The guide's screenshot frame and where its highlight box lies in it: one
// place for the guide that draws the box and for the tool that draws the
// pictures under it. Header-only, Qt Core only.

#include <QRectF>
#include <QSizeF>

#include <algorithm>

namespace veltrane::GuideFrame {

// The frame a screenshot is shown in, in points.
inline constexpr QSizeF size(150, 333);
// The frame's border: a rounded rectangle 5 wide about a rectangle inset 2.5.
inline constexpr double borderInset = 2.5;
inline constexpr double borderWidth = 5;
inline constexpr double cornerRadius = 22;

// The highlight box of a step whose highlight is `fraction`: 140 × 30, 5 from
// the left, its centre at that fraction of the frame's height; but never
// lower than where the frame's rounded bottom corners would cut into it, so a
// box near the bottom of the screen moves up to where it shows whole.
inline QRectF highlightBox(double fraction) {
    // The box's lowest bottom: its rounded corners (radius 10, at the frame's
    // inner edge) meet the border's rounded inner edge where their centres
    // are level.
    constexpr double innerRadius = cornerRadius - borderWidth / 2;
    constexpr double lowestBottom = size.height() - borderInset - cornerRadius + 10;
    static_assert(innerRadius > 10);
    const double top = std::min(fraction * size.height() - 15, lowestBottom - 30);
    return QRectF(5, top, 140, 30);
}

} // namespace veltrane::GuideFrame
