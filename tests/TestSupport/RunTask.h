#pragma once

#include "TestSupport/QtPrinters.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace veltrane::test {

namespace detail {

template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) outcome->loop->quit();
}

} // namespace detail

// Drives a coroutine to its end on a nested event loop and returns its result;
// an exception the coroutine threw is rethrown here. A coroutine that has not
// ended after `limit` fails the test instead of hanging it.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    auto runner = detail::capture<T>(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(limit, &loop, [&loop] { loop.exit(1); });
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done) throw std::runtime_error("coroutine did not finish in time");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

// Runs the event loop until `condition` holds or `limit` passes; returns
// whether it holds.
template <typename Condition>
bool processEventsUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!condition()) loop.exec();
    return condition();
}

// Runs the event loop until `condition` holds, for as long as `progress` (a
// count, say) keeps changing: returns whether it holds once `progress` has
// stood still for `limit`. For waits whose length is the machine's speed,
// such as pictures the emulated phone encodes in software on a busy machine:
// a stream that flows slowly passes, one that stops fails.
template <typename Condition, typename Progress>
bool processEventsWhileProgressing(Condition condition, Progress progress,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    for (auto seen = progress();;) {
        bool moved = false;
        processEventsUntil([&] { return condition() || (moved = progress() != seen); }, limit);
        if (condition()) return true;
        if (!moved) return false;
        seen = progress();
    }
}

} // namespace veltrane::test
