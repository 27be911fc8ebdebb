#pragma once

#include "SharedModels/SarnoltError.h"
#include "Support/RunTask.h"

#include <gtest/gtest.h>

namespace veltrane::test {

// Drives the coroutine to its end and returns the SarnoltError it failed
// with; one that succeeds or throws something else fails the test.
template <typename T>
SarnoltError sarnoltErrorOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const SarnoltError& error) {
        return error;
    }
    ADD_FAILURE() << "no SarnoltError thrown";
    return SarnoltError::unimplemented(QStringLiteral("no error"));
}

} // namespace veltrane::test
