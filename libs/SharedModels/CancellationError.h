#pragma once

#include <exception>

namespace veltrane {

// An operation that was called off before it finished (a start overtaken by
// a stop): it changed nothing and has nothing to report.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace veltrane
