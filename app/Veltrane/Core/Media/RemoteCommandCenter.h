#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace veltrane {

// The desktop's media keys as remote commands, with the now-playing details
// shown beside them. MprisRemoteCommandCenter is the program's (an MPRIS
// player on the session bus); tests use the same over a private bus.
class RemoteCommandCenter : public QObject {
    Q_OBJECT
public:
    enum class Command { play, pause, togglePlayPause, nextTrack, previousTrack };
    Q_ENUM(Command)

    struct NowPlaying {
        QString title;
        QStringList artist;
        double rate = 1.0;
    };

    using QObject::QObject;
    ~RemoteCommandCenter() override;

    // Starts taking the commands; false (and logged) when the desktop offers
    // no way to take them.
    virtual bool enable(const NowPlaying& nowPlaying) = 0;
    // Stops taking them and clears the now-playing details.
    virtual void disable() = 0;
    // Whether something can be played now: the desktop routes media keys to
    // players that say so, and to others when they do not.
    virtual void setPlaying(bool playing) = 0;

signals:
    void command(veltrane::RemoteCommandCenter::Command command);
};

} // namespace veltrane
