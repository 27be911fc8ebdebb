#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/AdbServerController.h"
#include "SharedModels/Backoff.h"
#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class ADBConnection;

// The program's one view of the phones the local adb server knows: one
// long-lived "host:track-devices-l" connection, each pushed list parsed,
// online phones asked once for SDK level and maker, the result published.
// Also the adb server's health as tracking sees it. Lives on the main
// thread; every signal fires only when its value changed.
class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    struct ServerHealth {
        enum class Kind { failed, ok, restarting };
        Kind kind = Kind::ok;
        QString message; // failed only

        static ServerHealth failed(QString message) { return {Kind::failed, std::move(message)}; }
        static ServerHealth ok() { return {Kind::ok, {}}; }
        static ServerHealth restarting() { return {Kind::restarting, {}}; }
        bool operator==(const ServerHealth&) const = default;
    };

    // Whose adb server this is. The program's own executable's server is
    // reset ("kill-server", "start-server") when tracking starts; a server
    // of a system adb may serve other tools and is only started when none
    // answers.
    enum class ServerOwnership { own, shared };

    struct Props {
        std::int64_t sdk = 0;
        QString manufacturer;
    };

    // What every enrichment and sweep command may take before the phone is
    // given up on for this round.
    static constexpr std::chrono::milliseconds shellTimeout{3000};
    static constexpr const char* propsCommand = "getprop ro.build.version.sdk; getprop ro.product.manufacturer";
    static constexpr const char* sweepCommand = "pkill -f 'scrcpy.Server' || true; pkill -f 'scrcpy.CleanUp' || true";

    DeviceMonitor(ADBClient adb, std::optional<QString> adbBinary, std::int64_t serverPort,
                  ServerOwnership ownership = ServerOwnership::shared, Clock& clock = Clock::system(),
                  QObject* parent = nullptr);
    ~DeviceMonitor() override;

    const QList<Device>& devices() const { return devices_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    const ServerHealth& serverHealth() const { return serverHealth_; }

    // Starts tracking unless it runs; returns at once.
    void start();
    // Ends tracking; a later start() begins anew, server reset included.
    void stop();
    bool isTracking() const { return track_ != nullptr; }
    // Health turns restarting and the server is reset beside the running
    // loop, which then finds its connection broken and attaches again.
    void restartServer();
    // Ends mirror servers an earlier run left on the online phones that are
    // not emulators, one phone after another; failures are ignored.
    QCoro::Task<void> sweepStaleScrcpyServers();

    // The SDK level and maker from the props command's output.
    static Props parseProps(const QString& output);

signals:
    void devicesChanged(const QList<Device>& devices);
    void lastErrorChanged(const std::optional<QString>& lastError);
    void serverHealthChanged(const ServerHealth& serverHealth);

private:
    struct Track;

    void setDevices(QList<Device> devices);
    void setLastError(std::optional<QString> error);
    void setServerHealth(ServerHealth health);

    static QCoro::Task<void> trackLoop(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track);
    static QCoro::Task<void> trackOnce(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                       std::function<void()> onConnected);
    static QCoro::Task<QList<Device>> enrich(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                             QList<Device> devices);

    QList<Device> devices_;
    std::optional<QString> lastError_;
    ServerHealth serverHealth_;
    ADBClient adb_;
    std::optional<QString> adbBinary_;
    std::shared_ptr<Track> track_;
    QHash<QString, Props> propsCache_;
    AdbServerController controller_;
    std::int64_t serverPort_;
    Backoff backoff_;
    ServerOwnership ownership_;
    Clock* clock_;
};

} // namespace veltrane
