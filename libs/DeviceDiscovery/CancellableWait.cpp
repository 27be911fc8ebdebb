#include "DeviceDiscovery/CancellableWait.h"

#include <QTimer>

#include <vector>

namespace veltrane {

// One race between a task and cancel(): whichever ends first resumes the
// waiter; the other finds it resumed and leaves it alone.
struct Race {
    std::coroutine_handle<> waiter;
    bool over = false;

    void finish() {
        if (over) return;
        over = true;
        if (waiter) {
            auto handle = waiter;
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }
};

struct CancellableWait::State {
    bool cancelled = false;
    std::vector<std::weak_ptr<Race>> races;
};

namespace {

QCoro::Task<void> runThenFinish(QCoro::Task<void> task, std::shared_ptr<Race> race) {
    try {
        co_await std::move(task);
    } catch (...) {
        // The waiter only needs to know that the task is over.
    }
    race->finish();
}

// Holds a plain pointer: GCC 12 may destroy an awaiter temporary twice, so
// it must own nothing. The waiting frame keeps the race alive.
struct RaceAwaiter {
    Race* race;
    bool await_ready() const noexcept { return race->over; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace

CancellableWait::CancellableWait() : state_(std::make_shared<State>()) {}

QCoro::Task<void> CancellableWait::wait(QCoro::Task<void> task) {
    auto state = state_;
    auto race = std::make_shared<Race>();
    if (state->cancelled) race->over = true;
    state->races.push_back(race);
    runThenFinish(std::move(task), race);
    co_await RaceAwaiter{race.get()};
    std::erase_if(state->races, [](const std::weak_ptr<Race>& r) { return r.expired(); });
}

void CancellableWait::cancel() {
    state_->cancelled = true;
    const auto races = state_->races;
    for (const auto& weak : races)
        if (auto race = weak.lock()) race->finish();
}

bool CancellableWait::isCancelled() const { return state_->cancelled; }

} // namespace veltrane
