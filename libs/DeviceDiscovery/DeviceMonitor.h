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

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class ADBConnection;

// The program's one view of the phones the local adb server knows: one
// long-lived "host:track-devices-l" connection, each pushed list parsed and
// published at once, online phones asked side by side for SDK level and
// maker, the list published again as their answers arrive. Also the adb
// server's health as tracking sees it. Everything goes to the adb server of
// the client it is given, never one that the environment names. Lives on
// the main thread; every signal fires only when its value changed.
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
    // A phone whose question failed (no answer in time, or an error) is asked
    // again by itself after these delays, one a failure in a row, the last
    // repeated; lists that come meanwhile do not ask it. A phone that was only
    // slow at its attach (busy, or an adb server under load) still gets its
    // SDK level and maker, though a phone on USB sends no new list.
    static constexpr std::array<std::chrono::milliseconds, 4> unansweredRetry{
        std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::milliseconds(8000),
        std::chrono::milliseconds(15000)};
    // The adb server sends no new list when a phone attached over TCP goes
    // away (it only marks it offline in "host:devices-l"), so while any such
    // phone is listed the list is read again this often.
    static constexpr std::chrono::milliseconds wirelessRecheckInterval{2500};
    static constexpr const char* propsCommand = "getprop ro.build.version.sdk; getprop ro.product.manufacturer";
    static constexpr const char* sweepCommand = "pkill -f 'scrcpy.Server' || true; pkill -f 'scrcpy.CleanUp' || true";

    // Tracks, asks and controls the adb server at the client's address.
    DeviceMonitor(ADBClient adb, std::optional<QString> adbBinary, ServerOwnership ownership = ServerOwnership::shared,
                  Clock& clock = Clock::system(), QObject* parent = nullptr);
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
    struct Attempt;

    void setDevices(QList<Device> devices);
    // Takes a list as the server gave it: publishes it with what is known of
    // each phone and asks the online phones that are still unknown.
    void take(QList<Device> listed, const std::shared_ptr<Track>& track, const std::shared_ptr<Attempt>& attempt);
    // The last list with the answers known so far.
    QList<Device> enriched() const;
    void setLastError(std::optional<QString> error);
    void setServerHealth(ServerHealth health);

    static QCoro::Task<void> trackLoop(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track);
    static QCoro::Task<void> trackOnce(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                       std::function<void()> onConnected);
    static QCoro::Task<void> ask(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track, QString serial,
                                 std::uint64_t question);
    // Asks the phone again once its retry delay has passed, unless it left,
    // was asked meanwhile or tracking ended.
    static QCoro::Task<void> askAgainLater(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                           QString serial);
    // Asks an online phone without a final answer, unless it is being asked.
    void askIfUnknown(const std::shared_ptr<Track>& track, const QString& serial);
    static QCoro::Task<void> recheckWireless(QPointer<DeviceMonitor> monitor, std::shared_ptr<Track> track,
                                             std::shared_ptr<Attempt> attempt);

    QList<Device> devices_;
    std::optional<QString> lastError_;
    ServerHealth serverHealth_;
    ADBClient adb_;
    std::optional<QString> adbBinary_;
    std::shared_ptr<Track> track_;
    // The server's last list, before enrichment, and how many were taken.
    QList<Device> listed_;
    std::uint64_t lists_ = 0;
    // The last answer of each listed phone; one with an SDK level is final.
    QHash<QString, Props> propsCache_;
    // Phones whose last question failed: when they may be asked again, and
    // how many questions in a row failed.
    struct Unanswered {
        Clock::TimePoint retryAt;
        int failures = 0;
    };
    QHash<QString, Unanswered> unanswered_;
    // Phones being asked, each with the number of its question: an answer
    // counts only while its number is still there.
    QHash<QString, std::uint64_t> asking_;
    std::uint64_t questions_ = 0;
    AdbServerController controller_;
    Backoff backoff_;
    ServerOwnership ownership_;
    Clock* clock_;
};

} // namespace veltrane
