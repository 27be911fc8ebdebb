/*
 * Turns a ChildProcess run into AdbProcess's result. The first overload resolves the adb binary
 * and uses the default clock; the second runs any binary.
 */
#include "Veltrane/Core/Common/AdbProcess.h"

#include "ADBKit/ChildProcess.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

namespace veltrane {

QCoro::Task<AdbProcess::Result> AdbProcess::run(QStringList args, double timeout) {
    return run(ResourceLocator::adbBinaryURL(), std::move(args), timeout);
}

QCoro::Task<AdbProcess::Result> AdbProcess::run(QString binary, QStringList args, double timeout, Clock& clock) {
    ChildProcess::Options options;
    options.program = std::move(binary);
    options.arguments = std::move(args);
    options.timeout = ChildProcess::seconds(timeout);
    options.clock = &clock;
    const auto outcome = co_await ChildProcess::run(std::move(options));
    Result result;
    // A child that never started keeps status -1, and the launch error stands in for its stderr.
    if (!outcome.started) {
        result.stderr = outcome.launchError;
        co_return result;
    }
    result.status = outcome.status;
    result.stdout = QString::fromUtf8(outcome.standardOutput).trimmed();
    result.stderr = QString::fromUtf8(outcome.standardError).trimmed();
    result.timedOut = outcome.timedOut;
    co_return result;
}

} // namespace veltrane
