#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrane::test {

class MirrorServerRun;
class TestPhone;

// The mirror server (scrcpy server 3.3.4) as the emulated phone runs it.
// Installed on a phone, it takes the shell command
//   CLASSPATH=/data/local/tmp/<archive>.jar app_process / com.genymobile.scrcpy.Server 3.3.4 <key=value …>
// checks that the archive was pushed there, reads the options and connects
// through the reverse tunnel "localabstract:scrcpy_<scid>": video, then audio
// when on, then control when on. The video socket carries the 76-byte header
// (the phone's model, codec id, size), a config packet with the parameter sets
// and H.264 or H.265 pictures of SyntheticPicture encoded by FFmpeg at the
// requested size; the audio socket its codec id and raw s16le or Opus packets
// of PhoneAudioSource. With video=false the audio socket connects first and
// opens with the 64-byte device name (the call-audio server's run). Every control message is decoded and logged; clipboard
// requests are answered and clipboard sets acknowledged. "pkill -f '<pattern>'"
// ends the servers whose command line matches, closing their sockets.
//
// Every member may be called from any thread; the servers run on the phone's.
class MirrorServer {
public:
    // Faults for the failure paths.
    struct Switches {
        bool noAudioSocket = false;       // the audio socket (and all after it) never connects
        bool endVideoMidPacket = false;   // after the first picture, half a packet, then the end
        bool unknownDeviceMessage = false; // clipboard requests get a message of type 7
        // Audio-only runs (video=false), as the call-audio server is started:
        // the device name opens the audio socket, then the codec id.
        QStringList silentAudioSources = {}; // a server capturing one of these never connects a socket
        bool headInPieces = false;      // the name and codec id leave in three pieces, a moment apart
        bool shortHead = false;         // 20 bytes of the name, then the server ends
        bool invalidUtf8Name = false;   // the name's bytes are not UTF-8
        bool silentSocket = false;      // the audio socket connects and never sends a byte
        int audioPacketLimit = 0;       // after this many sound packets the stream ends (0: never)
        // When "dumpsys window" lists a display made by "new_display=WxH/D":
        // at once, only from its third read on, or never.
        enum class DisplayArrival { atOnce, late, never };
        DisplayArrival newDisplay = DisplayArrival::atOnce;
    };

    // One server started on the phone, as it stands.
    struct Run {
        QString scid;
        QString archive; // the class path on the phone
        QMap<QString, QString> options;
        QStringList sockets; // "video", "audio", "control", in the order they connected
        QStringList closedSockets; // those the client closed while the server ran, in that order
        QString videoEncoder;
        int width = 0;
        int height = 0;
        int videoPackets = 0; // config and pictures sent
        int audioPackets = 0;
        // Pictures the phone's encoder never got because the pictures before
        // them had not left, as a phone's encoder drops frames it cannot send.
        int picturesHeldBack = 0;
        QStringList control; // every control message, decoded
        // When each control message arrived, in the same order.
        std::vector<std::chrono::steady_clock::time_point> controlArrivals;
        bool running = true;
        QString ended; // why it ended: "killed", "video socket closed", or its error
        // The id of the display "new_display" made (from 2 on), listed by
        // "dumpsys window" while the server runs; -1 without one.
        qint64 virtualDisplayId = -1;
    };

    // Clipboard requests that arrive before setClipboard() get this text.
    static inline const QString initialClipboard = QStringLiteral("phone clipboard");

    explicit MirrorServer(TestPhone& phone);
    ~MirrorServer();
    MirrorServer(const MirrorServer&) = delete;
    MirrorServer& operator=(const MirrorServer&) = delete;

    // For servers started from now on.
    void setSwitches(Switches switches);
    // The phone's clipboard. Setting it, as the phone's user would, also
    // sends it to every running server's control socket.
    QString clipboard() const;
    void setClipboard(const QString& text);

    QList<Run> runs() const;
    // When the server `scid` wrote the picture stamped `ptsMicros` to its
    // video socket; only its last thousand pictures are remembered.
    std::optional<std::chrono::steady_clock::time_point> pictureSentAt(const QString& scid,
                                                                       std::int64_t ptsMicros) const;
    // The send times of the server `scid`'s last thousand pictures, by stamp.
    std::map<std::int64_t, std::chrono::steady_clock::time_point> picturesSent(const QString& scid) const;
    std::optional<Run> run(const QString& scid) const;
    // When the server `scid` wrote the sound packet stamped `ptsMicros` to its
    // audio socket; only its last thousand packets are remembered.
    std::optional<std::chrono::steady_clock::time_point> soundSentAt(const QString& scid, std::int64_t ptsMicros) const;

    // The size the emulated server streams for a display or camera of
    // width × height under max_size (0: no limit): the longest side brought
    // down to max_size, the other in proportion, both rounded down to a
    // multiple of 8 so the encoder gets whole blocks.
    static std::pair<int, int> streamSize(int width, int height, int maxSize);

    // Shared by the phone's hooks and the running servers.
    struct State {
        TestPhone* phone = nullptr;
        mutable QMutex mutex;
        bool installed = true;
        Switches switches;
        QString clipboard = initialClipboard;
        QList<Run> runs;
        std::vector<MirrorServerRun*> live;
        // The id the next new display gets, as Android counts them.
        qint64 nextDisplayId = 2;

        // When each recent picture left for the video socket, per server,
        // by its time stamp (benchmarks time the way to the computer).
        QMap<QString, std::map<std::int64_t, std::chrono::steady_clock::time_point>> picturesSent;
        QMap<QString, std::map<std::int64_t, std::chrono::steady_clock::time_point>> soundsSent;

        // Changes the newest record of the server `scid`.
        void update(const QString& scid, const std::function<void(Run&)>& change);
        void notePictureSent(const QString& scid, std::int64_t ptsMicros);
        void noteSoundSent(const QString& scid, std::int64_t ptsMicros);
    };

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane::test
