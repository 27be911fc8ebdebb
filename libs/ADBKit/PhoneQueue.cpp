#include "ADBKit/PhoneQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrane {

PhoneQueue::Turn::Turn(std::shared_ptr<PhoneQueue> queue, QString serial)
    : queue_(std::move(queue)), serial_(std::move(serial)) {}

PhoneQueue::Turn::Turn(Turn&& other) noexcept : queue_(std::move(other.queue_)), serial_(std::move(other.serial_)) {}

PhoneQueue::Turn::~Turn() { release(); }

void PhoneQueue::Turn::release() {
    const std::shared_ptr<PhoneQueue> queue = std::move(queue_);
    if (queue) queue->pass(serial_);
}

int PhoneQueue::waiting(const QString& serial) const {
    const auto line = lines_.constFind(serial);
    return line == lines_.cend() ? 0 : int(line->waiting.size());
}

void PhoneQueue::pass(const QString& serial) {
    const auto line = lines_.find(serial);
    if (line == lines_.end()) return;
    if (line->waiting.empty()) {
        lines_.erase(line);
        return;
    }
    // The phone stays busy: the turn goes to the first in line, which goes
    // on from the event loop, not from inside whatever ended this turn.
    const std::shared_ptr<Waiter> next = line->waiting.front();
    line->waiting.pop_front();
    next->granted = true;
    // Without an event loop the program is ending: nothing goes on.
    QCoreApplication* const application = QCoreApplication::instance();
    if (next->handle && application)
        QMetaObject::invokeMethod(application, [next] { next->handle.resume(); }, Qt::QueuedConnection);
}

struct PhoneQueue::Wait {
    std::shared_ptr<Waiter> waiter;
    bool await_ready() const noexcept { return waiter->granted; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

QCoro::Task<PhoneQueue::Turn> PhoneQueue::take(std::shared_ptr<PhoneQueue> queue, QString serial) {
    // Runs at once up to the first suspension (tasks start eagerly), so the
    // place in line is taken at the call.
    if (!queue->lines_.contains(serial)) {
        queue->lines_.insert(serial, Line{});
        co_return Turn(queue, serial);
    }
    auto waiter = std::make_shared<Waiter>();
    queue->lines_[serial].waiting.push_back(waiter);
    co_await Wait{waiter};
    co_return Turn(queue, serial);
}

} // namespace veltrane
