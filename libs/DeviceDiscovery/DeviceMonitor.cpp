#include "DeviceDiscovery/DeviceMonitor.h"

#include "ADBKit/ADBConnection.h"
#include "DeviceDiscovery/CancellableWait.h"
#include "SharedModels/AdbServerAddress.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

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
    QString host;
    int port;
    bool resetFirst;
};

namespace {

constexpr int failuresBeforeGivingUp = 4;

// The error as the status line and the support report quote it.
QString textOf(const std::exception_ptr& error) { return errorDescription(error, SarnoltWording::textualForm); }

Clock::Duration milliseconds(double seconds) { return Clock::Duration(static_cast<Clock::Duration::rep>(seconds * 1000.0)); }

} // namespace

DeviceMonitor::DeviceMonitor(ADBClient adb, std::optional<QString> adbBinary, std::int64_t serverPort,
                             ServerOwnership ownership, Clock& clock, QObject* parent)
    : QObject(parent),
      adb_(std::move(adb)),
      adbBinary_(std::move(adbBinary)),
      controller_(adbBinary_, serverPort, clock),
      serverPort_(serverPort),
      backoff_(QList<double>{1.5, 3, 6, 12, 15}),
      ownership_(ownership),
      clock_(&clock) {}

DeviceMonitor::~DeviceMonitor() { stop(); }

void DeviceMonitor::start() {
    if (track_) return;
    track_ = std::make_shared<Track>(Track{CancellableWait(), nullptr, adb_, controller_, backoff_, clock_,
                                           AdbServerAddress::current().host, static_cast<int>(serverPort_),
                                           ownership_ == ServerOwnership::own && adbBinary_.has_value()});
    trackLoop(QPointer<DeviceMonitor>(this), track_);
}

void DeviceMonitor::stop() {
    if (!track_) return;
    track_->wait.cancel();
    if (track_->connection) track_->connection->close();
    track_.reset();
}

void DeviceMonitor::restartServer() {
    setServerHealth(ServerHealth::restarting());
    // Not kept: the loop notices the broken connection by itself.
    [[maybe_unused]] auto reset = controller_.reset();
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
    auto connection = std::make_shared<ADBConnection>(track->host, track->port);
    track->connection = connection;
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
        QSet<QString> serials;
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (auto device = ADBClient::parseDeviceLine(line)) {
                devices.append(*device);
                serials.insert(device->id);
            }
        }
        if (!monitor) continue;
        // A phone that left takes its answers along: another phone may come
        // back under the same address.
        monitor->propsCache_.removeIf([&serials](auto it) { return !serials.contains(it.key()); });
        QList<Device> enriched = co_await enrich(monitor, track, std::move(devices));
        if (track->wait.isCancelled() || !monitor) continue;
        monitor->setDevices(std::move(enriched));
        monitor->setLastError(std::nullopt);
    }
}

QCoro::Task<QList<Device>> DeviceMonitor::enrich(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                                 QList<Device> devices) {
    QList<Device> enriched;
    for (Device device : devices) {
        if (device.state != Device::State::online || !monitor) {
            enriched.append(device);
            continue;
        }
        const auto cached = monitor->propsCache_.constFind(device.id);
        if (cached != monitor->propsCache_.constEnd()) {
            device.androidSDK = cached->sdk;
            device.manufacturer = cached->manufacturer;
            enriched.append(device);
            continue;
        }
        QString output;
        try {
            // Bounded: one phone that never answers must not hold the list of all.
            output = co_await track->adb.shell(QString::fromLatin1(propsCommand), device.id, shellTimeout);
        } catch (...) {
            output.clear();
        }
        const Props props = parseProps(output);
        device.androidSDK = props.sdk;
        device.manufacturer = props.manufacturer;
        // A phone that said nothing useful is asked again with the next list.
        if (props.sdk >= 1 && monitor) monitor->propsCache_.insert(device.id, props);
        enriched.append(device);
    }
    co_return enriched;
}

} // namespace veltrane
