#pragma once

#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrane {

class ADBConnection;
class Clock;

// The client of the local adb server. Every operation opens its own
// connection, sends one request, reads its reply and closes the connection;
// nothing is kept between calls, so clients for one server are
// interchangeable.
class ADBClient {
public:
    struct Config {
        QString serverHost;
        int serverPort = 0;
        // The adb server this program uses (127.0.0.1:5037 or the port in
        // ANDROID_ADB_SERVER_PORT).
        static Config local();
    };

    explicit ADBClient(Config config);
    ADBClient(Config config, Clock& clock);
    // The local server.
    ADBClient();

    const Config& config() const { return config_; }

    QCoro::Task<int> serverVersion();
    QCoro::Task<QList<Device>> listDevices();
    // Runs a command in the phone's shell and returns its output as the phone
    // wrote it. Up to three attempts, 250 ms apart; the command text is passed
    // as it is, so quoting is the caller's business.
    QCoro::Task<QString> shell(QString command, QString serial);
    // One attempt, bounded: when the phone has not finished by the time-out,
    // the connection is closed and the call throws adbProtocol. For callers
    // that must not wait on a phone that never answers.
    QCoro::Task<QString> shell(QString command, QString serial, std::chrono::milliseconds timeout);
    QCoro::Task<void> forward(int localPort, QString remoteUnixSocket, QString serial);
    QCoro::Task<void> reverse(QString remoteUnixSocket, int localPort, QString serial);
    QCoro::Task<void> removeReverse(QString remoteUnixSocket, QString serial);
    // File transfers go through openSyncTransport and a SYNC session; these two
    // always fail.
    QCoro::Task<void> push(QString localPath, QString remotePath, QString serial);
    QCoro::Task<void> pull(QString remotePath, QString localPath, QString serial);
    // A connection switched to the phone's SYNC service; the caller owns it.
    QCoro::Task<std::unique_ptr<ADBConnection>> openSyncTransport(QString serial);

    // One line of the server's device list ("host:devices-l" or tracking).
    static std::optional<Device> parseDeviceLine(const QString& line);

private:
    // Operations copy what they need before their first suspension and call
    // only these static helpers afterwards, so a client may go away while a
    // request it started is still running.
    static QCoro::Task<std::unique_ptr<ADBConnection>> attach(Config config, QString serial);
    static Device::Transport detectTransport(const QString& serial, bool sawUsb);

    Config config_;
    Clock* clock_;
};

} // namespace veltrane
