#include "DeviceDiscovery/DeviceMonitor.h"

#include "ADBKit/ADBConnection.h"
#include "DeviceDiscovery/CancellableWait.h"
#include "SharedModels/AttachTrace.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <exception>

namespace veltrane {

// Everything the tracking task needs, copied when it starts, so that the task
// touches the monitor only to publish, and only after checking it still exists.
struct DeviceMonitor::Track {
    CancellableWait wait;
    std::shared_ptr<ADBConnection> connection;
    ADBClient adb;
    AdbServerController controller;
    Backoff backoff;
    Clock* clock;
    bool resetFirst;
};

// One attached tracking connection. What runs beside it (the re-reading of
// the list for phones over TCP) ends with it.
struct DeviceMonitor::Attempt {
    CancellableWait wait;
    bool rechecking = false;
};

namespace {

constexpr int failuresBeforeGivingUp = 4;

// The error as the status line and the support report quote it.
QString textOf(const std::exception_ptr& error) { return errorDescription(error, SarnoltWording::textualForm); }

Clock::Duration milliseconds(double seconds) { return Clock::Duration(static_cast<Clock::Duration::rep>(seconds * 1000.0)); }

} // namespace

DeviceMonitor::DeviceMonitor(ADBClient adb, std::optional<QString> adbBinary, ServerOwnership ownership, Clock& clock,
                             QObject* parent)
    : QObject(parent),
      adb_(std::move(adb)),
      adbBinary_(std::move(adbBinary)),
      controller_(adbBinary_, adb_.config().serverPort, clock),
      backoff_(QList<double>{1.5, 3, 6, 12, 15}),
      ownership_(ownership),
      clock_(&clock) {}

DeviceMonitor::~DeviceMonitor() { stop(); }

void DeviceMonitor::start() {
    if (track_) return;
    track_ = std::make_shared<Track>(Track{CancellableWait(), nullptr, adb_, controller_, backoff_, clock_,
                                           ownership_ == ServerOwnership::own && adbBinary_.has_value()});
    trackLoop(QPointer<DeviceMonitor>(this), track_);
}

void DeviceMonitor::stop() {
    if (!track_) return;
    track_->wait.cancel();
    if (track_->connection) track_->connection->close();
    track_.reset();
    // Answers still on their way belong to this run of tracking; the next
    // one asks anew.
    asking_.clear();
}

void DeviceMonitor::restartServer() {
    setServerHealth(ServerHealth::restarting());
    // Not kept: the loop notices the broken connection by itself.
    detach(controller_.reset());
}

QCoro::Task<void> DeviceMonitor::sweepStaleScrcpyServers() {
    ADBClient adb = adb_;
    QStringList serials;
    for (const Device& device : devices_)
        if (device.state == Device::State::online && !device.isEmulator()) serials.append(device.id);
    for (const QString& serial : serials) {
        try {
            co_await adb.shell(QString::fromLatin1(sweepCommand), serial, shellTimeout);
        } catch (...) {
            // A phone that cannot be swept keeps its server; the next phone follows.
        }
    }
}

DeviceMonitor::Props DeviceMonitor::parseProps(const QString& output) {
    QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) line = line.trimmed();
    Props props;
    if (!lines.isEmpty()) {
        bool ok = false;
        const std::int64_t sdk = lines[0].toLongLong(&ok, 10); // an optional sign, then digits
        if (ok) props.sdk = sdk;
    }
    if (lines.size() > 1) props.manufacturer = lines[1];
    return props;
}

void DeviceMonitor::setDevices(QList<Device> devices) {
    if (devices == devices_) return;
    devices_ = std::move(devices);
    emit devicesChanged(devices_);
}

void DeviceMonitor::setLastError(std::optional<QString> error) {
    if (error == lastError_) return;
    lastError_ = std::move(error);
    emit lastErrorChanged(lastError_);
}

void DeviceMonitor::setServerHealth(ServerHealth health) {
    if (health == serverHealth_) return;
    serverHealth_ = std::move(health);
    emit serverHealthChanged(serverHealth_);
}

QCoro::Task<void> DeviceMonitor::trackLoop(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track) {
    if (track->resetFirst) co_await track->controller.reset();
    int failures = 0;
    while (!track->wait.isCancelled() && monitor) {
        std::exception_ptr failure;
        // Named first: a lambda temporary inside co_await is destroyed twice by GCC 12.
        std::function<void()> onConnected = [&failures, monitor] {
            failures = 0;
            if (monitor) monitor->setServerHealth(ServerHealth::ok());
        };
        try {
            co_await trackOnce(monitor, track, std::move(onConnected));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure || track->wait.isCancelled() || !monitor) continue;
        ++failures;
        monitor->setLastError(textOf(failure));
        monitor->setServerHealth(ServerHealth::restarting());
        const bool running = co_await track->controller.ensureRunning();
        if (track->wait.isCancelled() || !monitor) break;
        if (!running && failures >= failuresBeforeGivingUp)
            monitor->setServerHealth(ServerHealth::failed(QStringLiteral("adb isn't responding")));
        const double delay = track->backoff.delay(failures - 1);
        QCoro::Task<void> sleep = track->clock->sleep(milliseconds(delay));
        co_await track->wait.wait(std::move(sleep));
    }
}

QCoro::Task<void> DeviceMonitor::trackOnce(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                           std::function<void()> onConnected) {
    const ADBClient::Config& server = track->adb.config();
    auto connection = std::make_shared<ADBConnection>(server.serverHost, server.serverPort);
    track->connection = connection;
    auto attempt = std::make_shared<Attempt>();
    // Whichever way this attempt ends, what runs beside it ends too.
    auto endAttempt = qScopeGuard([attempt] { attempt->wait.cancel(); });
    co_await connection->open();
    co_await connection->sendCommand(QStringLiteral("host:track-devices-l"));
    onConnected();
    for (;;) {
        if (track->wait.isCancelled() || !monitor) {
            connection->close();
            co_return;
        }
        // Each block is the whole list, sent once at first and after every change.
        const QString text = co_await connection->readLengthPrefixedString();
        QList<Device> devices;
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (auto device = ADBClient::parseDeviceLine(line)) devices.append(*device);
        if (track->wait.isCancelled() || !monitor) continue;
        monitor->take(std::move(devices), track, attempt);
    }
}

void DeviceMonitor::take(QList<Device> listed, const std::shared_ptr<Track>& track,
                         const std::shared_ptr<Attempt>& attempt) {
    QSet<QString> serials;
    bool wireless = false;
    for (const Device& device : listed) {
        serials.insert(device.id);
        wireless = wireless || device.transport == Device::Transport::wifi;
    }
    // A phone that left takes its answers along: another phone may come back
    // under the same address. A question still running for it no longer counts.
    const auto left = [&serials](auto it) { return !serials.contains(it.key()); };
    propsCache_.removeIf(left);
    unanswered_.removeIf(left);
    asking_.removeIf(left);
    for (const Device& device : listed) {
        if (device.state != Device::State::online) continue;
        const bool wasOnline = std::any_of(listed_.cbegin(), listed_.cend(), [&](const Device& before) {
            return before.id == device.id && before.state == Device::State::online;
        });
        if (!wasOnline) AttachTrace::mark(device.id, AttachTrace::Step::listed);
    }
    listed_ = std::move(listed);
    ++lists_;
    setDevices(enriched());
    setLastError(std::nullopt);

    const Clock::TimePoint now = track->clock->now();
    for (const Device& device : listed_) {
        // One whose question failed waits for its retry.
        const auto failed = unanswered_.constFind(device.id);
        if (failed != unanswered_.constEnd() && now < failed->retryAt) continue;
        askIfUnknown(track, device.id);
    }
    if (wireless && !attempt->rechecking && !attempt->wait.isCancelled()) {
        attempt->rechecking = true;
        recheckWireless(QPointer<DeviceMonitor>(this), track, attempt);
    }
}

void DeviceMonitor::askIfUnknown(const std::shared_ptr<Track>& track, const QString& serial) {
    const bool online = std::any_of(listed_.cbegin(), listed_.cend(), [&](const Device& device) {
        return device.id == serial && device.state == Device::State::online;
    });
    if (!online || asking_.contains(serial)) return;
    if (const auto known = propsCache_.constFind(serial); known != propsCache_.constEnd() && known->sdk >= 1) return;
    const std::uint64_t question = ++questions_;
    asking_.insert(serial, question);
    ask(QPointer<DeviceMonitor>(this), track, serial, question);
}

QList<Device> DeviceMonitor::enriched() const {
    QList<Device> devices = listed_;
    for (Device& device : devices) {
        if (device.state != Device::State::online) continue;
        const auto cached = propsCache_.constFind(device.id);
        if (cached == propsCache_.constEnd()) continue;
        device.androidSDK = cached->sdk;
        device.manufacturer = cached->manufacturer;
    }
    return devices;
}

QCoro::Task<void> DeviceMonitor::ask(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track, QString serial,
                                     std::uint64_t question) {
    QString output;
    bool failed = false;
    try {
        // Bounded: a phone that never answers must not keep a question open for ever.
        output = co_await track->adb.shell(QString::fromLatin1(propsCommand), serial, shellTimeout);
    } catch (...) {
        failed = true;
    }
    if (!monitor || monitor->asking_.value(serial) != question) co_return;
    monitor->asking_.remove(serial);
    if (failed) {
        Unanswered& unanswered = monitor->unanswered_[serial];
        const auto delay = unansweredRetry[std::min<std::size_t>(unanswered.failures, unansweredRetry.size() - 1)];
        ++unanswered.failures;
        unanswered.retryAt = track->clock->now() + delay;
        askAgainLater(monitor, track, serial);
        co_return; // published as it was: nothing new is known
    }
    monitor->unanswered_.remove(serial);
    // Kept even without an SDK level, so that the maker shows; such a phone
    // is asked again with the next list.
    monitor->propsCache_.insert(serial, parseProps(output));
    AttachTrace::mark(serial, AttachTrace::Step::enriched);
    monitor->setDevices(monitor->enriched());
}

QCoro::Task<void> DeviceMonitor::askAgainLater(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                                QString serial) {
    const Clock::TimePoint retryAt = monitor->unanswered_.value(serial).retryAt;
    QCoro::Task<void> sleep =
        track->clock->sleep(std::chrono::duration_cast<Clock::Duration>(retryAt - track->clock->now()));
    co_await track->wait.wait(std::move(sleep));
    if (track->wait.isCancelled() || !monitor || monitor->track_ != track) co_return;
    // A list taken meanwhile may have asked already, or the phone left and
    // came back: only the retry of this very failure asks.
    const auto unanswered = monitor->unanswered_.constFind(serial);
    if (unanswered == monitor->unanswered_.constEnd() || unanswered->retryAt != retryAt) co_return;
    monitor->askIfUnknown(track, serial);
}

QCoro::Task<void> DeviceMonitor::recheckWireless(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                                 std::shared_ptr<Attempt> attempt) {
    const auto over = [&] { return attempt->wait.isCancelled() || track->wait.isCancelled() || !monitor; };
    for (;;) {
        QCoro::Task<void> sleep = track->clock->sleep(wirelessRecheckInterval);
        co_await attempt->wait.wait(std::move(sleep));
        if (over()) break;
        const bool wireless = std::any_of(monitor->listed_.cbegin(), monitor->listed_.cend(),
                                          [](const Device& d) { return d.transport == Device::Transport::wifi; });
        if (!wireless) break;
        const std::uint64_t listsBefore = monitor->lists_;
        QList<Device> devices;
        try {
            devices = co_await track->adb.listDevices();
        } catch (...) {
            // The tracking connection notices a server that went away.
            continue;
        }
        if (over()) break;
        // A list that came meanwhile may be newer than this answer.
        if (monitor->lists_ != listsBefore) continue;
        if (devices != monitor->listed_) monitor->take(std::move(devices), track, attempt);
    }
    attempt->rechecking = false;
}

} // namespace veltrane
