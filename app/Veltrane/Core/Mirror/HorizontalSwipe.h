#pragma once

#include "ScrcpyClient/ControlMessage.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace veltrane {

class Clock;

// Horizontal trackpad scrolling as a one-finger swipe along the phone's x
// axis at a fixed y: primed until it has moved far enough, then a touch that
// follows the scrolling, latched to its first direction, and released 25 ms
// after the last event, with an eased fling when it went far. Timers run on
// the clock; `context` going away cancels them.
class HorizontalSwipe {
public:
    using TouchSink = std::function<void(TouchAction action, qint32 x, qint32 y)>;

    struct Event {
        double deltaX = 0;   // scrolling delta, in view points
        bool momentum = false;
        bool ended = false;  // the gesture ended or was cancelled
        qint32 x = 0;        // device point of the event
        qint32 y = 0;
        double deviceWidth = 0;
        double viewWidth = 0;
    };

    HorizontalSwipe(Clock& clock, QObject* context, TouchSink sink);

    void handle(const Event& event);

    bool isPrimed() const { return primed_; }
    bool isActive() const { return active_; }
    qint32 lastX() const { return lastX_; }
    qint32 total() const { return total_; }
    qint32 latchedDirection() const { return latchedDirection_; }
    bool hasPendingRelease() const { return releasePending_; }

    // The thresholds for a phone `width` pixels wide.
    static qint32 startThreshold(qint32 width);
    static qint32 directionThreshold(qint32 width);
    static qint32 flingThreshold(qint32 width);
    static qint32 flingDistance(qint32 width);

private:
    void begin(qint32 x, qint32 y);
    void scheduleEnd();
    void finish();
    void cancelEnd();
    void cancelRelease();
    void resetState();
    void releaseStep(int step, qint32 start, qint32 target, qint32 width, quint64 generation);

    Clock& clock_;
    QPointer<QObject> context_;
    TouchSink sink_;
    qint32 width_ = 0; // device width of the last event

    bool primed_ = false;
    qint32 primeX_ = 0;
    qint32 primeY_ = 0;
    qint32 primeTotal_ = 0;
    bool active_ = false;
    qint32 startX_ = 0;
    qint32 lastX_ = 0;
    qint32 anchorY_ = 0;
    qint32 total_ = 0;
    qint32 latchedDirection_ = 0;

    // Bumped to cancel what was scheduled before.
    quint64 endGeneration_ = 0;
    quint64 releaseGeneration_ = 0;
    bool releasePending_ = false;
};

} // namespace veltrane
