#pragma once

#include <QCoroTask>

#include <coroutine>
#include <memory>

namespace veltrane {

// A wait that its owner can cut short. wait() awaits a task (a sleep, for
// instance) and returns when the task ends or when cancel() is called,
// whichever comes first; a task that loses the race runs to its end on its
// own and changes nothing. After cancel(), every wait returns at once.
// Waiters resume from the event loop, never inside cancel() itself.
class CancellableWait {
public:
    CancellableWait();

    QCoro::Task<void> wait(QCoro::Task<void> task);
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace veltrane
