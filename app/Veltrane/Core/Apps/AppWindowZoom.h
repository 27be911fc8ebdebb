#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltrane {

// The density ladder of an app window's virtual display and what the window
// says about it. Pure functions.
namespace AppWindowZoom {

inline constexpr std::array<int, 9> dpiSteps{160, 200, 240, 280, 320, 360, 400, 480, 540};
// A pinch moves one step once this much magnification has gathered.
inline constexpr double pinchThreshold = 0.25;

// The index of the largest step not above `dpi`; 0 below 200.
int stepIndex(int dpi);
// One step up from the step `dpi` stands on (at most the top step).
int zoomedIn(int dpi);
// One step down from the step below `dpi`'s upper neighbour: 300 gives 240.
int zoomedOut(int dpi);
// Ctrl+0: 400 for the desktop, else 320.
int defaultDensity(const QString& zoomKey);
// density ÷ 320 × 100, fraction dropped.
int percentage(int dpi);
// Whether the window shows a DeX desktop, which it calls "DeX Mode": a
// label with "Samsung DeX", or exactly "Desktop".
bool isDeXLabel(const QString& appLabel);

// The magnification a pinch gathers between steps.
class Pinch {
public:
    // Adds one magnify event; the density to go to once the sum reaches the
    // threshold (which then starts again from 0), else nothing.
    std::optional<int> add(double magnification, int dpi);
    double sum() const { return sum_; }

private:
    double sum_ = 0;
};

} // namespace AppWindowZoom

} // namespace veltrane
