#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace veltrane::test {

// An object that lives until the process ends, on purpose: a task that its
// test stopped may still use it afterwards (a clock whose timers a stopped
// loop still waits on). It stays reachable from here, so leak checking does
// not report it, nor what waits on it, as lost.
template <typename T, typename... Args>
T& keptAlive(Args&&... args) {
    static auto* kept = new std::vector<std::unique_ptr<T>>; // never destroyed
    kept->push_back(std::make_unique<T>(std::forward<Args>(args)...));
    return *kept->back();
}

} // namespace veltrane::test
