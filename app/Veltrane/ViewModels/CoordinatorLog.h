#pragma once

#include <QCoroTask>
#include <QString>

namespace veltrane::coordinator {

// Values the coordinator's log lines keep private (serials, errors) are
// written as this placeholder, never in clear.
inline QString hidden(const QString&) { return QStringLiteral("<private>"); }

// Lets a started coroutine run on by itself; nothing waits for it and
// nothing cancels it.
inline void detach(QCoro::Task<void> task) { (void)task; }

} // namespace veltrane::coordinator
