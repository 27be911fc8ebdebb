#pragma once

#include "Veltrane/Core/Media/RemoteCommandCenter.h"

#include <QDBusConnection>

#include <memory>

namespace veltrane {

// The media keys through MPRIS: the player "org.mpris.MediaPlayer2.veltrane"
// at /org/mpris/MediaPlayer2. Play, Pause, PlayPause, Next and Previous become
// commands; every other call is answered with a D-Bus error. Its playback
// status is "Playing" only while setPlaying(true) holds, else "Stopped".
class MprisRemoteCommandCenter final : public RemoteCommandCenter {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.mpris.MediaPlayer2.veltrane");
    static inline const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");

    explicit MprisRemoteCommandCenter(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);
    ~MprisRemoteCommandCenter() override;

    bool enable(const NowPlaying& nowPlaying) override;
    void disable() override;
    void setPlaying(bool playing) override;

    bool isRegistered() const { return registered_; }

private:
    class Player;

    QDBusConnection connection_;
    std::unique_ptr<Player> player_;
    bool registered_ = false;
};

} // namespace veltrane
