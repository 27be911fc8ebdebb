#pragma once

#include <QCoroTask>

namespace veltrane {

// Lets a started coroutine run on by itself: nothing waits for it and nothing
// cancels it; its frame frees itself when the coroutine ends.
inline void detach(QCoro::Task<void> task) { (void)task; }

} // namespace veltrane
