#pragma once

#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace veltrane {

// The shared runner of the adb executable (or any executable) for commands
// with modest output: one awaited call starts the child, guards it with a
// time-out and returns its status and both texts. Never throws.
struct AdbProcess {
    struct Result {
        // The exit status, the signal number for a child ended by a signal,
        // or -1 when the child could not be started.
        int status = -1;
        // Decoded as UTF-8 (invalid bytes replaced) and trimmed.
        QString stdout;
        // Likewise; the launch failure's description when the child did not start.
        QString stderr;
        // The child was still running at the time-out and its process group was
        // ended: its status then tells the signal, not an exit of its own.
        bool timedOut = false;
    };

    // Runs the adb executable that ResourceLocator names at the moment of the call.
    static QCoro::Task<Result> run(QStringList args, double timeout);
    static QCoro::Task<Result> run(QString binary, QStringList args, double timeout, Clock& clock = Clock::system());
};

} // namespace veltrane
