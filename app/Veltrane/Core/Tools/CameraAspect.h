#pragma once

#include <QSize>

namespace veltrane {

// The camera window keeps the picture's shape: a resize is brought to the
// stream's aspect ratio, led by the side the user changed most, and never
// below the minimum (480 × 270, turned for a portrait picture).
struct CameraAspect {
    static constexpr QSize landscapeMinimum{480, 270};
    // The widest (or tallest) shape the window takes: a stream that reports
    // a stranger size is shown at this one.
    static constexpr int maxStretch = 4;

    // The ratio to keep for a stream of `width` by `height` pixels: its own
    // while it is no longer than 4:1 either way, else 4:1 (or 1:4); nothing
    // (an empty size) when a side is 0.
    static QSize ratioOf(quint32 width, quint32 height);

    // The smallest window of the ratio whose shorter side is 270.
    static QSize minimumFor(QSize ratio);
    // The size a resize from `previous` to `proposed` ends at.
    static QSize lockedSize(QSize proposed, QSize previous, QSize ratio);
};

} // namespace veltrane
