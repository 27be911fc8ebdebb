#pragma once

#include "SharedModels/Device.h"
#include "SharedModels/DisplayInfo.h"

#include <QCoroTask>
#include <QByteArray>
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
    // What a command left behind: its output, its error output (both
    // decoded leniently) and its exit status.
    struct ShellResult {
        QString output;
        QString errorOutput;
        int exitStatus = 0;
        bool operator==(const ShellResult&) const = default;
    };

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
    // What the phone's adb daemon says it can do ("shell_v2", "cmd", …), as
    // the server has it from the phone's greeting.
    QCoro::Task<QStringList> features(QString serial);
    // Runs a command in the phone's shell and returns its output as the phone
    // wrote it. Up to three attempts, 250 ms apart; the command text is passed
    // as it is, so quoting is the caller's business.
    QCoro::Task<QString> shell(QString command, QString serial);
    // The same through the phone's shell protocol version 2, which also
    // carries the exit status, so a command that failed on the phone can be
    // told from one that succeeded. Retried as shell() is; a stream that ends
    // without an exit status throws adbProtocol.
    QCoro::Task<ShellResult> shellWithStatus(QString command, QString serial);
    // One attempt, bounded: when the phone has not finished by the time-out,
    // the connection is closed and the call throws adbProtocol. For callers
    // that must not wait on a phone that never answers.
    QCoro::Task<QString> shell(QString command, QString serial, std::chrono::milliseconds timeout);
    // Waits until the server has the phone online, as after a dropped link
    // the server connects it again on its own; false when that has not
    // happened within `timeout` (or the server cannot be asked).
    QCoro::Task<bool> waitForDevice(QString serial, std::chrono::milliseconds timeout);
    QCoro::Task<void> forward(int localPort, QString remoteUnixSocket, QString serial);
    QCoro::Task<void> reverse(QString remoteUnixSocket, int localPort, QString serial);
    QCoro::Task<void> removeReverse(QString remoteUnixSocket, QString serial);
    // One file each way through a SYNC session of its own, which ends with
    // the call (QUIT after a transfer, the connection closed after a failure). An upload keeps the local file's permissions; a
    // download lands as SyncSession::recv lands it (the destination is
    // replaced only once the whole file has arrived).
    QCoro::Task<void> push(QString localPath, QString remotePath, QString serial);
    QCoro::Task<void> pull(QString remotePath, QString localPath, QString serial);
    // A connection switched to the phone's SYNC service; the caller owns it.
    QCoro::Task<std::unique_ptr<ADBConnection>> openSyncTransport(QString serial);

    // The phone's physical displays from "dumpsys window", sorted by id.
    QCoro::Task<QList<DisplayInfo>> physicalDisplays(QString serial);
    // The display to mirror: the lit one of highest state rank, then largest
    // area, then lowest id. When none is lit, the fold state decides: the
    // inner panel (id 1) of an open phone, else display 0. Nothing when the
    // phone reports no display. Only the "dumpsys window" call can fail.
    QCoro::Task<std::optional<DisplayInfo>> pickActiveDisplay(QString serial);

    // One line of the server's device list ("host:devices-l" or tracking).
    static std::optional<Device> parseDeviceLine(const QString& line);

private:
    // Operations copy what they need before their first suspension and call
    // only these static helpers afterwards, so a client may go away while a
    // request it started is still running.
    static QCoro::Task<std::unique_ptr<ADBConnection>> attach(Config config, QString serial);
    static QCoro::Task<std::unique_ptr<ADBConnection>> openSync(Config config, QString serial);
    // Sends one shell service request and returns everything the phone
    // wrote. Up to three attempts, but only while the command has not been
    // sent: a failure after it is thrown, never answered by a second run.
    static QCoro::Task<QByteArray> runShellService(Config config, Clock& clock, QString service, QString serial);
    static ShellResult parseShellV2(const QByteArray& stream);
    static Device::Transport detectTransport(const QString& serial, bool sawUsb);

    Config config_;
    Clock* clock_;
};

} // namespace veltrane
