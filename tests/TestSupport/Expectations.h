#pragma once

#include "SharedModels/SarnoltError.h"
#include "TestSupport/Caught.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrane::test {

// The SarnoltError that `action` throws; a test failure when it throws none.
inline SarnoltError caughtSarnoltError(const std::function<void()>& action) {
    return caught<SarnoltError>(action).value_or(SarnoltError::unimplemented(QString()));
}

// The SarnoltError that a coroutine, driven to its end, fails with.
template <typename T>
SarnoltError sarnoltErrorOf(QCoro::Task<T> task) {
    return caughtSarnoltError([&] { runTask(std::move(task)); });
}

// Every byte the scripts waited for came as expected.
inline void expectScriptsMet(const FakeAdbServer& server) {
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
}

} // namespace veltrane::test
