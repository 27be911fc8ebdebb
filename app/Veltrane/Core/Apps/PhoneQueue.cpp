#include "Veltrane/Core/Apps/PhoneQueue.h"

#include <QCoroSignal>

namespace veltrane {

PhoneQueue::Turn::Turn(std::shared_ptr<PhoneQueue> queue, QString serial)
    : queue_(std::move(queue)), serial_(std::move(serial)) {}

PhoneQueue::Turn::Turn(Turn&& other) noexcept : queue_(std::move(other.queue_)), serial_(std::move(other.serial_)) {}

PhoneQueue::Turn::~Turn() { release(); }

void PhoneQueue::Turn::release() {
    const std::shared_ptr<PhoneQueue> queue = std::move(queue_);
    if (!queue) return;
    queue->busy_.remove(serial_);
    // The waiters go on from the event loop, not from inside whatever ends
    // this turn.
    PhoneQueue* target = queue.get();
    QMetaObject::invokeMethod(
        target, [target, serial = serial_] { emit target->released(serial); }, Qt::QueuedConnection);
}

QCoro::Task<PhoneQueue::Turn> PhoneQueue::take(std::shared_ptr<PhoneQueue> queue, QString serial) {
    // Every waiter wakes at each release, in the order they began to wait;
    // the first one back takes the turn and the others go on waiting.
    while (queue->busy_.contains(serial)) co_await qCoro(queue.get(), &PhoneQueue::released);
    queue->busy_.insert(serial);
    co_return Turn(queue, serial);
}

} // namespace veltrane
