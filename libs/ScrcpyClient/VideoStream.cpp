#include "ScrcpyClient/VideoStream.h"

#include "ScrcpyClient/MediaPacket.h"

namespace veltrane {

VideoStream::VideoStream(ScrcpySocket connection) : conn_(std::move(connection)) {}

QCoro::Task<VideoFrame> VideoStream::nextFrame() {
    // Only locals after the first suspension: the stream may go away meanwhile.
    const ScrcpySocket socket = conn_;
    MediaPacket packet =
        co_await MediaPacket::read(socket, {QStringLiteral("video socket closed"), QStringLiteral("video"), maxPayload});
    co_return VideoFrame::fromWire(packet.flagsAndTime, std::move(packet.payload));
}

void VideoStream::close() { conn_.close(); }

} // namespace veltrane
