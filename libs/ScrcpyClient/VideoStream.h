#pragma once

#include "ScrcpyClient/MediaFrame.h"
#include "ScrcpyClient/ScrcpySocket.h"

#include <QCoroTask>

namespace veltrane {

// Reads the video socket, after its 76-byte header, one packet at a time.
class VideoStream {
public:
    // Far above any encoded picture the phone sends; a larger size can only
    // be a corrupt stream.
    static constexpr quint32 maxPayload = 16 * 1024 * 1024;

    explicit VideoStream(ScrcpySocket connection);

    // One packet. The end of the stream, also mid-packet, throws
    // scrcpyProtocol "video socket closed"; a socket failure or close()
    // throws NetworkError.
    QCoro::Task<VideoFrame> nextFrame();
    // Cancels the connection; a waiting nextFrame() then fails.
    void close();

private:
    ScrcpySocket conn_;
};

} // namespace veltrane
