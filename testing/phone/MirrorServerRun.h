#pragma once

#include "phone/ControlMessageDecoder.h"
#include "phone/MirrorServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace veltrane::test {

class PhoneAudioSource;
class PhoneStream;
class PhoneVideoEncoder;
class ShellSession;

// One mirror server running on the emulated phone, from its shell command to
// its end. Lives on the phone's thread and deletes itself when it ends.
class MirrorServerRun : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString scid;
        QString commandLine; // as "ps" shows it, what "pkill -f" matches
        QString deviceName;
        QString videoCodec;
        int width = 0;
        int height = 0;
        int fps = 60;
        std::int64_t bitRate = 0;
        bool video = true;
        bool audio = false;
        QString audioCodec;
        QString audioSource;
        bool control = false;
        QString tunnelTarget; // "tcp:<port>" on the computer
        MirrorServer::Switches switches;
        // The display "new_display" made, which goes with the server.
        std::optional<qint64> virtualDisplayId;
    };

    MirrorServerRun(ShellSession& session, Config config, std::shared_ptr<MirrorServer::State> state);
    ~MirrorServerRun() override;

    const QString& scid() const { return config_.scid; }
    bool matches(const QRegularExpression& pattern) const { return pattern.match(config_.commandLine).hasMatch(); }

    // Connects the sockets, one after the other.
    void start();
    // The process ends: its sockets and its shell close.
    void end(const QString& reason);
    // The phone's clipboard changed: tell the computer.
    void sendClipboard(const QString& text);

private:
    void connectNext();
    void onOpened(const QString& kind, PhoneStream* stream);
    void onStreamClosed(const QString& kind);
    void sendVideoHeader();
    // The device name as the first socket carries it: 64 bytes, NUL-padded.
    QByteArray nameField() const;
    void startAudio(PhoneStream* stream);
    void startSound();
    void sendPicture();
    // Notes as sent the pictures whose last byte the video stream handed on.
    void stampSent(PhoneStream* stream);
    void sendSound();
    void onControlData(const QByteArray& bytes);
    void record(const std::function<void(MirrorServer::Run&)>& change);

    static QByteArray packet(std::uint64_t flagsAndTime, const QByteArray& payload);

    QPointer<ShellSession> session_;
    Config config_;
    std::shared_ptr<MirrorServer::State> state_;
    QStringList toConnect_;
    QMap<QString, QPointer<PhoneStream>> streams_;
    QStringList opened_;
    bool videoCut_ = false; // the fault switch ended the video stream
    std::unique_ptr<PhoneVideoEncoder> video_;
    std::unique_ptr<PhoneAudioSource> audio_;
    QTimer* videoTimer_ = nullptr;
    QTimer* audioTimer_ = nullptr;
    ControlMessageDecoder decoder_;
    std::int64_t frame_ = 0;
    // Since the first picture: a phone's pictures carry the time they were
    // captured, so a phone that cannot keep up skips ahead.
    QElapsedTimer videoClock_;
    // Time and size of the pictures written that may not have left yet.
    std::deque<std::pair<std::int64_t, qsizetype>> unsent_;
    // Pictures (time, size) written to the video stream whose last byte has
    // not yet left for the server: a picture counts as sent when it has.
    std::deque<std::pair<std::int64_t, qsizetype>> unstamped_;
    int pictures_ = 0;
    int soundPackets_ = 0;
    bool running_ = true;
};

} // namespace veltrane::test
