/*
 * Offers the media keys as an MPRIS player on a D-Bus connection. enable() builds a Player object,
 * attaches the root and player adaptors to it, and exports it before taking the service name;
 * disable() undoes this in reverse and destroys the Player together with its adaptors. The
 * adaptors hold callbacks that read the Player's now-playing details and playing flag, and they
 * forward Play, Pause, PlayPause, Next and Previous as command signals. Every other method is
 * answered with a NotSupported error. setPlaying() stores the flag and announces changes through
 * PropertiesChanged.
 */
#include "Veltrane/Core/Media/linux/MprisRemoteCommandCenter.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLoggingCategory>
#include <QVariantMap>

namespace veltrane {

Q_LOGGING_CATEGORY(lcMpris, "com.sarnolt.app.media-bridge")

namespace {

const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

} // namespace


// The exported object: the state both interfaces read, and the way back to
// the command centre and the bus.
class MprisRemoteCommandCenter::Player : public QObject {
public:
    Player(MprisRemoteCommandCenter& owner, QDBusConnection connection) : owner(owner), connection(connection) {}

    void refuse(const QDBusMessage& message, const QString& what) const {
        // Marking the reply as delayed stops Qt from sending its own empty reply, so the error
        // sent next is the only answer the caller gets.
        message.setDelayedReply(true);
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                 what + QStringLiteral(" is not supported by this player")));
    }

    MprisRemoteCommandCenter& owner;
    QDBusConnection connection;
    NowPlaying nowPlaying;
    // Starts false, so PlaybackStatus reads Stopped until setPlaying(true) is called.
    bool playing = false;
};

namespace {

class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    // Parented to the player, so it is destroyed with it when player_ is reset.
    RootAdaptor(QObject* player, std::function<void(const QDBusMessage&, const QString&)> refuse)
        : QDBusAbstractAdaptor(player), refuse_(std::move(refuse)) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Veltrane"); }
    // Serves both the URI-scheme and the MIME-type properties: the player accepts neither.
    QStringList none() const { return {}; }

public slots:
    void Raise(const QDBusMessage& message) { refuse_(message, QStringLiteral("Raise")); }
    void Quit(const QDBusMessage& message) { refuse_(message, QStringLiteral("Quit")); }

private:
    std::function<void(const QDBusMessage&, const QString&)> refuse_;
};

class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    using Send = std::function<void(RemoteCommandCenter::Command)>;
    using Refuse = std::function<void(const QDBusMessage&, const QString&)>;
    using State = std::function<const RemoteCommandCenter::NowPlaying&()>;

    // Every getter goes through these callbacks, so property reads always see the Player's current
    // state.
    PlayerAdaptor(QObject* player, Send send, Refuse refuse, State state, std::function<bool()> playing)
        : QDBusAbstractAdaptor(player), send_(std::move(send)), refuse_(std::move(refuse)), state_(std::move(state)),
          playing_(std::move(playing)) {}

    QString playbackStatus() const { return playing_() ? QStringLiteral("Playing") : QStringLiteral("Stopped"); }
    double rate() const { return state_().rate; }
    // The fixed track id is a D-Bus object path, the type MPRIS uses for mpris:trackid.
    QVariantMap metadata() const {
        return {{QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/veltrane/track/phone")))},
                {QStringLiteral("xesam:title"), state_().title},
                {QStringLiteral("xesam:artist"), state_().artist}};
    }
    double volume() const { return 1.0; }
    // Position stays 0 and CanSeek is false, in line with Seek and SetPosition being refused
    // below.
    qlonglong position() const { return 0; }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    // Each command slot only emits; what a command does is left to whoever listens to command().
    void Play() { send_(RemoteCommandCenter::Command::play); }
    void Pause() { send_(RemoteCommandCenter::Command::pause); }
    void PlayPause() { send_(RemoteCommandCenter::Command::togglePlayPause); }
    void Next() { send_(RemoteCommandCenter::Command::nextTrack); }
    void Previous() { send_(RemoteCommandCenter::Command::previousTrack); }
    // Taking the message as the last argument lets the slot send its own error reply.
    void Stop(const QDBusMessage& message) { refuse_(message, QStringLiteral("Stop")); }
    void Seek(qlonglong, const QDBusMessage& message) { refuse_(message, QStringLiteral("Seek")); }
    void SetPosition(const QDBusObjectPath&, qlonglong, const QDBusMessage& message) {
        refuse_(message, QStringLiteral("SetPosition"));
    }
    void OpenUri(const QString&, const QDBusMessage& message) { refuse_(message, QStringLiteral("OpenUri")); }

private:
    Send send_;
    Refuse refuse_;
    State state_;
    std::function<bool()> playing_;
};

} // namespace

// Only stores the connection; nothing is exported until enable().
MprisRemoteCommandCenter::MprisRemoteCommandCenter(QDBusConnection connection, QObject* parent)
    : RemoteCommandCenter(parent), connection_(connection) {}

// Unexports and releases the name if still registered, before the Player goes away.
MprisRemoteCommandCenter::~MprisRemoteCommandCenter() { disable(); }

bool MprisRemoteCommandCenter::enable(const NowPlaying& nowPlaying) {
    // Already exported: this returns success and leaves the stored now-playing details as they
    // are.
    if (registered_) return true;
    if (!connection_.isConnected()) {
        qCWarning(lcMpris) << "no session bus: media keys will not reach the phone";
        return false;
    }
    player_ = std::make_unique<Player>(*this, connection_);
    player_->nowPlaying = nowPlaying;
    Player* player = player_.get();
    // Both adaptors share one refuse callback bound to the raw Player, which they live inside.
    const auto refuse = [player](const QDBusMessage& message, const QString& what) { player->refuse(message, what); };
    new RootAdaptor(player, refuse);
    new PlayerAdaptor(
        player, [this](Command c) { emit command(c); }, refuse,
        [player]() -> const NowPlaying& { return player->nowPlaying; }, [player] { return player->playing; });
    // ExportAdaptors exposes only the two adaptors' interfaces, not the Player's own members.
    if (!connection_.registerObject(objectPath, player, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcMpris) << "the media player object could not be put on the session bus:"
                           << connection_.lastError().message();
        player_.reset();
        return false;
    }
    // If the name cannot be taken, the object is unexported again, so a failed enable() leaves
    // nothing on the bus.
    if (!connection_.registerService(serviceName)) {
        qCWarning(lcMpris) << "the media player name could not be taken on the session bus:"
                           << connection_.lastError().message();
        connection_.unregisterObject(objectPath);
        player_.reset();
        return false;
    }
    registered_ = true;
    return true;
}

void MprisRemoteCommandCenter::disable() {
    if (!registered_) return;
    // The name is released before the object is removed, the reverse of enable().
    registered_ = false;
    connection_.unregisterService(serviceName);
    connection_.unregisterObject(objectPath);
    // Destroying the Player also destroys both adaptors.
    player_.reset();
}

void MprisRemoteCommandCenter::setPlaying(bool playing) {
    // Without a Player the value is dropped; with one and no change, it is stored and nothing is
    // sent. For example, setPlaying(true) twice sends one signal.
    if (!player_ || player_->playing == playing) {
        if (player_) player_->playing = playing;
        return;
    }
    player_->playing = playing;
    QDBusMessage changed = QDBusMessage::createSignal(objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface name, the changed values and the invalidated names;
    // the last list is empty here.
    changed << playerInterface
            << QVariantMap{{QStringLiteral("PlaybackStatus"), playing ? QStringLiteral("Playing") : QStringLiteral("Stopped")}}
            << QStringList();
    connection_.send(changed);
}

} // namespace veltrane

#include "MprisRemoteCommandCenter.moc"
