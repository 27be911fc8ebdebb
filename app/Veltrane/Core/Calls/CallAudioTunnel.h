#pragma once

#include "ScrcpyClient/AudioCodec.h"
#include "Veltrane/Core/Common/AdbProcess.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class ADBConnection;
class AudioRenderer;
class AudioStream;
class Clock;
class SocketAcceptor;

// Plays a phone call's audio on the computer: an audio-only mirror server
// on the phone captures the call as raw PCM and connects back through a
// reverse tunnel; each packet goes to an audio renderer at once. Starts and
// stops run one at a time, in the order they were called. Main thread only.
class CallAudioTunnel : public QObject {
    Q_OBJECT
public:
    using AdbRunner = std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)>;

    struct Environment {
        Clock* clock = nullptr;
        AdbRunner adb;
        // The adb server the shell connection goes to.
        QString adbHost;
        int adbPort = 0;
        // The server archive on this computer; throws when there is none.
        std::function<QString()> serverJar;
        // Draws a session id (eight lower-case hex digits, first one 1 to 7).
        std::function<QString()> sessionId;
        // Makes the player for the stream's codec (an AudioRenderer on the
        // sound output unless replaced); throws when it cannot.
        std::function<std::shared_ptr<AudioRenderer>(AudioCodec)> makeRenderer;
    };

    static inline const QString phoneJar = QStringLiteral("/data/local/tmp/lumrick-call.jar");
    static inline const QStringList audioSources{QStringLiteral("voice-call-downlink"), QStringLiteral("voice-call")};
    static constexpr double connectionWait = 4.0;
    // The longest wait for the device name and codec id once connected.
    static constexpr std::chrono::milliseconds headWait{4000};

    static Environment defaultEnvironment();
    static QString newSessionId();
    // The server's command line for one attempt.
    static QString serverCommand(const QString& sessionId, const QString& source);
    // Prints the size of the archive on the phone, or 0 when there is none.
    static QString archiveCheckCommand();

    explicit CallAudioTunnel(Environment environment, QObject* parent = nullptr);
    ~CallAudioTunnel() override;

    // False again once the phone's stream has ended by itself.
    bool isActive() const { return isRunning_; }
    // True when the call audio plays (or already did for this phone).
    QCoro::Task<bool> start(QString serial);
    QCoro::Task<void> stop();

    // Packets handed to the renderer by the current play loop, for views and tests.
    qint64 packetsPlayed() const { return *packets_; }
    std::optional<QString> currentSerial() const { return currentSerial_; }

signals:
    void turnEnded();
    void packetPlayed();
    // The phone's stream ended (or a packet could not be played) while the
    // tunnel was meant to play: the next start starts afresh.
    void streamEnded();

private:
    QCoro::Task<void> waitTurn();
    void endTurn();
    QCoro::Task<bool> startInTurn(QString serial);
    QCoro::Task<void> stopInTurn();
    QCoro::Task<void> ensureServerJar(const QString& serial);
    QCoro::Task<AdbProcess::Result> adb(const QString& serial, QStringList args);
    void playLoopEnded(const std::shared_ptr<bool>& loop);

    Environment env_;
    std::optional<QString> currentSerial_;
    std::optional<QString> sessionId_;
    std::unique_ptr<SocketAcceptor> acceptor_;
    std::shared_ptr<ADBConnection> shellConn_;
    std::shared_ptr<AudioStream> audioStream_;
    std::shared_ptr<AudioRenderer> audioRenderer_;
    std::shared_ptr<bool> loopCancelled_;
    std::shared_ptr<qint64> packets_ = std::make_shared<qint64>(0);
    bool isRunning_ = false;
    quint64 nextTicket_ = 0;
    quint64 serving_ = 0;
};

} // namespace veltrane
