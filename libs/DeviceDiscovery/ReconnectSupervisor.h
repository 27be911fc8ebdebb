#pragma once

#include "SharedModels/Backoff.h"
#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace veltrane {

// Keeps trying to reach Wi-Fi phones that dropped off: at most one run per
// target address, which connects, waits by a table of delays, checks whether
// the phone came back by another road, and reports each step. Connecting,
// the online test, sleeping and reporting are handed in, so the supervisor
// knows nothing of phones or windows. Lives on the main thread.
class ReconnectSupervisor : public QObject {
    Q_OBJECT
public:
    struct Target {
        QString host;
        std::int64_t port = 0;

        // "host:port": also the phone's adb serial once connected.
        QString address() const { return host + QLatin1Char(':') + QString::number(port); }
        bool operator==(const Target&) const = default;
    };

    struct Status {
        enum class Kind { retrying, connected, gaveUp };
        Kind kind = Kind::connected;
        int attempt = 0; // retrying only

        static Status retrying(int attempt) { return {Kind::retrying, attempt}; }
        static Status connected() { return {Kind::connected, 0}; }
        static Status gaveUp() { return {Kind::gaveUp, 0}; }
        bool operator==(const Status&) const = default;
    };

    // Returning normally is success; throwing is a failed attempt.
    using ConnectFunction = std::function<QCoro::Task<void>(Target)>;
    using IsConnectedFunction = std::function<QCoro::Task<bool>(Target)>;
    using SleepFunction = std::function<QCoro::Task<void>(double seconds)>;
    using UpdateFunction = std::function<void(Target, Status)>;

    // Sleeps on the clock; a run that is cancelled does not wait for it.
    static SleepFunction clockSleep(Clock& clock);

    ReconnectSupervisor(Backoff backoff, int maxAttempts, ConnectFunction connect, IsConnectedFunction isConnected,
                        SleepFunction sleep, UpdateFunction onUpdate, QObject* parent = nullptr);
    ReconnectSupervisor(Backoff backoff, int maxAttempts, ConnectFunction connect, IsConnectedFunction isConnected,
                        UpdateFunction onUpdate, QObject* parent = nullptr);
    ~ReconnectSupervisor() override;

    // Starts a run for each target that has none; a running one goes on as it is.
    void trigger(const QList<Target>& targets);
    // Stops every run without a report.
    void cancelAll();
    int activeCount() const { return static_cast<int>(runs_.size()); }

private:
    struct Run;
    struct Shared;

    static QCoro::Task<void> run(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run, Target target);

    std::shared_ptr<Shared> shared_;
    QHash<Target, std::shared_ptr<Run>> runs_;
};

size_t qHash(const ReconnectSupervisor::Target& target, size_t seed = 0) noexcept;

} // namespace veltrane
