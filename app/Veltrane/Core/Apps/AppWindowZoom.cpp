/*
 * Walks the fixed dpiSteps ladder to zoom in and out, turns density into a percentage, and gathers
 * pinch magnification into single steps.
 */
#include "Veltrane/Core/Apps/AppWindowZoom.h"

#include <algorithm>
#include <cmath>

namespace veltrane::AppWindowZoom {

// For example, 300 gives index 3 (280), and any dpi below 200 gives 0.
int stepIndex(int dpi) {
    int index = 0;
    for (int i = 0; i < int(dpiSteps.size()); ++i)
        if (dpiSteps[i] <= dpi) index = i;
    return index;
}

// Capping the index at 7 keeps the step after it inside the ladder, so 540 stays 540.
int zoomedIn(int dpi) { return dpiSteps[std::min(stepIndex(dpi), 7) + 1]; }

int zoomedOut(int dpi) { return dpiSteps[std::max(stepIndex(dpi), 1) - 1]; }

int defaultDensity(const QString& zoomKey) { return zoomKey == QLatin1String("desktop") ? 400 : 320; }

// For example, 400 gives 125; the 64-bit product cannot overflow.
int percentage(int dpi) { return int(qint64(dpi) * 100 / 320); }

bool isDeXLabel(const QString& appLabel) {
    // Both tests are case-sensitive.
    return appLabel.contains(QLatin1String("Samsung DeX")) || appLabel == QLatin1String("Desktop");
}

std::optional<int> Pinch::add(double magnification, int dpi) {
    // A non-finite event is dropped and the gathered sum is left unchanged.
    if (!std::isfinite(magnification)) return std::nullopt;
    sum_ += magnification;
    // Opposite directions cancel out, so +0.2 followed by −0.1 leaves 0.1.
    if (std::abs(sum_) < pinchThreshold) return std::nullopt;
    const int step = sum_ > 0 ? 1 : -1;
    sum_ = 0;
    // For example, three events of 0.1 at 320 dpi reach 0.3 and give 360; the result is clamped to
    // the ladder's ends.
    return dpiSteps[std::clamp(stepIndex(dpi) + step, 0, int(dpiSteps.size()) - 1)];
}

} // namespace veltrane::AppWindowZoom
