/*
 * Reads the audio socket. readCodecHeader takes four bytes as a big-endian tag and resolves it
 * with AudioCodec::parse. Each nextFrame then reads one MediaPacket under maxPayload and splits
 * its flags-and-time word into an AudioFrame.
 */
#include "ScrcpyClient/AudioStream.h"

#include "ScrcpyClient/MediaPacket.h"
#include "SharedModels/SarnoltError.h"

#include <QtEndian>

namespace veltrane {

namespace {

const QString closedMessage = QStringLiteral("audio socket closed");

} // namespace

AudioStream::AudioStream(ScrcpySocket connection) : conn_(std::move(connection)) {}

QCoro::Task<AudioCodec> AudioStream::readCodecHeader() {
    // Reads through a local copy of the handle, so nothing after the suspension touches this
    // object's members.
    ScrcpySocket socket = conn_;
    const QByteArray header = co_await socket.receive(4);
    // Fewer than four bytes means the peer ended the stream before the tag was complete.
    if (header.size() < 4) throw SarnoltError::scrcpyProtocol(closedMessage);
    const quint32 code = qFromBigEndian<quint32>(header.constData());
    const std::optional<AudioCodec> codec = AudioCodec::parse(code);
    if (!codec)
        throw SarnoltError::scrcpyProtocol(QStringLiteral("unknown audio codec fourCC=0x") + QString::number(code, 16));
    co_return *codec;
}

QCoro::Task<AudioFrame> AudioStream::nextFrame() {
    const ScrcpySocket socket = conn_;
    MediaPacket packet = co_await MediaPacket::read(socket, {closedMessage, QStringLiteral("audio"), maxPayload});
    co_return AudioFrame::fromWire(packet.flagsAndTime, std::move(packet.payload));
}

void AudioStream::close() { conn_.close(); }

} // namespace veltrane
