#pragma once

#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrane {

// Checks, starts, stops and restarts the adb server on 127.0.0.1:port. The
// probe speaks the host protocol; start and stop run the adb executable with
// "-P" and the port. An immutable value; nothing here throws.
class AdbServerController {
public:
    // A hung adb must not hold recovery for ever.
    static constexpr double startServerTimeout = 10.0;
    static constexpr double killServerTimeout = 5.0;

    AdbServerController(std::optional<QString> binary, std::int64_t port, Clock& clock = Clock::system());
    // The controller of the server this program uses (AdbServerAddress::current()).
    static AdbServerController local(std::optional<QString> binary, Clock& clock = Clock::system());

    const std::optional<QString>& binary() const { return binary_; }
    std::int64_t port() const { return port_; }

    // True when the server answered "host:version" within the time-out.
    QCoro::Task<bool> isAlive(double timeout) const;
    // What adb printed (both streams in one text).
    QCoro::Task<QString> start() const;
    QCoro::Task<QString> kill() const;
    // kill-server, then start-server.
    QCoro::Task<void> reset() const;
    // Probe (2 s); when nothing answers, start-server and probe again (4 s).
    QCoro::Task<bool> ensureRunning() const;

private:
    static QCoro::Task<bool> probe(std::int64_t port, double timeout, Clock* clock);
    static QCoro::Task<QString> run(std::optional<QString> binary, std::int64_t port, QStringList arguments,
                                    double timeout, Clock* clock);

    std::optional<QString> binary_;
    std::int64_t port_;
    Clock* clock_;
};

} // namespace veltrane
