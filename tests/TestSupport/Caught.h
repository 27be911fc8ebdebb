#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace veltrane::test {

// The error of type Error that `action` throws; a test failure and nothing
// when it throws none.
template <typename Error>
std::optional<Error> caught(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error of the expected type thrown";
    return std::nullopt;
}

} // namespace veltrane::test
