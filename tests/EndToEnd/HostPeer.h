#pragma once

#include "phone/AdbMessage.h"

#include <QByteArray>
#include <QTcpSocket>

#include <chrono>
#include <optional>

namespace veltrane::test {

class TestPhone;

// Plays the adb server's side of the device transport against an emulated
// phone, message by message, with blocking reads (the phone runs on its own
// thread).
class HostPeer {
public:
    using Duration = std::chrono::milliseconds;

    struct Received {
        AdbMessage::Header header;
        QByteArray payload;
    };

    explicit HostPeer(const TestPhone& phone);

    bool isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(const AdbMessage& message);
    void sendRaw(const QByteArray& bytes);
    // The next whole message, or nothing when none arrives in time.
    std::optional<Received> read(Duration timeout = Duration(5000));
    // The next header alone, whether or not its payload follows.
    std::optional<AdbMessage::Header> readHeader(Duration timeout = Duration(5000));
    // Sends the server's CNXN and returns the phone's answer.
    std::optional<Received> handshake(std::uint32_t maxPayload = 1024 * 1024);
    // Opens a service and returns the phone's answer (OKAY or CLSE).
    std::optional<Received> open(std::uint32_t localId, const QString& service);
    // Reads the stream's data until the phone closes it, acknowledging every
    // WRTE; nothing when it does not close in time.
    std::optional<QByteArray> readUntilClosed(std::uint32_t localId, Duration timeout = Duration(5000));
    // Whether the phone dropped the connection within the time.
    bool waitForDisconnect(Duration timeout = Duration(5000));

private:
    QTcpSocket socket_;
    QByteArray inbox_;
};

} // namespace veltrane::test
