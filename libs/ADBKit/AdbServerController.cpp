/*
 * Manages the adb server through two paths. probe opens a socket to the server and asks
 * "host:version", while run launches the adb executable with "-P" and the port and returns its
 * merged output. The public operations only combine these two. ensureRunning probes, starts the
 * server and probes again. Failures become false or text rather than exceptions.
 */
#include "ADBKit/AdbServerController.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/ChildProcess.h"
#include "ADBKit/StrictUtf8.h"
#include "SharedModels/AdbServerAddress.h"

#include <QObject>

#include <memory>

namespace veltrane {

AdbServerController::AdbServerController(std::optional<QString> binary, std::int64_t port, Clock& clock)
    : binary_(std::move(binary)), port_(port), clock_(&clock) {}

AdbServerController AdbServerController::local(std::optional<QString> binary, Clock& clock) {
    return AdbServerController(std::move(binary), AdbServerAddress::current().port, clock);
}

// The operations copy the controller's fields into their own frames before
// they suspend, so a controller may go away while one of them runs.

QCoro::Task<bool> AdbServerController::isAlive(double timeout) const { return probe(port_, timeout, clock_); }

// run takes its parameters by value, so the binary, port and clock are copied into the call when
// it is made.
QCoro::Task<QString> AdbServerController::start() const {
    return run(binary_, port_, {QStringLiteral("start-server")}, startServerTimeout, clock_);
}

QCoro::Task<QString> AdbServerController::kill() const {
    return run(binary_, port_, {QStringLiteral("kill-server")}, killServerTimeout, clock_);
}

QCoro::Task<void> AdbServerController::reset() const {
    const auto binary = binary_;
    const auto port = port_;
    Clock* clock = clock_;
    // Braced lists inside a coroutine's co_await trip GCC 12; name them first.
    const QStringList killServer{QStringLiteral("kill-server")};
    const QStringList startServer{QStringLiteral("start-server")};
    // The kill output is discarded and start runs regardless, so reset also works when no server
    // was running.
    co_await run(binary, port, killServer, killServerTimeout, clock);
    co_await run(binary, port, startServer, startServerTimeout, clock);
}

QCoro::Task<bool> AdbServerController::ensureRunning() const {
    const auto binary = binary_;
    const auto port = port_;
    Clock* clock = clock_;
    const bool alive = co_await probe(port, 2.0, clock);
    if (alive) co_return true;
    const QStringList startServer{QStringLiteral("start-server")};
    // With no binary, this step runs nothing, so the second probe succeeds only if something else
    // brought the server up.
    co_await run(binary, port, startServer, startServerTimeout, clock);
    const bool aliveNow = co_await probe(port, 4.0, clock);
    co_return aliveNow;
}

QCoro::Task<bool> AdbServerController::probe(std::int64_t port, double timeout, Clock* clock) {
    auto connection = std::make_shared<ADBConnection>(AdbServerAddress::current().host, static_cast<int>(port));
    // The timer closes the connection, which ends whatever step of the probe
    // waits; a server that accepts and never answers cannot hold the caller.
    QObject guard;
    // The callback holds the connection weakly, so firing after the probe has released it does
    // nothing.
    clock->singleShot(ChildProcess::seconds(timeout), &guard,
                      [weak = std::weak_ptr<ADBConnection>(connection)] {
                          if (auto c = weak.lock()) c->close();
                      });
    bool alive = false;
    // Any failure to open, send or read, including the close forced by the timer, counts as not
    // alive. The version text itself is not checked.
    try {
        co_await connection->open();
        co_await connection->sendCommand(QStringLiteral("host:version"));
        co_await connection->readLengthPrefixedString();
        alive = true;
    } catch (...) {
        alive = false;
    }
    connection->close();
    co_return alive;
}

QCoro::Task<QString> AdbServerController::run(std::optional<QString> binary, std::int64_t port, QStringList arguments,
                                              double timeout, Clock* clock) {
    // Without a binary there is nothing to run, and the result is an empty string rather than an
    // error.
    if (!binary) co_return QString();
    ChildProcess::Options options;
    options.program = *binary;
    // The port option comes before the command: port 5037 with kill-server gives "-P 5037
    // kill-server".
    options.arguments = QStringList{QStringLiteral("-P"), QString::number(port)} + arguments;
    options.mergeChannels = true;
    options.timeout = ChildProcess::seconds(timeout);
    options.clock = clock;
    const auto outcome = co_await ChildProcess::run(std::move(options));
    // A launch failure comes back as text, which reset and ensureRunning ignore.
    if (!outcome.started) co_return QStringLiteral("failed to run adb: ") + outcome.launchError;
    co_return decodeStrictUtf8(outcome.standardOutput).value_or(QString());
}

} // namespace veltrane
