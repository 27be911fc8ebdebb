#pragma once

#include "SharedModels/Clock.h"

#include <QTimer>

#include <chrono>

namespace veltrane::test {

// Moves a hand-driven clock on in 50 ms steps from the event loop while one
// of its timers is pending: the window's pauses pass on it, while the adb
// client keeps real time for its connections.
class ClockDriver {
public:
    explicit ClockDriver(ManualClock& clock) {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [&clock] {
            if (clock.pendingTimers() > 0) clock.advance(std::chrono::milliseconds(50));
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

} // namespace veltrane::test
