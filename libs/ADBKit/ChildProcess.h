#pragma once

#include "SharedModels/Clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

class QProcess;

namespace veltrane {

// Runs one child process on the event loop and collects what it printed.
// Both output streams are read while the child runs, so a child that prints
// more than a pipe holds never stalls. The child leads a process group of its
// own: a time-out ends the whole group (SIGTERM, then SIGKILL after a short
// grace), so a descendant that keeps a pipe or ignores SIGTERM cannot hold the
// caller or outlive the run.
class ChildProcess {
public:
    // Thrown by callers that treat a failed launch as an error.
    class LaunchError : public std::exception {
    public:
        explicit LaunchError(QString description);
        const QString& description() const { return description_; }
        const char* what() const noexcept override { return what_.c_str(); }

    private:
        QString description_;
        std::string what_;
    };

    struct Options {
        QString program;
        QStringList arguments;
        // No time-out when absent.
        std::optional<Clock::Duration> timeout;
        // Standard error joins standard output in one stream.
        bool mergeChannels = false;
        // Bounds every file the child writes (bytes); none when absent.
        std::optional<qint64> maxFileSize;
        // Called as output arrives, with everything read so far; may write to
        // the child's standard input. Without it the child's input is empty.
        std::function<void(QProcess& process, const QByteArray& standardOutput, const QByteArray& standardError)>
            onOutput;
        Clock* clock = nullptr; // the system clock when null
    };

    struct Outcome {
        bool started = false;
        // The platform's description of the failure when the child did not start.
        QString launchError;
        // Exit code, or the signal number for a child ended by a signal.
        int status = -1;
        bool timedOut = false;
        QByteArray standardOutput;
        QByteArray standardError;
    };

    // How long a group asked to terminate at its time-out gets before SIGKILL.
    static constexpr Clock::Duration killGrace = std::chrono::seconds(2);

    // Never throws; a launch failure shows in the outcome.
    static QCoro::Task<Outcome> run(Options options);

    // Time-outs given in seconds, as callers state them.
    static Clock::Duration seconds(double value);
};

} // namespace veltrane
