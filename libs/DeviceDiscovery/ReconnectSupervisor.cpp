/*
 * Reconnects network targets with one coroutine per target. Each run tries the connect function up
 * to a fixed number of times, sleeps with backoff between tries, and reports connected, retrying
 * or gaveUp through the update function. trigger() starts a run for each target not already in
 * runs_, while cancelAll() and the destructor cancel every run's wait and empty the map. Runs hold
 * the settings by shared_ptr and reach the supervisor only through its QPointer, so a run that
 * outlives it stops reporting and leaves the map alone.
 */
#include "DeviceDiscovery/ReconnectSupervisor.h"

#include "DeviceDiscovery/CancellableWait.h"

#include <QHashFunctions>
#include <QPointer>

namespace veltrane {

// What the runs share with their supervisor; they outlive it harmlessly.
struct ReconnectSupervisor::Shared {
    Backoff backoff;
    int maxAttempts;
    ConnectFunction connect;
    IsConnectedFunction isConnected;
    SleepFunction sleep;
    UpdateFunction onUpdate;
    // Null once the supervisor is destroyed; every report and every map removal checks it first.
    QPointer<ReconnectSupervisor> owner;
};

struct ReconnectSupervisor::Run {
    // Cancelling wakes the run from its backoff sleep and makes it stop before its next attempt.
    CancellableWait wait;
};

size_t qHash(const ReconnectSupervisor::Target& target, size_t seed) noexcept {
    // Lets Target key runs_, so the same host and port always land in the same slot.
    return qHashMulti(seed, target.host, target.port);
}

ReconnectSupervisor::SleepFunction ReconnectSupervisor::clockSleep(Clock& clock) {
    // The clock is held by reference and must outlive every sleep; 1.5 seconds becomes 1500 ticks
    // of Clock::Duration.
    return [&clock](double seconds) {
        return clock.sleep(Clock::Duration(static_cast<Clock::Duration::rep>(seconds * 1000.0)));
    };
}

ReconnectSupervisor::ReconnectSupervisor(Backoff backoff, int maxAttempts, ConnectFunction connect,
                                         IsConnectedFunction isConnected, SleepFunction sleep, UpdateFunction onUpdate,
                                         QObject* parent)
    : QObject(parent),
      shared_(std::make_shared<Shared>(Shared{std::move(backoff), std::max(0, maxAttempts), std::move(connect),
                                              std::move(isConnected), std::move(sleep), std::move(onUpdate), this})) {}

ReconnectSupervisor::ReconnectSupervisor(Backoff backoff, int maxAttempts, ConnectFunction connect,
                                         IsConnectedFunction isConnected, UpdateFunction onUpdate, QObject* parent)
    : ReconnectSupervisor(std::move(backoff), maxAttempts, std::move(connect), std::move(isConnected),
                          clockSleep(Clock::system()), std::move(onUpdate), parent) {}

ReconnectSupervisor::~ReconnectSupervisor() { cancelAll(); }

void ReconnectSupervisor::trigger(const QList<Target>& targets) {
    for (const Target& target : targets) {
        if (runs_.contains(target)) continue;
        auto entry = std::make_shared<Run>();
        // Listed before the run starts, so a run that ends at its first step finds its own entry
        // to remove.
        runs_.insert(target, entry);
        run(shared_, entry, target);
    }
}

void ReconnectSupervisor::cancelAll() {
    for (const auto& entry : std::as_const(runs_)) entry->wait.cancel();
    // Cancelled runs still finish, but they find their entry gone and remove nothing.
    runs_.clear();
}

QCoro::Task<void> ReconnectSupervisor::run(std::shared_ptr<Shared> shared, std::shared_ptr<Run> entry, Target target) {
    // Every way out drops the target's entry, but only while it is this run's:
    // a run cancelled and triggered anew must not unlist its successor.
    auto finish = [&shared, &entry, &target] {
        if (shared->owner) {
            auto& runs = shared->owner->runs_;
            auto it = runs.find(target);
            if (it != runs.end() && it.value() == entry) runs.erase(it);
        }
    };
    const auto report = [&shared, &target](Status status) {
        if (shared->owner) shared->onUpdate(target, status);
    };

    const bool online = co_await shared->isConnected(target);
    if (online) {
        report(Status::connected());
        finish();
        co_return;
    }
    for (int i = 0; i < shared->maxAttempts; ++i) {
        if (entry->wait.isCancelled() || !shared->owner) {
            finish();
            co_return;
        }
        bool connected = true;
        try {
            co_await shared->connect(target);
        } catch (...) {
            connected = false; // the connect logs its own reason
        }
        if (connected) {
            report(Status::connected());
            finish();
            co_return;
        }
        // There is no retrying report or sleep after the last try: with three attempts the reports
        // are retrying(1), retrying(2) and then gaveUp.
        if (i + 1 == shared->maxAttempts) break;
        report(Status::retrying(i + 1));
        // Try i waits backoff.delay(i) before try i+1 begins.
        QCoro::Task<void> sleep = shared->sleep(shared->backoff.delay(i));
        co_await entry->wait.wait(std::move(sleep));
        // The phone may have come back by another road meanwhile.
        const bool back = co_await shared->isConnected(target);
        if (back) {
            report(Status::connected());
            finish();
            co_return;
        }
    }
    // A cancelled run ends without a gaveUp report.
    if (!entry->wait.isCancelled()) report(Status::gaveUp());
    finish();
}

} // namespace veltrane
