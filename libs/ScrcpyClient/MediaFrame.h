#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace veltrane {

// One packet of the video or the audio socket, as a stream reader returns it.
// The 64-bit word before each payload carries two flags and the time stamp.
template <typename Stream>
struct MediaFrame {
    static constexpr quint64 configFlag = 0x8000000000000000ULL;
    static constexpr quint64 keyFrameFlag = 0x4000000000000000ULL;
    static constexpr quint64 ptsMask = 0x3FFFFFFFFFFFFFFFULL;

    // Microseconds.
    quint64 pts = 0;
    // Codec configuration (parameter sets) rather than a picture or sound.
    bool isConfig = false;
    bool isKeyframe = false;
    QByteArray payload;

    static MediaFrame fromWire(quint64 flagsAndTime, QByteArray payload) {
        return MediaFrame{flagsAndTime & ptsMask, (flagsAndTime & configFlag) != 0, (flagsAndTime & keyFrameFlag) != 0,
                          std::move(payload)};
    }

    bool operator==(const MediaFrame&) const = default;
};

using VideoFrame = MediaFrame<struct VideoStreamTag>;
using AudioFrame = MediaFrame<struct AudioStreamTag>;

} // namespace veltrane
