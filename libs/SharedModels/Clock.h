#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <vector>

namespace veltrane {

// Every delay, time-out and "now" goes through a Clock so that tests can drive
// time by hand instead of sleeping.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Calls `callback` once on the main loop after `delay`. With a context,
    // the call is dropped when the context is destroyed first.
    virtual void singleShot(Duration delay, QObject* context, std::function<void()> callback) = 0;

    // Resumes the awaiting coroutine after `delay`.
    QCoro::Task<void> sleep(Duration delay);

    // The wall clock and Qt's timers.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    void singleShot(Duration delay, QObject* context, std::function<void()> callback) override;
};

// A clock that moves only when told to. Timers fire in deadline order during
// advance(); with auto-advance on, each timer fires on the next turn of the
// event loop and moves the clock to its deadline, so code that sleeps runs at
// full speed while now() still tells how long it waited.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'000'000'000)));

    TimePoint now() const override { return now_; }
    void singleShot(Duration delay, QObject* context, std::function<void()> callback) override;

    // Moves the clock forward by `by`, firing every timer that falls due on
    // the way (also those that the fired callbacks schedule).
    void advance(Duration by);
    void setAutoAdvance(bool on);

    // Timers scheduled and not yet fired.
    std::size_t pendingTimers() const { return timers_.size(); }
    // Every delay ever asked for, in order.
    const std::vector<Duration>& requestedDelays() const { return requested_; }

private:
    struct Timer {
        TimePoint deadline;
        std::uint64_t order;
        bool hasContext;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    // Fires the earliest timer if it is due at or before `limit`.
    bool fireNext(TimePoint limit);

    TimePoint now_;
    std::vector<Timer> timers_;
    std::vector<Duration> requested_;
    std::uint64_t nextOrder_ = 0;
    bool autoAdvance_ = false;
    QObject anchor_; // drops queued auto-advance steps when the clock goes
};

} // namespace veltrane
