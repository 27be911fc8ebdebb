#pragma once

#include <QSize>

namespace veltrane {

// The camera window keeps the picture's shape: a resize is brought to the
// stream's aspect ratio, led by the side the user changed most, and never
// below the minimum (480 × 270, turned for a portrait picture).
struct CameraAspect {
    static constexpr QSize landscapeMinimum{480, 270};

    // The smallest window of the ratio whose shorter side is 270.
    static QSize minimumFor(QSize ratio);
    // The size a resize from `previous` to `proposed` ends at.
    static QSize lockedSize(QSize proposed, QSize previous, QSize ratio);
};

} // namespace veltrane
