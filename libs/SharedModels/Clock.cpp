/*
 * Two clocks share one interface: SystemClock hands each delay to a precise Qt timer, while
 * ManualClock keeps its own list of timers and fires them from advance() or from queued
 * auto-advance steps; sleep() works with either by resuming the coroutine from a single shot.
 */
#include "SharedModels/Clock.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace veltrane {

namespace {

struct SleepAwaiter {
    Clock* clock;
    Clock::Duration delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // No context is passed, so the clock does not drop this resume.
        clock->singleShot(delay, nullptr, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> Clock::sleep(Duration delay) { co_await SleepAwaiter{this, delay}; }

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Clock::TimePoint SystemClock::now() const { return std::chrono::system_clock::now(); }

void SystemClock::singleShot(Duration delay, QObject* context, std::function<void()> callback) {
    // A negative delay is clamped to zero and fires as soon as the loop gets to it.
    const auto ms = std::max<Duration::rep>(0, delay.count());
    if (context)
        QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, context, std::move(callback));
    else
        QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, std::move(callback));
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

void ManualClock::singleShot(Duration delay, QObject* context, std::function<void()> callback) {
    requested_.push_back(delay);
    // order breaks ties between equal deadlines, so timers set for the same moment fire in the
    // order they were asked for; hasContext tells a timer given no context from one whose context
    // was destroyed, since both leave the QPointer null.
    timers_.push_back(Timer{now_ + std::max(delay, Duration(0)), nextOrder_++, context != nullptr, context,
                            std::move(callback)});
    if (autoAdvance_) {
        QTimer::singleShot(0, &anchor_, [this] { fireNext(TimePoint::max()); });
    }
}

void ManualClock::setAutoAdvance(bool on) {
    if (on && !autoAdvance_) {
        // Timers already waiting get their steps too, or they would never fire.
        for (std::size_t i = 0; i < timers_.size(); ++i)
            QTimer::singleShot(0, &anchor_, [this] { fireNext(TimePoint::max()); });
    }
    autoAdvance_ = on;
}

bool ManualClock::fireNext(TimePoint limit) {
    if (timers_.empty()) return false;
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
    });
    if (it->deadline > limit) return false;
    // The timer is taken out of the list before its callback runs, because the callback may
    // schedule timers and reallocate timers_.
    Timer timer = std::move(*it);
    timers_.erase(it);
    now_ = std::max(now_, timer.deadline);
    if (!timer.hasContext || timer.context) timer.callback();
    return true;
}

void ManualClock::advance(Duration by) {
    const TimePoint target = now_ + by;
    while (fireNext(target)) {
    }
    now_ = std::max(now_, target);
}

} // namespace veltrane
