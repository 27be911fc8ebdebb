#pragma once

#include "ScrcpyClient/AudioCodec.h"
#include "ScrcpyClient/MediaFrame.h"
#include "ScrcpyClient/ScrcpySocket.h"

#include <QCoroTask>

namespace veltrane {

// Reads the audio socket: first its 4-byte codec header, then one packet at a
// time. The order of calls is the caller's: a nextFrame() before the header
// takes the header's bytes as the start of a packet.
class AudioStream {
public:
    // A second of 48 kHz stereo raw sound is under 200 kB.
    static constexpr quint32 maxPayload = 1024 * 1024;

    explicit AudioStream(ScrcpySocket connection);

    // Throws scrcpyProtocol "unknown audio codec fourCC=0x…" for a code it
    // does not accept, "audio socket closed" at the end of the stream.
    QCoro::Task<AudioCodec> readCodecHeader();
    // One packet; errors as VideoStream::nextFrame with "audio socket closed".
    QCoro::Task<AudioFrame> nextFrame();
    void close();

private:
    ScrcpySocket conn_;
};

} // namespace veltrane
