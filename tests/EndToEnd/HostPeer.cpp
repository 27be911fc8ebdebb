/*
 * Drives an emulated phone's device transport from the adb server's side over one TCP socket,
 * using blocking waits instead of an event loop. Incoming bytes collect in inbox_, from which read
 * and readHeader cut whole messages or bare headers. handshake and open send one message and
 * return the next reply, and readUntilClosed builds on read to gather a stream's data. The
 * read-side methods return nothing once the deadline passes or the socket is no longer connected.
 */
#include "HostPeer.h"

#include "phone/TestPhone.h"

#include <QDeadlineTimer>

namespace veltrane::test {

HostPeer::HostPeer(const TestPhone& phone) {
    socket_.connectToHost(phone.address(), phone.port());
    // Waits up to five seconds for the connection.
    socket_.waitForConnected(5000);
}

void HostPeer::send(const AdbMessage& message) { sendRaw(message.encode()); }

void HostPeer::sendRaw(const QByteArray& bytes) {
    socket_.write(bytes);
    // Blocks up to five seconds so the bytes leave the socket before send returns.
    socket_.waitForBytesWritten(5000);
}

std::optional<HostPeer::Received> HostPeer::read(Duration timeout) {
    QDeadlineTimer deadline(timeout);
    for (;;) {
        // A message is taken only once its header and its whole payload are buffered; for example,
        // a header announcing 10 payload bytes needs headerSize + 10 bytes, and anything short
        // stays in inbox_ until more arrives.
        if (const auto header = AdbMessage::peekHeader(inbox_)) {
            const qsizetype total = AdbMessage::headerSize + header->length;
            if (inbox_.size() >= total) {
                Received message{*header, inbox_.mid(AdbMessage::headerSize, header->length)};
                inbox_.remove(0, total);
                return message;
            }
        }
        if (deadline.hasExpired() || socket_.state() != QAbstractSocket::ConnectedState) return std::nullopt;
        // The remaining time is floored at 1 ms because 0 would not wait and −1 would wait
        // forever.
        if (socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            inbox_ += socket_.readAll();
    }
}

std::optional<AdbMessage::Header> HostPeer::readHeader(Duration timeout) {
    QDeadlineTimer deadline(timeout);
    while (inbox_.size() < AdbMessage::headerSize) {
        if (deadline.hasExpired() || socket_.state() != QAbstractSocket::ConnectedState) return std::nullopt;
        if (socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            inbox_ += socket_.readAll();
    }
    const auto header = AdbMessage::peekHeader(inbox_);
    // Only the header is removed; any payload stays in inbox_, where the next read would parse it
    // as a header, so callers must deal with it.
    inbox_.remove(0, AdbMessage::headerSize);
    return header;
}

std::optional<HostPeer::Received> HostPeer::handshake(std::uint32_t maxPayload) {
    // Sends CNXN with the skip-checksum version, the largest payload this side accepts and its
    // feature list.
    send({AdbMessage::CNXN, AdbMessage::versionSkipChecksum, maxPayload, "host::features=shell_v2,cmd"});
    return read();
}

std::optional<HostPeer::Received> HostPeer::open(std::uint32_t localId, const QString& service) {
    // The service name goes out NUL-terminated, with 0 as the remote id because the phone has not
    // assigned one yet.
    send({AdbMessage::OPEN, localId, 0, service.toUtf8() + '\0'});
    return read();
}

std::optional<QByteArray> HostPeer::readUntilClosed(std::uint32_t localId, Duration timeout) {
    QDeadlineTimer deadline(timeout);
    QByteArray data;
    for (;;) {
        const auto message = read(Duration(std::max<qint64>(1, deadline.remainingTime())));
        if (!message) return std::nullopt;
        // Messages for other streams are dropped.
        if (message->header.arg1 != localId) continue;
        if (message->header.command == AdbMessage::WRTE) {
            data += message->payload;
            // Each WRTE is acknowledged with an OKAY carrying both stream ids, so the phone may
            // send its next piece.
            send({AdbMessage::OKAY, localId, message->header.arg0, {}});
        } else if (message->header.command == AdbMessage::CLSE) {
            return data;
        }
    }
}

bool HostPeer::waitForDisconnect(Duration timeout) {
    QDeadlineTimer deadline(timeout);
    while (socket_.state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired()) return false;
        // Reading drains incoming data so the socket notices when the peer closes.
        if (socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            inbox_ += socket_.readAll();
    }
    return true;
}

} // namespace veltrane::test
