/*
 * Parses shell service names into a Request and serves one command over a PhoneStream. In raw
 * mode, output is written as it is and every incoming byte counts as stdin. In v2 mode, output is
 * split into id/length/data packets, and incoming bytes wait in inbox_ until whole packets can be
 * decoded into stdin and close-stdin signals. finished_ is set by finish or by the stream's closed
 * signal; after that, output is ignored and finish does nothing.
 */
#include "phone/ShellSession.h"

#include "phone/AdbMessage.h"
#include "phone/PhoneStream.h"

namespace veltrane::test {

namespace {

// Keeps shell packets well inside the adb client's packet buffer.
constexpr qsizetype packetDataLimit = 16 * 1024;

} // namespace

std::optional<ShellSession::Request> ShellSession::parseService(const QString& service) {
    // Both "exec:" and "shell:" use the raw protocol with no options; mid drops exactly the
    // prefix.
    if (service.startsWith(QLatin1String("exec:"))) return Request{Protocol::raw, {}, service.mid(5)};
    if (service.startsWith(QLatin1String("shell:"))) return Request{Protocol::raw, {}, service.mid(6)};
    if (!service.startsWith(QLatin1String("shell,"))) return std::nullopt;
    // The first colon ends the options, so the command may contain colons: "shell,v2,raw:echo a:b"
    // gives options v2 and raw and the command "echo a:b".
    const qsizetype colon = service.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    Request request;
    request.options = service.mid(6, colon - 6).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Only a "v2" option selects packets; other words such as "raw" or "TERM=xterm" are kept but
    // leave the protocol raw.
    request.protocol = request.options.contains(QLatin1String("v2")) ? Protocol::v2 : Protocol::raw;
    request.command = service.mid(colon + 1);
    return request;
}

QByteArray ShellSession::packet(char id, const QByteArray& data) {
    // A five-byte header comes first: the id byte, then the length as little-endian 32 bits. For
    // example, stdout "hi" gives 01 02 00 00 00 'h' 'i'.
    return QByteArray(1, id) + AdbMessage::le32(static_cast<std::uint32_t>(data.size())) + data;
}

ShellSession::ShellSession(PhoneStream* stream, Request request)
    : QObject(stream), stream_(stream), request_(std::move(request)) {
    connect(stream_, &PhoneStream::dataReceived, this, &ShellSession::onData);
    connect(stream_, &PhoneStream::closed, this, [this] {
        // Only the first of finish and a peer close counts, so peerClosed does not fire for the
        // close that finish itself makes.
        if (!finished_) {
            finished_ = true;
            emit peerClosed();
        }
    });
}

PhoneTransport* ShellSession::transport() const { return stream_->transport(); }

void ShellSession::writeStdout(const QByteArray& bytes) { writePackets(stdoutPacket, bytes); }

void ShellSession::writeStderr(const QByteArray& bytes) { writePackets(stderrPacket, bytes); }

void ShellSession::writePackets(char id, const QByteArray& bytes) {
    // Empty output writes nothing, so v2 never sends a zero-length packet.
    if (finished_ || bytes.isEmpty()) return;
    if (request_.protocol == Protocol::raw) {
        stream_->write(bytes);
        return;
    }
    QByteArray packets;
    // Splitting at 16 KiB turns 40000 bytes into packets of 16384, 16384 and 7232 bytes, all sent
    // in one write.
    for (qsizetype offset = 0; offset < bytes.size(); offset += packetDataLimit)
        packets += packet(id, bytes.mid(offset, packetDataLimit));
    stream_->write(packets);
}

void ShellSession::finish(int exitCode) {
    if (finished_) return;
    finished_ = true;
    if (request_.protocol == Protocol::v2)
        stream_->write(packet(exitPacket, QByteArray(1, static_cast<char>(exitCode & 0xff))));
    stream_->close();
}

void ShellSession::onData(const QByteArray& bytes) {
    if (request_.protocol == Protocol::raw) {
        emit stdinReceived(bytes);
        return;
    }
    inbox_ += bytes;
    qsizetype offset = 0;
    while (inbox_.size() - offset >= 5) {
        const std::uint32_t length = AdbMessage::readLe32(inbox_.constData() + offset + 1);
        // A packet whose data has not all arrived stays in inbox_ until the next call.
        if (inbox_.size() - offset - 5 < static_cast<qsizetype>(length)) break;
        const char id = inbox_[offset];
        const QByteArray data = inbox_.mid(offset + 5, length);
        offset += 5 + length;
        if (id == stdinPacket)
            emit stdinReceived(data);
        else if (id == closeStdinPacket)
            emit stdinClosed();
        // Window size changes do not matter to a phone without a terminal.
    }
    // Removing the consumed bytes once, after the loop, keeps the offsets valid inside it and
    // leaves any partial packet at the front.
    inbox_.remove(0, offset);
}

} // namespace veltrane::test
