/*
 * Runs one external program as an awaitable coroutine and collects its exit status and output. run
 * sets up a QProcess inside a shared RunState and connects its signals so they append output, call
 * the optional answerer and mark completion. It then suspends on Finished until finish resumes it
 * from the event loop. The child leads its own process group, so a time-out can send SIGTERM and,
 * after killGrace, SIGKILL to it and all its descendants. A program that cannot start yields an
 * Outcome with started false and the error text, not an exception.
 */
#include "ADBKit/ChildProcess.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace veltrane {

namespace {

struct RunState {
    QProcess process;
    QByteArray standardOutput;
    QByteArray standardError;
    bool done = false;
    bool failedToStart = false;
    bool timedOut = false;
    // One answerer for both streams, so what it remembers holds across them.
    std::function<void(QProcess&, const QByteArray&, const QByteArray&)> onOutput;
    std::coroutine_handle<> waiter;

    // Resumed from the event loop, never from inside QProcess's own signal,
    // so the waiter may drop the process when it resumes.
    void finish() {
        // Both finished and errorOccurred may arrive. The done flag lets only the first one resume
        // the waiter.
        if (done) return;
        done = true;
        if (auto handle = std::exchange(waiter, {})) QTimer::singleShot(0, [handle] { handle.resume(); });
    }
};

struct Finished {
    RunState* state;
    // A run that is already done, such as one whose start failed at once, does not suspend at all.
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

void signalGroup(qint64 pid, int signal) {
    // A negative pid addresses the whole process group. A pid of 0, from a process that never got
    // one, sends nothing.
    if (pid > 0) ::kill(static_cast<pid_t>(-pid), signal);
}

} // namespace

ChildProcess::LaunchError::LaunchError(QString description)
    : description_(std::move(description)), what_(description_.toStdString()) {}

Clock::Duration ChildProcess::seconds(double value) {
    // Negative values clamp to zero, and 2.5 becomes two and a half seconds in Clock's units.
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value < 0 ? 0 : value));
}

QCoro::Task<ChildProcess::Outcome> ChildProcess::run(Options options) {
    Clock& clock = options.clock ? *options.clock : Clock::system();
    auto state = std::make_shared<RunState>();
    QProcess& process = state->process;
    RunState* s = state.get();

    process.setProgram(options.program);
    process.setArguments(options.arguments);
    if (options.mergeChannels) process.setProcessChannelMode(QProcess::MergedChannels);
    // Without an answerer, the child reads end of input at once instead of waiting on a pipe
    // nobody writes.
    if (!options.onOutput) process.setStandardInputFile(QProcess::nullDevice());
    const std::optional<qint64> maxFileSize = options.maxFileSize;
    // This runs in the child before exec. It starts a new group whose id is the child's pid and
    // optionally caps the size of any file the child writes.
    process.setChildProcessModifier([maxFileSize] {
        ::setpgid(0, 0);
        if (maxFileSize) {
            const rlimit limit{static_cast<rlim_t>(*maxFileSize), static_cast<rlim_t>(*maxFileSize)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
    });

    state->onOutput = std::move(options.onOutput);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [s] {
        s->standardOutput.append(s->process.readAllStandardOutput());
        if (s->onOutput) s->onOutput(s->process, s->standardOutput, s->standardError);
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [s] {
        s->standardError.append(s->process.readAllStandardError());
        if (s->onOutput) s->onOutput(s->process, s->standardOutput, s->standardError);
    });
    QObject::connect(&process, &QProcess::finished, &process, [s] { s->finish(); });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [s](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        s->failedToStart = true;
        s->finish();
    });

    process.start();

    if (options.timeout && !state->done) {
        clock.singleShot(*options.timeout, &process, [s, &clock] {
            if (s->done) return;
            s->timedOut = true;
            const qint64 pid = s->process.processId();
            signalGroup(pid, SIGTERM);
            // Not tied to the run: a descendant that ignores SIGTERM still
            // goes after the grace, even once the direct child has ended.
            clock.singleShot(killGrace, nullptr, [pid] { signalGroup(pid, SIGKILL); });
        });
    }

    co_await Finished{s};

    Outcome outcome;
    if (state->failedToStart) {
        outcome.launchError = process.errorString();
        co_return outcome;
    }
    outcome.started = true;
    outcome.timedOut = state->timedOut;
    // Whatever is still in the pipes once the child has gone.
    state->standardOutput.append(process.readAllStandardOutput());
    if (process.processChannelMode() != QProcess::MergedChannels)
        state->standardError.append(process.readAllStandardError());
    outcome.status = process.exitCode();
    outcome.standardOutput = std::move(state->standardOutput);
    outcome.standardError = std::move(state->standardError);
    co_return outcome;
}

} // namespace veltrane
