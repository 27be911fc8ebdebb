#pragma once

#include "TestSupport/RunTask.h"

#include "Veltrane/Core/Coordinator/PhoneWindows.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

namespace veltrane::test {

// Ends the mirror starts and relaunches that a test left running in the
// coordinator (it went wrong before it saw them through), before the
// coordinator they run in goes. The phone's window is closed, as when the
// phone leaves: its session stops, which ends a wait for the phone's sockets,
// and the start or relaunch ends at its next step. A start still before its
// window waits on the phone, which is still there, and has its window closed
// as soon as it is made.
inline void endMirrorWork(SessionCoordinator& coordinator) {
    const auto busy = [&coordinator] { return coordinator.launchingSerials() + coordinator.relaunchingSerials(); };
    const bool ended = processEventsUntil(
        [&] {
            const QSet<QString> serials = busy();
            for (const QString& serial : serials) coordinator.phoneWindows().closeMirror(serial);
            return serials.isEmpty();
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(ended) << "a mirror start or relaunch did not end: "
                       << QStringList(busy().values()).join(QLatin1Char(' ')).toStdString();
}

} // namespace veltrane::test
