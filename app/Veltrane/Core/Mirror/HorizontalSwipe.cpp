/*
 * Turns horizontal scroll events into a one-finger touch sent through the sink. Deltas accumulate
 * while primed until they pass the start threshold; begin then sends a down at the primed point,
 * and each later event moves the finger along x at the anchored y. Every event re-arms a short end
 * timer. When that timer fires, or an event says the gesture ended, finish sends an up, or after a
 * long enough travel it schedules six eased moves farther on before the up. Pending timers are
 * cancelled by bumping a generation counter that each callback compares with the value it
 * captured.
 */
#include "Veltrane/Core/Mirror/HorizontalSwipe.h"

#include "SharedModels/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veltrane {

namespace {

constexpr std::chrono::milliseconds endDelay{25};
constexpr std::chrono::milliseconds releaseStepDelay{8};
constexpr int releaseSteps = 6;

qint32 sign(qint32 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

} // namespace

HorizontalSwipe::HorizontalSwipe(Clock& clock, QObject* context, TouchSink sink)
    : clock_(clock), context_(context), sink_(std::move(sink)) {}

// For a width of 1080: start 8 (8.64 truncated), direction 10, fling threshold 194, fling distance
// 259; the first two never go below 6.
qint32 HorizontalSwipe::startThreshold(qint32 width) { return std::max(static_cast<qint32>(width * 0.008), 6); }
qint32 HorizontalSwipe::directionThreshold(qint32 width) { return std::max(static_cast<qint32>(width * 0.01), 6); }
qint32 HorizontalSwipe::flingThreshold(qint32 width) { return static_cast<qint32>(width * 0.18); }
qint32 HorizontalSwipe::flingDistance(qint32 width) { return static_cast<qint32>(width * 0.24); }

void HorizontalSwipe::handle(const Event& event) {
    const qint32 W = static_cast<qint32>(event.deviceWidth);
    width_ = W;
    // Converts view points to device pixels and quadruples the result; a view width below 1 is
    // treated as 1. Example: deltaX 2, W 1080, viewWidth 540 gives 2 * 1080 / 540 * 4 = 16.
    const qint32 step = static_cast<qint32>(event.deltaX * W / std::max(event.viewWidth, 1.0) * 4.0);
    const qint32 s = sign(step);
    const qint32 tStart = startThreshold(W);
    const qint32 tDir = directionThreshold(W);
    const auto clampX = [W](qint32 x) { return std::clamp(x, 0, std::max(W - 1, 0)); };

    if (!active_) {
        // Momentum never starts a touch; it also discards any priming.
        if (event.momentum) {
            resetState();
            return;
        }
        if (!primed_) {
            primed_ = true;
            primeX_ = event.x;
            primeY_ = event.y;
            primeTotal_ = 0;
            latchedDirection_ = 0;
        }
        primeTotal_ += step;
        // A direction may latch while primed, but starting the touch overwrites it with the sign
        // of the whole primed total.
        if (latchedDirection_ == 0 && std::abs(primeTotal_) >= tDir) latchedDirection_ = primeTotal_ >= 1 ? 1 : -1;
        if (event.ended) {
            resetState();
            return;
        }
        // Below the start threshold no touch exists yet; the end timer is still re-armed, so a
        // stalled priming is cleared by resetState.
        if (std::abs(primeTotal_) < tStart) {
            scheduleEnd();
            return;
        }
        // Copied first because begin zeroes primeTotal_ and latchedDirection_.
        const qint32 primeTotal = primeTotal_;
        begin(primeX_, primeY_);
        latchedDirection_ = primeTotal >= 1 ? 1 : -1;
        // The first move jumps by the whole primed total and is clamped into 0..W-1.
        const qint32 x = clampX(startX_ + primeTotal);
        lastX_ = x;
        total_ = x - startX_;
        if (sink_) sink_(TouchAction::move, x, anchorY_);
        scheduleEnd();
        return;
    }

    // An event that arrives during a fling's eased release stops the remaining steps, and the
    // touch carries on.
    cancelRelease();
    cancelEnd();
    if (event.momentum) {
        scheduleEnd();
        return;
    }
    bool latchedNow = false;
    const bool hadDirection = latchedDirection_ != 0;
    // A step against the latched direction is not applied, so the finger never moves back.
    if (hadDirection && s != 0 && s != latchedDirection_) {
        scheduleEnd();
        return;
    }
    if (!hadDirection && std::abs(step) >= tDir) {
        latchedDirection_ = s;
        latchedNow = true;
    }
    const qint32 x = clampX(lastX_ + step);
    lastX_ = x;
    total_ = x - startX_;
    // Travel built up over several small steps can also latch the direction.
    if (!hadDirection && !latchedNow && std::abs(total_) >= tDir) latchedDirection_ = sign(total_);
    if (sink_) sink_(TouchAction::move, x, anchorY_);
    if (event.ended) finish();
    else scheduleEnd();
}

void HorizontalSwipe::begin(qint32 x, qint32 y) {
    cancelRelease();
    cancelEnd();
    primed_ = false;
    primeX_ = primeY_ = primeTotal_ = 0;
    active_ = true;
    startX_ = lastX_ = x;
    anchorY_ = y;
    total_ = 0;
    latchedDirection_ = 0;
    if (sink_) sink_(TouchAction::down, x, y);
}

void HorizontalSwipe::scheduleEnd() {
    cancelEnd();
    const quint64 generation = endGeneration_;
    // The callback acts only if the context still exists and no later scheduleEnd or cancelEnd has
    // bumped the generation.
    clock_.singleShot(endDelay, context_.data(), [this, generation, context = context_] {
        if (!context || generation != endGeneration_) return;
        if (active_) finish();
        else resetState();
    });
}

void HorizontalSwipe::finish() {
    if (!active_) return;
    cancelEnd();
    cancelRelease();
    const qint32 W = width_;
    // With no usable width, the state is reset without sending an up.
    if (W < 1) {
        resetState();
        return;
    }
    const auto plainRelease = [this] {
        if (sink_) sink_(TouchAction::up, lastX_, anchorY_);
        resetState();
    };
    // With W 1080, a total of 150 is below 194, so the finger lifts where it is.
    if (std::abs(total_) < flingThreshold(W)) {
        plainRelease();
        return;
    }
    // Example: lastX_ 500 moving right gives a target of 759, while lastX_ 900 gives 1159, which
    // is clamped to 1079.
    const qint32 direction = latchedDirection_ != 0 ? latchedDirection_ : sign(total_);
    qint32 target = lastX_ + direction * flingDistance(W);
    if (target > W - 1) target = W - 1;
    if (target < 0) {
        if (lastX_ == 0) {
            plainRelease();
            return;
        }
        target = 0;
    }
    if (target == lastX_) {
        plainRelease();
        return;
    }
    releasePending_ = true;
    const quint64 generation = releaseGeneration_;
    const qint32 start = lastX_;
    // Six timers fire at 8, 16 … 48 ms and share one generation, so a single cancelRelease voids
    // them all.
    for (int i = 1; i <= releaseSteps; ++i) {
        clock_.singleShot(releaseStepDelay * i, context_.data(), [this, i, start, target, W, generation, context = context_] {
            if (!context) return;
            releaseStep(i, start, target, W, generation);
        });
    }
}

void HorizontalSwipe::releaseStep(int step, qint32 start, qint32 target, qint32 width, quint64 generation) {
    if (generation != releaseGeneration_) return;
    const double t = static_cast<double>(step) / releaseSteps;
    // Ease-out cubic: at step 1, t = 1/6 and eased ≈ 0.421, so moving from 500 toward 759 lands at
    // 609; step 6 reaches the target exactly.
    const double eased = 1.0 - std::pow(1.0 - t, 3.0);
    const qint32 x = std::clamp(start + static_cast<qint32>(eased * (target - start)), 0, std::max(width - 1, 0));
    if (sink_) sink_(TouchAction::move, x, anchorY_);
    if (step == releaseSteps) {
        if (sink_) sink_(TouchAction::up, x, anchorY_);
        cancelRelease();
        resetState();
    }
}

// A cancelled timer still fires, but it finds a newer generation and returns.
void HorizontalSwipe::cancelEnd() { ++endGeneration_; }

void HorizontalSwipe::cancelRelease() {
    ++releaseGeneration_;
    releasePending_ = false;
}

void HorizontalSwipe::resetState() {
    primed_ = false;
    primeX_ = primeY_ = primeTotal_ = 0;
    active_ = false;
    startX_ = lastX_ = anchorY_ = total_ = 0;
    latchedDirection_ = 0;
}

} // namespace veltrane
